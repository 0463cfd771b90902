// The typist's wait: a pidfd for the launcher's end, then X's own answer to whether the keyboard is
// grabbed.
#include "util/typist_wait.h"

#include <time.h>

#include "util/process.h"
#include "util/typist_xlib.h"

namespace util {
namespace {

// How often the keyboard grab is tried again: rofi lets go as its process ends, so the first or
// second try succeeds and a short interval costs nothing.
constexpr long kGrabRetryNs = 5 * 1000 * 1000;

// A grab of our own succeeds exactly when no other client holds one; it is let go at once.
bool KeyboardFree(const Deadline& deadline) {
  const Xlib* x = OnX11() ? LoadXlib() : nullptr;
  if (!x) return true;
  void* display = x->OpenDisplay(nullptr);
  if (!display) return true;
  bool free = false;
  while (true) {
    if (x->GrabKeyboard(display, x->DefaultRootWindow(display), 0, Xlib::kGrabModeAsync, Xlib::kGrabModeAsync, 0) ==
        Xlib::kGrabSuccess) {
      x->UngrabKeyboard(display, 0);
      x->Sync(display, 0);
      free = true;
      break;
    }
    if (deadline.Passed()) break;
    const timespec pause = deadline.Left({0, kGrabRetryNs});
    nanosleep(&pause, nullptr);
  }
  x->CloseDisplay(display);
  return free;
}

}  // namespace

bool WaitForKeyboard(const UniqueFd& watch, const Deadline& deadline) {
  return AwaitEnd(watch, deadline) && KeyboardFree(deadline);
}

}  // namespace util
