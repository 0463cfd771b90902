// The few Xlib calls the typist makes itself (the keyboard-grab test and the spare-key bindings),
// from the X library loaded at run time, so that only a typing helper pays for loading it.
#pragma once

namespace util {

struct Xlib {
  using KeySym = unsigned long;
  static constexpr int kGrabModeAsync = 1, kGrabSuccess = 0;  // as X.h defines them

  void* (*OpenDisplay)(const char*) = nullptr;
  int (*CloseDisplay)(void*) = nullptr;
  int (*Sync)(void*, int) = nullptr;
  int (*Free)(void*) = nullptr;
  unsigned long (*DefaultRootWindow)(void*) = nullptr;
  int (*GrabKeyboard)(void*, unsigned long, int, int, int, unsigned long) = nullptr;
  int (*UngrabKeyboard)(void*, unsigned long) = nullptr;
  int (*DisplayKeycodes)(void*, int*, int*) = nullptr;
  KeySym* (*GetKeyboardMapping)(void*, unsigned char, int, int*) = nullptr;
  int (*ChangeKeyboardMapping)(void*, int, int, KeySym*, int) = nullptr;
};

// The calls, loaded once; nullptr when the library or any call is missing.
const Xlib* LoadXlib();

// Whether the typist is on X11: DISPLAY set and WAYLAND_DISPLAY not (under Wayland the compositor
// owns the keyboard, and XWayland knows nothing of its grabs or keys).
bool OnX11();

}  // namespace util
