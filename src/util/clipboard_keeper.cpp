// Putting a text on the clipboard and taking it back off after a while.
//
// X11 and Wayland keep no clipboard content of their own: the client that owns the selection
// serves it on request. xclip, xsel and wl-copy each leave a background process that does so and
// that exits by itself as soon as anyone else takes the selection. So "the clipboard still holds
// our text" is exactly "that process is still alive", and clearing it means ending that process:
// the selection then has no owner, and a later copy by the user is never touched.
//
// To own that process without changing how the tool is run, the keeper makes itself a child
// subreaper (PR_SET_CHILD_SUBREAPER): when the tool's foreground process exits, the background
// process it forked becomes the keeper's child. Its pid cannot be reused before the keeper reaps
// it, so ending it at the timeout never hits another process. The keeper sleeps until SIGCHLD or
// the deadline and leaves early once no child is left.
//
// termux-clipboard-set and clip.exe hand the text to a system clipboard and leave nothing behind:
// for them the keeper reads the clipboard back at the deadline and sets it to the empty text only
// when it still holds exactly our text.
//
// The keeper is detached: forked twice, so that it is nobody's zombie and no session leader, in a
// session of its own, so that the end of the terminal session reaches neither it nor the tool;
// standard input, output and error on /dev/null and every other descriptor closed, so that rofi
// (which reads our output to its end) and the terminal never wait for it. It is a fork of this
// process, not a new program: the text is never in a command line or an environment, and the
// callers wipe every other secret before they copy, so the text is all the keeper holds. The
// deadline counts on CLOCK_BOOTTIME, so time spent suspended counts too.
#include "util/clipboard_keeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "util/files.h"

namespace util {
namespace {

// How long a serving process gets to end after SIGTERM before SIGKILL follows.
constexpr unsigned kGraceSeconds = 1;
// The longest a report from the keeper can be; more is cut off.
constexpr std::size_t kMaxReport = 4096;

timespec Now() {
  timespec t{};
  clock_gettime(CLOCK_BOOTTIME, &t);
  return t;
}

timespec After(timespec t, unsigned seconds) {
  t.tv_sec += seconds;
  return t;
}

bool Earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The time left until the deadline, in slices of at most a second so that a suspend is noticed;
// false once it has passed.
bool NextSlice(const timespec& deadline, timespec& slice) {
  const timespec now = Now();
  if (!Earlier(now, deadline)) return false;
  slice.tv_sec = deadline.tv_sec - now.tv_sec;
  slice.tv_nsec = deadline.tv_nsec - now.tv_nsec;
  if (slice.tv_nsec < 0) {
    slice.tv_nsec += 1000000000L;
    --slice.tv_sec;
  }
  if (slice.tv_sec >= 1) slice = {1, 0};
  return true;
}

void SleepUntil(const timespec& deadline) {
  timespec slice;
  while (NextSlice(deadline, slice)) nanosleep(&slice, nullptr);
}

// The report of the tool's outcome: "0", or "1" and the error's message.
void SendOutcome(int fd, const base::Status& outcome) {
  const std::string report = outcome ? "0" : "1" + outcome.error().message();
  (void)WriteAll(fd, report, "report");
}

base::Status ReadOutcome(int fd) {
  std::string report;
  char buf[512];
  while (report.size() < kMaxReport) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buf, static_cast<std::size_t>(n));
  }
  if (report.empty()) return base::Fail(base::ErrorKind::System, "the clipboard keeper ended before the copy tool");
  if (report[0] == '0') return {};
  return base::Fail(base::ErrorKind::System, report.substr(1));
}

// The processes whose parent is this one.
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
    int fd = open(stat_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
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

// Reaps children as they end; true once none is left, false when the deadline comes first.
bool ReapUntil(const timespec& deadline) {
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  while (true) {
    pid_t r;
    while ((r = waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (r < 0 && errno == ECHILD) return true;
    timespec slice;
    if (!NextSlice(deadline, slice)) return false;
    sigtimedwait(&chld, nullptr, &slice);
  }
}

// A serving process still alive at the deadline still owns the selection.
void EndServersAt(const timespec& deadline) {
  if (ReapUntil(deadline)) return;
  for (pid_t child : Children()) kill(child, SIGTERM);
  if (ReapUntil(After(Now(), kGraceSeconds))) return;
  for (pid_t child : Children()) kill(child, SIGKILL);
  ReapUntil(After(Now(), kGraceSeconds));
}

// What the paste command prints, when it ends well and prints at most limit bytes.
std::optional<base::SecureBytes> Paste(const Command& paste, std::size_t limit) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) < 0) return std::nullopt;
  auto pid = Spawn(paste, STDIN_FILENO, out[1]);
  close(out[1]);
  if (!pid) {
    close(out[0]);
    return std::nullopt;
  }
  base::SecureBytes text;
  uint8_t buf[4096];
  while (text.size() <= limit) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.insert(text.end(), buf, buf + n);
  }
  base::WipeMemory(buf, sizeof buf);
  close(out[0]);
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

