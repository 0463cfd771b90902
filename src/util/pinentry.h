// A client of pinentry, the passphrase dialog of the GnuPG family, over its Assuan protocol on pipes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/errors.h"
#include "util/unique_fd.h"

namespace util {

struct PinQuestion {
  std::string title;        // the dialog's title
  std::string description;  // the text above the field
  std::string prompt;       // the label in front of the field
  std::string error;        // shown when asking again; empty the first time
};

// Where a terminal pinentry draws: the terminal's device and type, as GnuPG passes GPG_TTY and TERM.
struct PinTerminal {
  std::string tty;
  std::string type;
};

// One pinentry program, spoken to over two pipes: the answer is never in an argument or the
// environment, and passes only through wiping buffers. The caller ignores SIGPIPE, so that a
// pinentry that ends early fails a write instead of ending the caller.
class Pinentry {
 public:
  // Starts program (a full path) with the pipes as its standard input and output and reads its
  // greeting. Fails with "fork/exec <program>: <reason>" or the protocol's errors below.
  static base::Result<Pinentry> Start(const std::string& program, const std::optional<PinTerminal>& terminal);
  // Says BYE, closes the pipes and waits for the program to end.
  ~Pinentry();
  Pinentry(Pinentry&& other) noexcept = default;
  Pinentry& operator=(Pinentry&&) = delete;

  // The secret typed, or none when the user cancelled or closed the dialog. Fails with
  // "pinentry: <its error>" for a refusal (such as no display to draw on), and with "pinentry:
  // ended without an answer" or "pinentry: reply line too long" when it breaks the protocol.
  base::Result<std::optional<base::SecureBytes>> Ask(const PinQuestion& question);

 private:
  Pinentry(pid_t pid, UniqueFd to, UniqueFd from) : pid_(pid), to_(std::move(to)), from_(std::move(from)) {}
  base::Status Send(std::string_view command, std::string_view argument = {});
  // Reads replies up to OK; data lines are decoded into data when it is given. A refusal is an
  // error unless it is a cancel, which gives false.
  base::Result<bool> AwaitOk(base::SecureBytes* data = nullptr);
  base::Status ReadLine(base::SecureBytes& line);

  // Moved-from objects keep no pid: only the owner reaps the program.
  struct Pid {
    pid_t value = -1;
    Pid(pid_t v) : value(v) {}
    Pid(Pid&& other) noexcept : value(std::exchange(other.value, -1)) {}
  } pid_;
  UniqueFd to_;
  UniqueFd from_;
  base::SecureBytes pending_;  // read from the pipe, not yet taken as a line
};

}  // namespace util
