// The typist's wait: a pidfd for the launcher's end, then X's own answer to whether the keyboard is
// grabbed. The X library is loaded at run time, as at start-up, so that only a typing helper pays
// for it.
#include "util/typist_wait.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace util {
namespace {

// How often the keyboard grab is tried again: rofi lets go as its process ends, so the first or
// second try succeeds and a short interval costs nothing.
constexpr long kGrabRetryMs = 5;

uint64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_BOOTTIME, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

int MsLeft(uint64_t deadline) {
  const uint64_t now = NowMs();
  return now >= deadline ? 0 : static_cast<int>(deadline - now > 1000 ? 1000 : deadline - now);
}

bool ProcessEnded(int watch, uint64_t deadline) {
  if (watch < 0) return true;
  pollfd p{watch, POLLIN, 0};
  while (true) {
    const int left = MsLeft(deadline);
    const int r = poll(&p, 1, left);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // nothing left to watch
    if (r == 0 && left == 0) return false;
  }
}

// The few Xlib calls a grab test needs; constants as X.h defines them.
struct Xlib {
  using OpenDisplay = void* (*)(const char*);
  using CloseDisplay = int (*)(void*);
  using DefaultRootWindow = unsigned long (*)(void*);
  using GrabKeyboard = int (*)(void*, unsigned long, int, int, int, unsigned long);
  using UngrabKeyboard = int (*)(void*, unsigned long);
  using Sync = int (*)(void*, int);
  static constexpr int kGrabModeAsync = 1, kGrabSuccess = 0;

  OpenDisplay open_display = nullptr;
  CloseDisplay close_display = nullptr;
  DefaultRootWindow root = nullptr;
  GrabKeyboard grab = nullptr;
  UngrabKeyboard ungrab = nullptr;
  Sync sync = nullptr;

  bool Load() {
    void* lib = dlopen("libX11.so.6", RTLD_LAZY);
    if (!lib) lib = dlopen("libX11.so", RTLD_LAZY);
    if (!lib) return false;
    open_display = reinterpret_cast<OpenDisplay>(dlsym(lib, "XOpenDisplay"));
    close_display = reinterpret_cast<CloseDisplay>(dlsym(lib, "XCloseDisplay"));
    root = reinterpret_cast<DefaultRootWindow>(dlsym(lib, "XDefaultRootWindow"));
    grab = reinterpret_cast<GrabKeyboard>(dlsym(lib, "XGrabKeyboard"));
    ungrab = reinterpret_cast<UngrabKeyboard>(dlsym(lib, "XUngrabKeyboard"));
    sync = reinterpret_cast<Sync>(dlsym(lib, "XSync"));
    return open_display && close_display && root && grab && ungrab && sync;
  }
};

// A grab of our own succeeds exactly when no other client holds one; it is let go at once.
bool KeyboardFree(uint64_t deadline) {
  const char* display_name = std::getenv("DISPLAY");
  if (!display_name || !*display_name) return true;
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
    if (MsLeft(deadline) == 0) break;
    timespec pause{0, kGrabRetryMs * 1000000};
    nanosleep(&pause, nullptr);
  }
  x.close_display(display);
  return free;
}

}  // namespace

int WatchProcess(pid_t pid) {
  // pidfd_open sets close-on-exec itself; glibc 2.36 has no wrapper for it on every build.
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

bool WaitForKeyboard(int watch, uint64_t timeout_ms) {
  const uint64_t deadline = NowMs() + timeout_ms;
  return ProcessEnded(watch, deadline) && KeyboardFree(deadline);
}

}  // namespace util
