// The detached pinentry helper of the rofi command.
//
// rofi 1.7's script mode shows what is typed in clear and keeps the keyboard grabbed while the
// script runs, so no dialog can ask while it is open. The rofi command therefore prints nothing,
// which closes rofi, and leaves a helper behind: it waits until rofi has gone, asks through
// pinentry, and runs rofi's own command line (read from /proc before rofi ends) once the password
// is cached, so the menu comes back unlocked.
#include "cmd/rofi_pinentry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "cmd/rofi_setup.h"
#include "util/deadline.h"
#include "util/files.h"
#include "util/pinentry.h"
#include "util/process.h"
#include "util/unique_fd.h"

extern char** environ;

namespace cmd {
namespace {

constexpr int kAttempts = 3;
// How long rofi may take to close its window once our output has ended.
constexpr double kLauncherExitSeconds = 10;

struct Launcher {
  pid_t pid = -1;
  std::string program;            // its executable, from /proc/<pid>/exe
  std::vector<std::string> argv;  // its command line, from /proc/<pid>/cmdline
};

std::optional<Launcher> LauncherAt(pid_t pid) {
  Launcher l;
  l.pid = pid;
  const std::string proc = "/proc/" + std::to_string(pid);
  char exe[4096];
  const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0) return std::nullopt;
  l.program.assign(exe, static_cast<std::size_t>(n));
  if (l.program.substr(l.program.rfind('/') + 1) != "rofi") return std::nullopt;
  auto cmdline = util::ReadFile(proc + "/cmdline");
  if (!cmdline) return std::nullopt;
  std::string arg;
  for (uint8_t c : *cmdline) {
    if (c == 0) {
      l.argv.push_back(std::move(arg));
      arg.clear();
    } else {
      arg += static_cast<char>(c);
    }
  }
  if (l.argv.empty()) return std::nullopt;
  return l;
}

// The rofi that runs this process; only rofi is started again.
std::optional<Launcher> FindLauncher() { return LauncherAt(LauncherPid()); }

// Waits for the launcher through a descriptor of the process itself, which no later process that
// happens to get the same number can stand for.
void AwaitExit(util::UniqueFd pidfd) { (void)util::AwaitEnd(pidfd, util::Deadline::After(kLauncherExitSeconds)); }

// Asks until check passes; true once it has.
bool AskAndCheck(const std::string& program, const std::string& database, const PasswordCheck& check) {
  std::optional<util::PinTerminal> terminal;
  if (const char* tty = std::getenv("GPG_TTY"); tty && *tty) {
    const char* term = std::getenv("TERM");
    terminal = util::PinTerminal{tty, term ? term : ""};
  }
  auto pinentry = util::Pinentry::Start(program, terminal);
  if (!pinentry) return false;
  util::PinQuestion question{"tarnwick", "Enter Master Password for " + database, "Master Password:", ""};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto answer = pinentry->Ask(question);
    if (!answer || !*answer) return false;
    auto checked = check(**answer);
    if (checked) return true;
    if (!checked.error().IsWrongKey()) return false;
    question.error = checked.error().message();
  }
  return false;
}

// Becomes the launcher again, without the variables that rofi sets for its scripts.
[[noreturn]] void RestartLauncher(const Launcher& launcher) {
  std::vector<char*> argv;
  for (const std::string& a : launcher.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ROFI_", 5) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);
  execve(launcher.program.c_str(), argv.data(), env.data());
  _exit(127);
}

[[noreturn]] void RunHelper(const std::optional<Launcher>& launcher, util::UniqueFd pidfd, const std::string& program,
                            const std::string& database, const PasswordCheck& check) {
  signal(SIGPIPE, SIG_IGN);  // a pinentry that ends early fails a write instead of ending us
  AwaitExit(std::move(pidfd));
  const bool unlocked = AskAndCheck(program, database, check);
  if (unlocked && launcher) RestartLauncher(*launcher);
  _exit(unlocked ? 0 : 1);
}

}  // namespace

base::Status UnlockThroughPinentry(const std::string& database, PasswordCheck check) {
  const std::optional<std::string> program = util::LookPath("pinentry");
  if (!program) return base::Fail(base::ErrorKind::Other, "password_prompt is pinentry, but no pinentry is on PATH");
  const std::optional<Launcher> launcher = FindLauncher();
  // Above the standard descriptors, which the helper puts /dev/null on.
  util::UniqueFd pidfd = launcher ? util::WatchProcess(launcher->pid) : util::UniqueFd();
  if (pidfd) pidfd.Reset(util::AboveStandard(pidfd.Release()));

  std::fflush(nullptr);
  auto started = util::RunDetached([&] {
    util::DetachDescriptors(pidfd.Get());
    RunHelper(launcher, std::move(pidfd), *program, database, check);
  });
  pidfd.Reset();
  return started;
}

}  // namespace cmd
