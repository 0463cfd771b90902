// Child processes without a shell: starting one on given descriptors, waiting for it, and the
// descriptor hygiene of a detached process.
#pragma once

#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "util/deadline.h"
#include "util/unique_fd.h"

namespace util {

struct Command {
  std::string program;  // full path
  std::vector<std::string> args;
};

// The first executable regular file of that name in a directory of PATH. Empty and relative
// directories are skipped, so the working directory never supplies a program.
std::optional<std::string> LookPath(std::string_view name);

// Starts the command with in as its standard input, out as its standard output and /dev/null as
// its standard error; no signal blocked and SIGPIPE at its default in the child. Descriptors marked
// close-on-exec do not reach it. Fails with "fork/exec <program>: <reason>".
base::Result<pid_t> Spawn(const Command& command, int in, int out);

// The wait status of the command's child once it has ended; "wait <program>: <reason>" otherwise.
base::Result<int> WaitFor(const Command& command, pid_t pid);

// The same, but only until the deadline: nullopt when the child is still running then.
base::Result<std::optional<int>> WaitUntil(const Command& command, pid_t pid, const Deadline& deadline);

// Success for a zero exit status, otherwise "<program>: exit status N" or "<program>: signal N".
base::Status ExitStatus(const Command& command, int wait_status);

// The processes whose parent is this one, from /proc; under PR_SET_CHILD_SUBREAPER that includes
// the orphans of every descendant.
std::vector<pid_t> Children();

// Closes every descriptor from 3 up except those in keep.
void CloseDescriptorsExcept(std::initializer_list<int> keep);

// A pidfd of any process, a child or not: readable once it has ended, closed on exec. Empty when
// it has already ended or cannot be watched.
UniqueFd WatchProcess(pid_t pid);
// Waits on a WatchProcess descriptor: true once the process has ended (or there is nothing to
// watch), false when the deadline passed first.
bool AwaitEnd(const UniqueFd& watch, const Deadline& deadline);

// A descriptor at 3 or above (fd itself, or a close-on-exec copy), so that putting /dev/null on 0
// to 2 cannot close it.
int AboveStandard(int fd);
// For a process that outlives its caller: every descriptor from 3 up closed but keep (-1: none),
// and /dev/null on 0 to 2.
void DetachDescriptors(int keep);

// Runs body, which must not return (it ends with _exit), in a grandchild in a session of its own:
// nobody's zombie, out of reach of the terminal's hang-up, and not waited for. The caller waits
// only for the middle process; fails when either fork fails.
base::Status RunDetached(const std::function<void()>& body);

}  // namespace util
