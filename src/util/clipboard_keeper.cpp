// The clipboard keeper: a detached fork of this process that puts the text on the clipboard, tells
// the caller how that went, and takes the text back at the clip timeout.
//
// Our own selection owner comes first: the keeper serves the selection itself, offers the mark
// that tells clipboard managers to keep no history of it, and the text never reaches a file or
// another program. Where the session has no owner we can be (a Wayland compositor without
// data-control, an X server that refuses), the outside copy tools follow, in order.
//
// The keeper is detached: forked twice, so that it is nobody's zombie and no session leader, in a
// session of its own, so that the end of the terminal session reaches neither it nor a tool;
// standard input, output and error on /dev/null and every other descriptor closed, so that rofi
// (which reads our output to its end) and the terminal never wait for it. It is a fork of this
// process, not a new program: the text is never in a command line or an environment, and the
// callers wipe every other secret before they copy, so the text is all the keeper holds.
#include "util/clipboard_keeper.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "util/files.h"
#include "util/selection_owner.h"
#include "util/unique_fd.h"

namespace util {
namespace {

// The caller waits a little longer than the keeper, which reports its own timeout.
constexpr double kReportSeconds = kHandOverSeconds + 2;
// The longest a report from the keeper can be; more is cut off.
constexpr std::size_t kMaxReport = 4096;

// The report of the outcome: "0", or "1" and the error's message.
void SendOutcome(int fd, const base::Status& outcome) {
  const std::string report = outcome ? "0" : "1" + outcome.error().message();
  (void)WriteAll(fd, report, "report");
}

base::Status ReadOutcome(int fd) {
  const Deadline deadline = Deadline::After(kReportSeconds);
  std::string report;
  char buf[512];
  while (report.size() < kMaxReport && !deadline.Passed()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, deadline.LeftMs(1000)) == 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buf, static_cast<std::size_t>(n));
  }
  if (report.empty()) return base::Fail(base::ErrorKind::System, "the clipboard keeper did not answer");
  if (report[0] == '0') return {};
  return base::Fail(base::ErrorKind::System, report.substr(1));
}

// What holds the text once it is on the clipboard.
struct Holder {
  std::unique_ptr<SelectionOwner> owner;
  const CopyTool* tool = nullptr;
};

std::optional<Holder> TakeOwnSelection(std::string_view text, std::optional<base::Error>& first) {
  auto note = [&](const base::Error& e) {
    if (!first) first = e;
  };
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) {
    bool reached = false;
    auto owner = TakeWaylandSelection(base::ToSecure(text), reached);
    if (owner) return Holder{std::move(*owner), nullptr};
    note(owner.error());
    // A live compositor without data-control: an X owner would reach X clients only, so the copy
    // goes to wl-copy. A WAYLAND_DISPLAY that nobody answers is stale: the session is X.
    if (reached) return std::nullopt;
  }
  auto owner = TakeX11Selection(base::ToSecure(text));
  if (owner) return Holder{std::move(*owner), nullptr};
  note(owner.error());
  return std::nullopt;
}

// On failure, the error of the first tool tried, which says more than that the session has no
// owner for us to be; without tools, our own owner's and that there are none.
base::Result<Holder> Take(const CopyPlan& plan, std::string_view text, const Deadline& hand_over) {
  std::optional<base::Error> own_error, tool_error;
  if (plan.own_owner) {
    if (auto held = TakeOwnSelection(text, own_error)) return std::move(*held);
  }
  for (const CopyTool& tool : plan.tools) {
    if (hand_over.Passed()) break;
    auto ran = RunCopyTool(tool, text, hand_over);
    if (ran) return Holder{nullptr, &tool};
    if (!tool_error) tool_error = ran.error();
  }
  if (tool_error) return base::Fail(*tool_error);
  const std::string none = "no copy tool found (wl-copy, xclip, xsel, termux-clipboard-set or clip.exe on PATH)";
  return base::Fail(base::ErrorKind::Other, own_error ? own_error->message() + "; " + none : none);
}

// The keeper, in its own session: puts the text on the clipboard, reports, and takes it back.
[[noreturn]] void Keep(const CopyPlan& plan, std::string_view text, unsigned clear_after, UniqueFd report) {
  const Deadline hand_over = Deadline::After(kHandOverSeconds);
  const Deadline clear_at = clear_after > 0 ? Deadline::After(clear_after) : Deadline::Never();
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The heap that the caller freed (a whole database, with the heap never trimmed) is given back:
  // the keeper outlives the caller by the clip timeout.
  malloc_trim(0);
  signal(SIGPIPE, SIG_IGN);  // a reader that is gone cannot end the keeper
  signal(SIGCHLD, SIG_DFL);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_SETMASK, &chld, nullptr);  // kept pending for sigtimedwait
  // The process a copy tool leaves serving the selection becomes our child when the tool exits.
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  report.Reset(AboveStandard(report.Release()));
  DetachDescriptors(report.Get());
  (void)!chdir("/");

  auto held = Take(plan, text, hand_over);
  SendOutcome(report.Get(), held ? base::Status{} : base::Status{base::Fail(held.error())});
  report.Reset();
  if (held) {
    if (held->owner) {
      held->owner->ServeUntil(clear_at);
    } else if (clear_after > 0) {
      TakeBackAt(*held->tool, text, clear_at);
    }
  }
  _exit(0);
}

}  // namespace

base::Status CopyAndKeep(const CopyPlan& plan, std::string_view text, unsigned clear_after) {
  auto report = MakePipe();
  if (!report) return base::Fail(report.error());
  auto started = RunDetached([&] {
    report->read.Reset();
    Keep(plan, text, clear_after, std::move(report->write));
  });
  if (!started) return base::Fail(started.error());
  report->write.Reset();
  return ReadOutcome(report->read.Get());
}

}  // namespace util
