// The clipboard writer: copy-tool lookup on PATH, and how each tool's copy is taken back.
#include "util/clipboard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "util/clipboard_keeper.h"
#include "util/settings.h"

namespace util {
namespace {

std::optional<CopyTool> chosen;

// The first executable regular file of that name in a directory of PATH. Empty and relative
// directories are skipped, so the working directory never supplies a program.
std::optional<std::string> LookPath(std::string_view name) {
  const char* env = std::getenv("PATH");
  if (!env) return std::nullopt;
  std::string_view dirs(env);
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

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
