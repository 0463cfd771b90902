// Child processes through posix_spawn: finding, starting and waiting for them, and closing
// inherited descriptors.
#include "util/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "util/unique_fd.h"

extern char** environ;

namespace util {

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

base::Result<pid_t> Spawn(const Command& command, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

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
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Fail(base::ErrSystem(rc, "fork/exec", command.program));
  return pid;
}

base::Result<int> WaitFor(const Command& command, pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::Fail(base::ErrSystem(errno, "wait", command.program));
  }
  return status;
}

base::Result<std::optional<int>> WaitUntil(const Command& command, pid_t pid, const Deadline& deadline) {
  // A pidfd turns readable when the child ends, so the wait wakes at once rather than on a tick.
  UniqueFd pidfd = WatchProcess(pid);
  while (true) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return base::Fail(base::ErrSystem(errno, "wait", command.program));
    if (deadline.Passed()) return std::optional<int>{};
    if (pidfd) {
      pollfd p{pidfd.Get(), POLLIN, 0};
      poll(&p, 1, deadline.LeftMs(1000));
    } else {
      const timespec tick = deadline.Left({0, 5000000});
      nanosleep(&tick, nullptr);
    }
  }
}

base::Status ExitStatus(const Command& command, int wait_status) {
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return {};
  std::string how = WIFEXITED(wait_status) ? "exit status " + std::to_string(WEXITSTATUS(wait_status))
                                           : "signal " + std::to_string(WTERMSIG(wait_status));
  return base::Fail(base::ErrorKind::System, command.program + ": " + how);
}

std::vector<pid_t> Children() {
  std::vector<pid_t> out;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    const std::string stat_path = "/proc/" + std::string(e->d_name) + "/stat";
    UniqueFd fd(open(stat_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) continue;
    char buf[1024];
    const ssize_t n = read(fd.Get(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "pid (name) state ppid ...", where the name may itself hold ")" or spaces.
    const std::string_view line(buf, static_cast<std::size_t>(n));
    const auto close_paren = line.rfind(')');
    int ppid = 0;
    if (close_paren == line.npos || std::sscanf(buf + close_paren + 1, " %*c %d", &ppid) != 1) continue;
    if (ppid == self) out.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return out;
}

void CloseDescriptorsExcept(std::initializer_list<int> keep) {
  std::vector<unsigned> kept;
  for (int fd : keep) {
    if (fd >= 3) kept.push_back(static_cast<unsigned>(fd));
  }
  std::sort(kept.begin(), kept.end());
  unsigned from = 3;
  bool ranges_closed = true;
  for (unsigned fd : kept) {
    if (fd > from && close_range(from, fd - 1, 0) != 0) ranges_closed = false;
    from = fd + 1;
  }
  if (close_range(from, ~0U, 0) != 0) ranges_closed = false;
  if (ranges_closed) return;
  // Kernels before 5.9 have no close_range: close what /proc lists instead.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  std::vector<int> open_fds;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (*end == '\0' && end != e->d_name && fd >= 3 && fd != dirfd(dir)) open_fds.push_back(static_cast<int>(fd));
  }
  closedir(dir);
  for (int fd : open_fds) {
    if (std::find(kept.begin(), kept.end(), static_cast<unsigned>(fd)) == kept.end()) close(fd);
  }
}

UniqueFd WatchProcess(pid_t pid) {
  // glibc 2.36's <sys/pidfd.h> lacks extern "C", so the system call is made directly.
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

bool AwaitEnd(const UniqueFd& watch, const Deadline& deadline) {
  if (!watch) return true;
  pollfd p{watch.Get(), POLLIN, 0};
  while (!deadline.Passed()) {
    const int r = poll(&p, 1, deadline.LeftMs(1000));
    if (r > 0 || (r < 0 && errno != EINTR)) return true;  // ended, or nothing left to watch
  }
  return false;
}

int AboveStandard(int fd) { return fd > STDERR_FILENO ? fd : fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); }

void DetachDescriptors(int keep) {
  CloseDescriptorsExcept({keep});
  UniqueFd null_fd(open("/dev/null", O_RDWR));
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) dup2(null_fd.Get(), fd);
  if (null_fd.Get() <= STDERR_FILENO) (void)null_fd.Release();
}

base::Status RunDetached(const std::function<void()>& body) {
  const pid_t middle = fork();
  if (middle == 0) {
    setsid();
    const pid_t detached = fork();
    if (detached == 0) {
      body();
      _exit(0);
    }
    // The middle process's status carries the second fork's failure back.
    _exit(detached < 0 ? errno : 0);
  }
  if (middle < 0) return base::Fail(base::ErrSystem(errno).Wrap("fork: "));
  int status = 0;
  while (waitpid(middle, &status, 0) < 0) {
    if (errno != EINTR) return base::Fail(base::ErrSystem(errno).Wrap("wait: "));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return base::Fail(base::ErrSystem(WEXITSTATUS(status)).Wrap("fork: "));
  }
  return {};
}

}  // namespace util
