// The clipboard writer: what the copy_tool setting asks for, and the copy tools found at start-up.
#include "util/clipboard.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "util/clipboard_keeper.h"
#include "util/dynamic_library.h"
#include "util/settings.h"

namespace util {
namespace {

// Looked up once at start-up: the fallback tools in order, and every tool the setting can force.
std::vector<CopyTool> fallback_tools;
std::vector<CopyTool> installed_tools;

std::string_view ToolName(CopyToolChoice choice) {
  switch (choice) {
    case CopyToolChoice::kAuto: break;
    case CopyToolChoice::kXclip: return "xclip";
    case CopyToolChoice::kXsel: return "xsel";
    case CopyToolChoice::kWlCopy: return "wl-copy";
    case CopyToolChoice::kTermuxClipboardSet: return "termux-clipboard-set";
    case CopyToolChoice::kClipExe: return "clip.exe";
  }
  return "";
}

base::Result<CopyPlan> Plan() {
  const std::string_view wanted = ToolName(CurrentSettings().copy_tool);
  if (wanted.empty()) return CopyPlan{true, fallback_tools};
  auto tool = std::find_if(installed_tools.begin(), installed_tools.end(), [&](const CopyTool& t) { return t.name == wanted; });
  if (tool == installed_tools.end()) {
    return base::Fail(base::ErrorKind::Other, "copy_tool: " + std::string(wanted) + " is not installed (not found on PATH)");
  }
  return CopyPlan{false, {*tool}};
}

bool WaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland;
}

}  // namespace

void ChooseCopyTool() {
  installed_tools = FindCopyTools();
  // wl-copy goes first in the fallback on Wayland only; forced, it is tried anywhere.
  fallback_tools.clear();
  for (const CopyTool& tool : installed_tools) {
    if (tool.name != "wl-copy" || WaylandSession()) fallback_tools.push_back(tool);
  }
}

base::Status WriteClipboard(std::string_view text, unsigned clear_after) {
  auto plan = Plan();
  if (!plan) return base::Fail(plan.error());
  return CopyAndKeep(*plan, text, clear_after);
}

void PrepareClipboard() {
  if (CurrentSettings().copy_tool == CopyToolChoice::kAuto && !WaylandSession()) OpenX11();
}

unsigned ClipTimeout() { return CurrentSettings().clip_timeout; }

}  // namespace util
