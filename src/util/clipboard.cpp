// The clipboard writer: what the copy_tool setting asks for, and the copy tools found at start-up.
#include "util/clipboard.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "util/clipboard_keeper.h"
#include "util/config.h"

namespace util {
namespace {

constexpr unsigned kDefaultClipTimeout = 45;

// Looked up once at start-up: the fallback tools in order, and every tool the setting can force.
std::vector<CopyTool> fallback_tools;
std::vector<CopyTool> installed_tools;

base::Result<CopyPlan> Plan() {
  const std::string wanted = GetString("copy_tool");
  if (wanted.empty() || wanted == "auto") return CopyPlan{true, fallback_tools};
  auto tool = std::find_if(installed_tools.begin(), installed_tools.end(), [&](const CopyTool& t) { return t.name == wanted; });
  if (tool != installed_tools.end()) return CopyPlan{false, {*tool}};
  if (std::find(std::begin(kCopyToolNames), std::end(kCopyToolNames), wanted) != std::end(kCopyToolNames)) {
    return base::Fail(base::ErrorKind::Other, "copy_tool: " + wanted + " is not installed (not found on PATH)");
  }
  return base::Fail(base::ErrorKind::Other,
                    "copy_tool: unknown tool \"" + wanted + "\" (auto, wl-copy, xclip, xsel, termux-clipboard-set or clip.exe)");
}

}  // namespace

void ChooseCopyTool() {
  fallback_tools = FindCopyTools();
  installed_tools.clear();
  for (std::string_view name : kCopyToolNames) {
    if (auto tool = FindCopyTool(name)) installed_tools.push_back(std::move(*tool));
  }
}

base::Status WriteClipboard(std::string_view text, unsigned clear_after) {
  auto plan = Plan();
  if (!plan) return base::Fail(plan.error());
  return CopyAndKeep(*plan, text, clear_after);
}

unsigned ClipTimeout() { return GetSeconds("clip_timeout", kDefaultClipTimeout); }

}  // namespace util
