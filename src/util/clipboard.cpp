// The clipboard writer: copy-tool lookup on PATH and one child process per write.
#include "util/clipboard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "util/files.h"

extern char** environ;

namespace util {
namespace {

struct CopyTool {
  std::string program;  // full path, as found on PATH
  std::vector<std::string> args;
};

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

std::optional<CopyTool> Pick() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland && LookPath("wl-paste")) {
    if (auto p = LookPath("wl-copy")) return CopyTool{*p, {}};
  }
  if (auto p = LookPath("xclip")) return CopyTool{*p, {"-in", "-selection", "clipboard"}};
  if (auto p = LookPath("xsel")) return CopyTool{*p, {"--input", "--clipboard"}};
  if (LookPath("termux-clipboard-get")) {
    if (auto p = LookPath("termux-clipboard-set")) return CopyTool{*p, {}};
  }
  if (LookPath("powershell.exe")) {
    if (auto p = LookPath("clip.exe")) return CopyTool{*p, {}};
  }
  return std::nullopt;
}

// Starts the tool with the read end of the pipe as its standard input and /dev/null for its output:
// a tool that stays in the background to serve the selection (xclip does) must not hold our
// caller's pipes open.
base::Result<pid_t> Spawn(const CopyTool& tool, int input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.program.c_str()));
  for (const std::string& a : tool.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, tool.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Fail(base::ErrSystem(rc, "fork/exec", tool.program));
  return pid;
}

base::Status Wait(const CopyTool& tool, pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::Fail(base::ErrSystem(errno, "wait", tool.program));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status));
  return base::Fail(base::ErrorKind::System, tool.program + ": " + how);
}

}  // namespace

void ChooseCopyTool() { chosen = Pick(); }

base::Status WriteClipboard(std::string_view text) {
  if (!chosen) return base::Fail(base::ErrorKind::Other, "no copy tool found (wl-copy, xclip, xsel, termux-clipboard-set or clip.exe on PATH)");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) < 0) return base::Fail(base::ErrSystem(errno).Wrap("pipe: "));
  auto pid = Spawn(*chosen, fds[0]);
  close(fds[0]);
  if (!pid) {
    close(fds[1]);
    return base::Fail(pid.error());
  }
  // A tool that exits without reading must not kill us with SIGPIPE; the write just fails.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  auto written = WriteAll(fds[1], text, "pipe");
  close(fds[1]);
  sigaction(SIGPIPE, &old, nullptr);
  auto waited = Wait(*chosen, *pid);
  if (!written) return written;
  return waited;
}

}  // namespace util
