// Terminal prompts over file descriptors 0 and 1, read a byte at a time so that no prompt takes
// input meant for the next one.
#include "util/cli.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "base/text.h"

namespace util {
namespace {

// A line and its line end must fit into this many bytes; a longer line is a blank answer.
constexpr std::size_t kMaxLine = 65536;
// Zero-byte reads in a row after which a terminal counts as gone even without a hang-up report.
constexpr int kMaxEmptyReads = 100;

struct Line {
  std::string text;
  bool end_of_input = false;  // nothing could be read: the end of input or a read error
};

Line ReadLine() {
  Line line;
  bool any = false;
  bool too_long = false;
  char c;
  while (true) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!any) line.end_of_input = true;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (too_long) continue;  // the rest of an over-long line is dropped with it
    line.text += c;
    if (line.text.size() + 1 > kMaxLine) {
      too_long = true;
      line.text.clear();
    }
  }
  if (too_long) line.text.clear();
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  return line;
}

Line Ask(std::string_view question) {
  std::cout << question << '\n' << std::flush;
  return ReadLine();
}

Line AskTrimmed(std::string_view question) {
  Line line = Ask(question);
  line.text = std::string(base::TrimSpace(line.text));
  return line;
}

// --- The password prompt's terminal state, shared with the signal handler. ---

constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct termios saved_termios;
volatile sig_atomic_t restore_termios = 0;

// Puts the terminal back, then lets the signal take its default effect: it stays blocked while
// the handler runs, so the re-raised signal is delivered as soon as the handler returns.
void RestoreAndReraise(int sig) {
  int saved_errno = errno;
  if (restore_termios) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = saved_errno;
}

// Installs the restoring handlers for the duration of the prompt; signals that the process
// ignores stay ignored.
class SignalGuard {
 public:
  SignalGuard() {
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
      struct sigaction act = {};
      act.sa_handler = RestoreAndReraise;
      sigemptyset(&act.sa_mask);
      installed_[i] = sigaction(kRestoreSignals[i], nullptr, &old_[i]) == 0 && old_[i].sa_handler != SIG_IGN &&
                      sigaction(kRestoreSignals[i], &act, nullptr) == 0;
    }
  }
  ~SignalGuard() {
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
      if (installed_[i]) sigaction(kRestoreSignals[i], &old_[i], nullptr);
    }
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  struct sigaction old_[std::size(kRestoreSignals)];
  bool installed_[std::size(kRestoreSignals)] = {};
};

// True when the terminal reports a hang-up or an error instead of waiting for input.
bool TerminalGone() {
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Reads the answer byte by byte into the wiping buffer; the terminal is already without echo.
base::Result<base::SecureBytes> ReadSecret() {
  base::SecureBytes secret;
  unsigned char c = 0;
  int empty_reads = 0;
  base::Status status;
  while (true) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = base::Fail(base::ErrSystem(errno, "read", "/dev/stdin"));
      break;
    }
    if (n == 0) {
      // An end-of-file key on a live terminal reads nothing and is followed by a further read; a
      // hung-up terminal reads nothing forever, which ends the answer like the end of input.
      if (!TerminalGone() && ++empty_reads < kMaxEmptyReads) continue;
      if (secret.empty()) status = base::Fail(base::ErrEOF());
      break;
    }
    empty_reads = 0;
    if (c == 0x08) {
      if (!secret.empty()) secret.pop_back();
    } else if (c == '\n') {
      break;
    } else if (c != '\r') {
      secret.push_back(c);
    }
  }
  base::WipeMemory(&c, sizeof c);
  if (!status) return base::Fail(status.error());
  return secret;
}

}  // namespace

std::string PromptUser(std::string_view question) { return Ask(question).text; }

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

base::Result<base::SecureBytes> ReadPasswordLine() {
  base::SecureBytes line;
  unsigned char c = 0;
  bool any = false, line_end = false;
  base::Status status;
  while (true) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = base::Fail(base::ErrSystem(errno, "read", "/dev/stdin"));
      break;
    }
    if (n == 0) {
      if (!any) status = base::Fail(base::ErrorKind::Other, "no master password on standard input");
      break;
    }
    any = true;
    if (c == '\n') {
      line_end = true;
      break;
    }
    line.push_back(c);
    if (line.size() + 1 > kMaxLine) {
      status = base::Fail(base::ErrorKind::Other,
                          "the master password on standard input is longer than " + std::to_string(kMaxLine - 1) + " bytes");
      break;
    }
  }
  base::WipeMemory(&c, sizeof c);
  if (!status) return base::Fail(status.error());
  if (line_end && !line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string PromptUserOptTrimmed(std::string_view question, std::string_view def) {
  Line answer;
  if (!def.empty()) {
    answer = AskTrimmed(std::string(question) + " [" + std::string(def) + "]:");
    if (answer.text.empty()) return std::string(def);
  } else {
    answer = AskTrimmed(question);
  }
  while (answer.text.empty()) {
    if (answer.end_of_input) std::exit(1);
    answer = AskTrimmed(question);
    if (answer.text.empty() && !answer.end_of_input) std::cout << "Cannot be blank\n";
  }
  return answer.text;
}

int64_t PromptUserInt(std::string_view question) {
  while (true) {
    Line answer = AskTrimmed(question);
    if (answer.text.empty()) {
      if (answer.end_of_input) std::exit(1);
      std::cout << "Cannot be blank\n";
    }
    if (auto value = base::ParseDecimal(answer.text)) return *value;
    std::cout << "Must be a number\n";
  }
}

base::Result<base::SecureBytes> PromptUserForPassword(std::string_view question) {
  std::cout << question << '\n' << std::flush;
  struct termios original;
  if (tcgetattr(STDIN_FILENO, &original) != 0) return base::Fail(base::ErrSystem(errno));

  saved_termios = original;
  restore_termios = 1;
  base::Result<base::SecureBytes> result = base::SecureBytes();
  {
    SignalGuard guard;
    struct termios quiet = original;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
      result = base::Fail(base::ErrSystem(errno));
    } else {
      result = ReadSecret();
      tcsetattr(STDIN_FILENO, TCSANOW, &original);
    }
    restore_termios = 0;
  }
  return result;
}

}  // namespace util
