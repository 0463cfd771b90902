// The outside copy tools. X11 and Wayland keep no clipboard content of their own: xclip, xsel and
// wl-copy each leave a background process that serves the selection and exits by itself as soon
// as anyone else takes it. So "the clipboard still holds our text" is exactly "that process is
// still alive", and clearing it means ending that process (wl-copy: replacing its copy, so that it
// ends itself and removes the file it keeps the text in). The keeper is a child subreaper, so the
// serving process is its child and its pid cannot be reused before the keeper reaps it.
//
// termux-clipboard-set and clip.exe hand the text to a system clipboard and leave nothing behind:
// for them the clipboard is read back at the deadline and set to the empty text only when it
// still holds exactly our text.
#include "util/clipboard_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/bytes.h"
#include "util/unique_fd.h"

namespace util {
namespace {

// How long a serving process gets to end after being asked before it is told harder.
constexpr double kGraceSeconds = 1;

std::optional<CopyTool> Find(std::string_view name) {
  auto p = LookPath(name);
  if (!p) return std::nullopt;
  if (name == "wl-copy") {
    if (!LookPath("wl-paste")) return std::nullopt;
    return CopyTool{"wl-copy", {*p, {}}, std::nullopt, Command{*p, {"--clear"}}};
  }
  if (name == "xclip") return CopyTool{"xclip", {*p, {"-in", "-selection", "clipboard"}}, std::nullopt, std::nullopt};
  if (name == "xsel") return CopyTool{"xsel", {*p, {"--input", "--clipboard"}}, std::nullopt, std::nullopt};
  if (name == "termux-clipboard-set") {
    auto get = LookPath("termux-clipboard-get");
    if (!get) return std::nullopt;
    return CopyTool{"termux-clipboard-set", {*p, {}}, Command{*get, {}}, std::nullopt};
  }
  if (name == "clip.exe") {
    auto shell = LookPath("powershell.exe");
    if (!shell) return std::nullopt;
    return CopyTool{"clip.exe", {*p, {}}, Command{*shell, {"-NoProfile", "-NonInteractive", "-Command", "Get-Clipboard"}},
                    std::nullopt};
  }
  return std::nullopt;
}

// Writes all of text to fd (non-blocking) by the deadline; false on a failed write or the deadline.
bool Feed(int fd, std::string_view text, const Deadline& deadline, int& err) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      err = errno;
      return false;
    }
    if (deadline.Passed()) return false;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, deadline.LeftMs(1000));
  }
  return true;
}

// Ends the process, politely first, and reaps it.
void End(const Command& command, pid_t pid) {
  kill(pid, SIGTERM);
  if (auto w = WaitUntil(command, pid, Deadline::After(kGraceSeconds)); w && *w) return;
  kill(pid, SIGKILL);
  (void)WaitFor(command, pid);
}

// Reaps children as they end; true once none is left, false when the deadline comes first.
bool ReapUntil(const Deadline& deadline) {
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  while (true) {
    pid_t r;
    while ((r = waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (r < 0 && errno == ECHILD) return true;
    if (deadline.Passed()) return false;
    const timespec slice = deadline.Left({1, 0});
    sigtimedwait(&chld, nullptr, &slice);
  }
}

void SignalChildren(int sig) {
  for (pid_t child : Children()) kill(child, sig);
}

// A serving process still alive at the deadline still owns the selection.
void EndServersAt(const CopyTool& tool, const Deadline& deadline) {
  if (ReapUntil(deadline)) return;
  if (tool.clear) {
    if (auto pid = Spawn(*tool.clear, STDIN_FILENO, STDOUT_FILENO)) (void)WaitUntil(*tool.clear, *pid, Deadline::After(kGraceSeconds));
    if (ReapUntil(Deadline::After(kGraceSeconds))) return;
  }
  SignalChildren(SIGTERM);
  if (ReapUntil(Deadline::After(kGraceSeconds))) return;
  SignalChildren(SIGKILL);
  ReapUntil(Deadline::After(kGraceSeconds));
}

// What the paste command prints, when it ends well and prints at most limit bytes.
std::optional<base::SecureBytes> Paste(const Command& paste, std::size_t limit) {
  auto out = MakePipe();
  if (!out) return std::nullopt;
  auto pid = Spawn(paste, STDIN_FILENO, out->write.Get());
  out->write.Reset();
  if (!pid) return std::nullopt;
  base::SecureBytes text;
  uint8_t buf[4096];
  while (text.size() <= limit) {
    ssize_t n = read(out->read.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.insert(text.end(), buf, buf + n);
  }
  base::WipeMemory(buf, sizeof buf);
  out->read.Reset();
  auto waited = WaitFor(paste, *pid);
  if (!waited || !ExitStatus(paste, *waited) || text.size() > limit) return std::nullopt;
  return text;
}

// Paste commands may end what they print with a line end of their own.
bool StillHolds(const base::SecureBytes& pasted, std::string_view text) {
  std::string_view held = base::AsText(pasted);
  if (!held.starts_with(text)) return false;
  held.remove_prefix(text.size());
  return held.empty() || held == "\n" || held == "\r\n";
}

void ClearIfUnchangedAt(const CopyTool& tool, std::string_view text, const Deadline& deadline) {
  deadline.Sleep();
  auto pasted = Paste(*tool.paste, text.size() + 2);
  if (!pasted || !StillHolds(*pasted, text)) return;
  if (auto pid = Spawn(tool.copy, STDIN_FILENO, STDOUT_FILENO)) (void)WaitFor(tool.copy, *pid);
}

}  // namespace

std::vector<CopyTool> FindCopyTools() {
  std::vector<CopyTool> found;
  for (std::string_view name : kCopyToolNames) {
    if (auto tool = Find(name)) found.push_back(std::move(*tool));
  }
  return found;
}

base::Status RunCopyTool(const CopyTool& tool, std::string_view text, const Deadline& deadline) {
  // wl-copy keeps the text in a temporary file while it serves it: newer versions put it under
  // TMPDIR, which then is the user's private run-time directory (a tmpfs) rather than /tmp. This is
  // the keeper's own environment, which nothing else reads.
  if (tool.clear) {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) setenv("TMPDIR", run, 1);
  }
  auto input = MakePipe();
  if (!input) return base::Fail(input.error());
  fcntl(input->write.Get(), F_SETFL, O_NONBLOCK);
  auto pid = Spawn(tool.copy, input->read.Get(), STDOUT_FILENO);
  input->read.Reset();
  if (!pid) return base::Fail(pid.error());
  int err = 0;
  const bool fed = Feed(input->write.Get(), text, deadline, err);
  input->write.Reset();
  auto waited = fed || err ? WaitUntil(tool.copy, *pid, deadline) : std::optional<int>{};
  if (!waited) return base::Fail(waited.error());
  if (!*waited) {
    End(tool.copy, *pid);
    return base::Fail(base::ErrorKind::System, tool.copy.program + " did not take the text within " + std::to_string(kHandOverSeconds) + " s");
  }
  if (auto st = ExitStatus(tool.copy, **waited); !st) return st;
  if (!fed) return base::Fail(base::ErrSystem(err, "write", "pipe"));
  return {};
}

void TakeBackAt(const CopyTool& tool, std::string_view text, const Deadline& deadline) {
  if (tool.paste) {
    ClearIfUnchangedAt(tool, text, deadline);
  } else {
    EndServersAt(tool, deadline);
  }
}

}  // namespace util