void ClearIfUnchangedAt(const CopyTool& tool, std::string_view text, const timespec& deadline) {
  SleepUntil(deadline);
  auto pasted = Paste(*tool.paste, text.size() + 2);
  if (!pasted || !StillHolds(*pasted, text)) return;
  if (auto pid = Spawn(tool.copy, STDIN_FILENO, STDOUT_FILENO)) (void)WaitFor(tool.copy, *pid);
}

// A descriptor at 3 or above, so that putting /dev/null on 0 to 2 cannot close it.
int AboveStandard(int fd) { return fd > STDERR_FILENO ? fd : fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); }

// The keeper, in its own session: runs the tool on input, reports its outcome on report, and
// takes the text back at the deadline.
[[noreturn]] void Keep(const CopyTool& tool, std::string_view text, unsigned clear_after, int input, int report) {
  const timespec deadline = After(Now(), clear_after);
  // The heap that the caller freed (a whole database, with the heap never trimmed) is given back:
  // the keeper outlives the caller by the clip timeout.
  malloc_trim(0);
  signal(SIGPIPE, SIG_IGN);  // a caller that is gone cannot end the keeper by not reading
  signal(SIGCHLD, SIG_DFL);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_SETMASK, &chld, nullptr);  // kept pending for sigtimedwait

  input = AboveStandard(input);
  report = AboveStandard(report);
  CloseDescriptorsExcept({input, report});
  int null_fd = open("/dev/null", O_RDWR);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) dup2(null_fd, fd);
  if (null_fd > STDERR_FILENO) close(null_fd);
  (void)!chdir("/");

  const bool serves = !tool.paste;
  if (clear_after > 0 && serves) prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

  auto pid = Spawn(tool.copy, input, STDOUT_FILENO);
  close(input);
  base::Status outcome;
  if (!pid) {
    outcome = base::Fail(pid.error());
  } else if (auto waited = WaitFor(tool.copy, *pid); !waited) {
    outcome = base::Fail(waited.error());
  } else {
    outcome = ExitStatus(tool.copy, *waited);
  }
  SendOutcome(report, outcome);
  close(report);

  if (outcome && clear_after > 0) {
    if (serves) {
      EndServersAt(deadline);
    } else {
      ClearIfUnchangedAt(tool, text, deadline);
    }
  }
  _exit(0);
}

}  // namespace

base::Status CopyAndKeep(const CopyTool& tool, std::string_view text, unsigned clear_after) {
  int input[2], report[2];
  if (pipe2(input, O_CLOEXEC) < 0) return base::Fail(base::ErrSystem(errno).Wrap("pipe: "));
  if (pipe2(report, O_CLOEXEC) < 0) {
    int err = errno;
    close(input[0]);
    close(input[1]);
    return base::Fail(base::ErrSystem(err).Wrap("pipe: "));
  }
  const pid_t middle = fork();
  if (middle == 0) {
    close(input[1]);
    close(report[0]);
    setsid();
    const pid_t keeper = fork();
    if (keeper == 0) Keep(tool, text, clear_after, input[0], report[1]);
    if (keeper < 0) SendOutcome(report[1], base::Fail(base::ErrSystem(errno).Wrap("fork: ")));
    _exit(0);
  }
  const int fork_errno = errno;
  close(input[0]);
  close(report[1]);
  if (middle < 0) {
    close(input[1]);
    close(report[0]);
    return base::Fail(base::ErrSystem(fork_errno).Wrap("fork: "));
  }
  int ignored;
  while (waitpid(middle, &ignored, 0) < 0 && errno == EINTR) {
  }

  // A tool that exits without reading must not end us with SIGPIPE; the write just fails.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  auto written = WriteAll(input[1], text, "pipe");
  close(input[1]);
  sigaction(SIGPIPE, &old, nullptr);

  auto outcome = ReadOutcome(report[0]);
  close(report[0]);
  if (!outcome) return outcome;
  return written;
}

}  // namespace util
