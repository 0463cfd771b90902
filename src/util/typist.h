// Typing text and keys into the window that has the focus, through an external typing tool run
// from a detached helper that waits for the launcher to give the keyboard back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/errors.h"
#include "util/settings.h"

namespace util {

enum class TypedKey : uint8_t { Tab, Enter, Space, Backspace, Up, Down, Left, Right };

struct TypingStep {
  enum class Kind : uint8_t {
    Text,      // text: UTF-8, typed character by character as it stands
    Key,       // key
    Delay,     // milliseconds: a pause
    KeyDelay,  // milliseconds: the pause between keystrokes from here on
  };
  Kind kind = Kind::Text;
  base::SecureBytes text;
  TypedKey key = TypedKey::Tab;
  unsigned milliseconds = 0;
};
using TypingPlan = std::vector<TypingStep>;

enum class TypistKind : uint8_t { Xdotool, Wtype, Ydotool };

struct Typist {
  TypistKind kind;
  std::string program;  // full path
};

// The typing tool: the one that choice names (the `typist` setting), else wtype when
// WAYLAND_DISPLAY is set, else xdotool, else ydotool; each looked up on PATH. Fails with one line
// naming what was looked for.
base::Result<Typist> FindTypist(TypistChoice choice);

struct TypeOptions {
  // A process to wait for the end of before typing (the launcher, whose window holds the
  // keyboard); none to type as soon as the keyboard is free.
  std::optional<pid_t> wait_for;
  // The longest wait for that process and, on X11, for the keyboard to be ungrabbed; when it runs
  // out nothing is typed, so no key lands in a window that still holds the keyboard.
  unsigned max_wait_ms = 10000;
};

// Forks a detached helper (its own session, nothing open but /dev/null, no secret in any command
// line or environment) that waits as options say and then types the plan: text only ever on the
// tool's standard input, keys and delays as arguments. Returns once the helper is started; what
// happens after that is not reported. The helper is a fork of this process: the caller drops every
// other secret (the database, the master password, the keys) before calling.
base::Status TypeDetached(const Typist& typist, const TypingPlan& plan, const TypeOptions& options = {});

// The commands the helper runs for the plan, in order, each with the text (possibly empty) that
// goes on its standard input; delays between them are steps of kind Delay left in place. Exposed
// for tests.
struct TypistCall {
  std::vector<std::string> args;  // after the program
  base::SecureBytes input;
  unsigned pause_ms = 0;  // a Delay step: no command, just the pause
};
std::vector<TypistCall> PlanCalls(const Typist& typist, const TypingPlan& plan);

}  // namespace util
