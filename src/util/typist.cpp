// The typing tools and how each is told what to type, and the detached helper that waits for the
// keyboard and then runs them. Text reaches a tool only through a pipe on its standard input:
// every local user can read every process's command line.
//
// The helper is forked twice, like the clipboard keeper, so that it is nobody's zombie and no
// session leader; in a session of its own so that the end of the launcher's session spares it;
// with /dev/null on its standard descriptors and every other one closed (but the launcher's
// pidfd), so that rofi, which reads our output to its end, never waits for it.
#include "util/typist.h"

#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/deadline.h"
#include "util/files.h"
#include "util/process.h"
#include "util/typist_keymap.h"
#include "util/typist_wait.h"
#include "util/unique_fd.h"

namespace util {
namespace {

// xdotool's own default pause between keystrokes; wtype and ydotool are given the same.
constexpr unsigned kDefaultKeyDelayMs = 12;
struct ToolName {
  std::string_view name;
  TypistKind kind;
};
constexpr ToolName kTools[] = {
    {"xdotool", TypistKind::Xdotool}, {"wtype", TypistKind::Wtype}, {"ydotool", TypistKind::Ydotool}};

std::optional<Typist> Find(TypistKind kind) {
  for (const ToolName& t : kTools) {
    if (t.kind != kind) continue;
    if (auto path = LookPath(t.name)) return Typist{kind, *path};
  }
  return std::nullopt;
}

// X keysym names, which xdotool and wtype take, and Linux input key codes, which ydotool takes.
std::string_view KeysymName(TypedKey key) {
  switch (key) {
    case TypedKey::Tab: return "Tab";
    case TypedKey::Enter: return "Return";
    case TypedKey::Space: return "space";
    case TypedKey::Backspace: return "BackSpace";
    case TypedKey::Up: return "Up";
    case TypedKey::Down: return "Down";
    case TypedKey::Left: return "Left";
    case TypedKey::Right: return "Right";
  }
  return "Tab";
}

int InputKeyCode(TypedKey key) {
  switch (key) {
    case TypedKey::Tab: return 15;
    case TypedKey::Enter: return 28;
    case TypedKey::Space: return 57;
    case TypedKey::Backspace: return 14;
    case TypedKey::Up: return 103;
    case TypedKey::Down: return 108;
    case TypedKey::Left: return 105;
    case TypedKey::Right: return 106;
  }
  return 15;
}

TypistCall TextCall(TypistKind kind, unsigned delay, const base::SecureBytes& text) {
  const std::string d = std::to_string(delay);
  TypistCall call;
  switch (kind) {
    case TypistKind::Xdotool: call.args = {"type", "--clearmodifiers", "--delay", d, "--file", "-"}; break;
    case TypistKind::Wtype: call.args = {"-d", d, "-"}; break;
    case TypistKind::Ydotool: call.args = {"type", "--key-delay", d, "--file", "-"}; break;
  }
  call.input = text;
  return call;
}

// The keys of one run of key steps, pressed by one call.
TypistCall KeyCall(TypistKind kind, unsigned delay, std::span<const TypedKey> keys) {
  const std::string d = std::to_string(delay);
  TypistCall call;
  switch (kind) {
    case TypistKind::Xdotool:
      call.args = {"key", "--clearmodifiers", "--delay", d};
      for (TypedKey k : keys) call.args.emplace_back(KeysymName(k));
      break;
    case TypistKind::Wtype:
      call.args = {"-d", d};
      for (TypedKey k : keys) {
        call.args.emplace_back("-k");
        call.args.emplace_back(KeysymName(k));
      }
      break;
    case TypistKind::Ydotool:
      call.args = {"key", "--key-delay", d};
      for (TypedKey k : keys) {
        const std::string code = std::to_string(InputKeyCode(k));
        call.args.push_back(code + ":1");
        call.args.push_back(code + ":0");
      }
      break;
  }
  return call;
}

// Runs one call with its input on a pipe; true when the tool took it all and ended well.
bool Run(const Typist& typist, const TypistCall& call) {
  auto input = MakePipe();
  if (!input) return false;
  const Command command{typist.program, call.args};
  auto pid = Spawn(command, input->read.Get(), STDOUT_FILENO);
  input->read.Reset();
  const bool written = pid && static_cast<bool>(WriteAll(input->write.Get(), base::AsText(call.input), "typist"));
  input->write.Reset();
  if (!pid) return false;
  auto waited = WaitFor(command, *pid);
  return written && waited && ExitStatus(command, *waited);
}

void Pause(unsigned ms) {
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&t, &t) < 0 && errno == EINTR) {
  }
}

