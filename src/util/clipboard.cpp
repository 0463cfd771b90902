// The clipboard writer: copy-tool lookup on PATH, and how each tool's copy is taken back.
#include "util/clipboard.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "util/clipboard_keeper.h"
#include "util/settings.h"

namespace util {
namespace {

std::optional<CopyTool> chosen;

// wl-copy, xclip and xsel leave a process behind that serves the selection; the other two hand the
// text to a system clipboard, which is read back with their paste command.
std::optional<CopyTool> Pick() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland && LookPath("wl-paste")) {
    if (auto p = LookPath("wl-copy")) return CopyTool{{*p, {}}, std::nullopt};
  }
  if (auto p = LookPath("xclip")) return CopyTool{{*p, {"-in", "-selection", "clipboard"}}, std::nullopt};
  if (auto p = LookPath("xsel")) return CopyTool{{*p, {"--input", "--clipboard"}}, std::nullopt};
  if (auto get = LookPath("termux-clipboard-get")) {
    if (auto p = LookPath("termux-clipboard-set")) return CopyTool{{*p, {}}, Command{*get, {}}};
  }
  if (auto shell = LookPath("powershell.exe")) {
    if (auto p = LookPath("clip.exe")) {
      return CopyTool{{*p, {}}, Command{*shell, {"-NoProfile", "-NonInteractive", "-Command", "Get-Clipboard"}}};
    }
  }
  return std::nullopt;
}

}  // namespace

void ChooseCopyTool() { chosen = Pick(); }

base::Status WriteClipboard(std::string_view text, unsigned clear_after) {
  if (!chosen) return base::Fail(base::ErrorKind::Other, "no copy tool found (wl-copy, xclip, xsel, termux-clipboard-set or clip.exe on PATH)");
  return CopyAndKeep(*chosen, text, clear_after);
}

unsigned ClipTimeout() { return CurrentSettings().clip_timeout; }

}  // namespace util
