// The typist's wait: a pidfd for the launcher's end, then X's own answer to whether the keyboard is
// grabbed. The X library is loaded at run time, so that only a typing helper pays for it.
#include "util/typist_wait.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "util/dynamic_library.h"

namespace util {
namespace {

// How often the keyboard grab is tried again: rofi lets go as its process ends, so the first or
// second try succeeds and a short interval costs nothing.
constexpr long kGrabRetryNs = 5 * 1000 * 1000;

bool ProcessEnded(const UniqueFd& watch, const Deadline& deadline) {
  if (!watch) return true;
  pollfd p{watch.Get(), POLLIN, 0};
  while (!deadline.Passed()) {
    const int r = poll(&p, 1, deadline.LeftMs(1000));
    if (r > 0 || (r < 0 && errno != EINTR)) return true;  // ended, or nothing left to watch
  }
  return false;
}

// The few Xlib calls a grab test needs; constants as X.h defines them.
struct Xlib {
  static constexpr int kGrabModeAsync = 1, kGrabSuccess = 0;
  void* (*open_display)(const char*) = nullptr;
  int (*close_display)(void*) = nullptr;
  unsigned long (*root)(void*) = nullptr;
  int (*grab)(void*, unsigned long, int, int, int, unsigned long) = nullptr;
  int (*ungrab)(void*, unsigned long) = nullptr;
  int (*sync)(void*, int) = nullptr;

  bool Load() {
    void* lib = OpenLibrary({"libX11.so.6", "libX11.so"});
    return lib && ResolveSymbols(lib, {{"XOpenDisplay", reinterpret_cast<void**>(&open_display)},
                                       {"XCloseDisplay", reinterpret_cast<void**>(&close_display)},
                                       {"XDefaultRootWindow", reinterpret_cast<void**>(&root)},
                                       {"XGrabKeyboard", reinterpret_cast<void**>(&grab)},
                                       {"XUngrabKeyboard", reinterpret_cast<void**>(&ungrab)},
                                       {"XSync", reinterpret_cast<void**>(&sync)}});
  }
};

// A grab of our own succeeds exactly when no other client holds one; it is let go at once.
bool KeyboardFree(const Deadline& deadline) {
  // Under Wayland the compositor owns the keyboard, and XWayland knows nothing of its grabs.
  const char* display_name = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!display_name || !*display_name || (wayland && *wayland)) return true;
  Xlib x;
  if (!x.Load()) return true;
  void* display = x.open_display(nullptr);
  if (!display) return true;
  bool free = false;
  while (true) {
    if (x.grab(display, x.root(display), 0, Xlib::kGrabModeAsync, Xlib::kGrabModeAsync, 0) == Xlib::kGrabSuccess) {
      x.ungrab(display, 0);
      x.sync(display, 0);
      free = true;
      break;
    }
    if (deadline.Passed()) break;
    const timespec pause = deadline.Left({0, kGrabRetryNs});
    nanosleep(&pause, nullptr);
  }
  x.close_display(display);
  return free;
}

}  // namespace

bool WaitForKeyboard(const UniqueFd& watch, const Deadline& deadline) {
  return ProcessEnded(watch, deadline) && KeyboardFree(deadline);
}

}  // namespace util