// Runs the calls in order. A failed call ends the typing there, so that later steps never land in
// a window that an earlier one did not reach as meant.
bool RunAll(const Typist& typist, const TypingPlan& plan) {
  const std::vector<TypistCall> calls = PlanCalls(typist, plan);
  std::optional<SpareKeyBindings> bindings;
  if (typist.kind == TypistKind::Xdotool) bindings.emplace(plan);
  for (const TypistCall& call : calls) {
    if (call.args.empty()) {
      Pause(call.pause_ms);
    } else if (!Run(typist, call)) {
      return false;
    }
  }
  return true;
}

// The helper: waits, types, ends. Its deadline starts when it does, before any wait.
[[noreturn]] void TypeWhenFree(const Typist& typist, const TypingPlan& plan, UniqueFd watch, unsigned max_wait_ms) {
  const Deadline deadline = Deadline::After(max_wait_ms / 1000.0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  malloc_trim(0);  // the heap the caller freed (a whole database) is given back
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  watch.Reset(watch ? AboveStandard(watch.Release()) : -1);
  DetachDescriptors(watch.Get());
  (void)!chdir("/");
  _exit(WaitForKeyboard(watch, deadline) && RunAll(typist, plan) ? 0 : 1);
}

}  // namespace

base::Result<Typist> FindTypist(TypistChoice choice) {
  if (choice != TypistChoice::kAuto) {
    const TypistKind kind = choice == TypistChoice::kWtype     ? TypistKind::Wtype
                            : choice == TypistChoice::kYdotool ? TypistKind::Ydotool
                                                               : TypistKind::Xdotool;
    if (auto typist = Find(kind)) return *typist;
    for (const ToolName& t : kTools) {
      if (t.kind == kind) return base::Fail(base::ErrorKind::Other, "the typist " + std::string(t.name) + " is not on PATH");
    }
  }
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool on_wayland = wayland && *wayland;
  const TypistKind order[] = {on_wayland ? TypistKind::Wtype : TypistKind::Xdotool, TypistKind::Ydotool};
  for (TypistKind kind : order) {
    if (auto typist = Find(kind)) return *typist;
  }
  return base::Fail(base::ErrorKind::Other, on_wayland ? "no typing tool found (wtype or ydotool on PATH)"
                                                       : "no typing tool found (xdotool or ydotool on PATH)");
}

std::vector<TypistCall> PlanCalls(const Typist& typist, const TypingPlan& plan) {
  std::vector<TypistCall> calls;
  unsigned delay = kDefaultKeyDelayMs;
  for (std::size_t i = 0; i < plan.size();) {
    const TypingStep& step = plan[i];
    switch (step.kind) {
      case TypingStep::Kind::Text:
        if (!step.text.empty()) calls.push_back(TextCall(typist.kind, delay, step.text));
        ++i;
        break;
      case TypingStep::Kind::Key: {
        std::vector<TypedKey> keys;
        for (; i < plan.size() && plan[i].kind == TypingStep::Kind::Key; ++i) keys.push_back(plan[i].key);
        calls.push_back(KeyCall(typist.kind, delay, keys));
        break;
      }
      case TypingStep::Kind::Delay:
        calls.push_back({{}, {}, step.milliseconds});
        ++i;
        break;
      case TypingStep::Kind::KeyDelay:
        delay = step.milliseconds;
        ++i;
        break;
    }
  }
  return calls;
}

base::Status TypeDetached(const Typist& typist, const TypingPlan& plan, const TypeOptions& options) {
  UniqueFd watch = options.wait_for ? WatchProcess(*options.wait_for) : UniqueFd();
  auto started = RunDetached([&] { TypeWhenFree(typist, plan, std::move(watch), options.max_wait_ms); });
  watch.Reset();
  return started;
}

}  // namespace util
