// Loading the typist's Xlib calls.
#include "util/typist_xlib.h"

#include <cstdlib>

#include "util/dynamic_library.h"

namespace util {

// Fills one table of Xlib entry points on the first call and gives later callers the same pointer,
// or the same nullptr, so a failed load is not tried again. The keyboard wait and the spare-key
// bindings ask OnX11 first, so neither loads the library off X11.
const Xlib* LoadXlib() {
  static const Xlib* loaded = [] () -> const Xlib* {
    static Xlib x;
    void* lib = OpenX11();
    // ResolveSymbols stores untyped addresses, so each typed function pointer is passed as the
    // void* slot to fill.
    auto slot = [](auto& fn) { return reinterpret_cast<void**>(&fn); };
    const bool ok = lib && ResolveSymbols(lib, {{"XOpenDisplay", slot(x.OpenDisplay)},
                                                {"XCloseDisplay", slot(x.CloseDisplay)},
                                                {"XSync", slot(x.Sync)},
                                                {"XFree", slot(x.Free)},
                                                {"XDefaultRootWindow", slot(x.DefaultRootWindow)},
                                                {"XGrabKeyboard", slot(x.GrabKeyboard)},
                                                {"XUngrabKeyboard", slot(x.UngrabKeyboard)},
                                                {"XDisplayKeycodes", slot(x.DisplayKeycodes)},
                                                {"XGetKeyboardMapping", slot(x.GetKeyboardMapping)},
                                                {"XChangeKeyboardMapping", slot(x.ChangeKeyboardMapping)}});
    return ok ? &x : nullptr;
  }();
  return loaded;
}

bool OnX11() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset: DISPLAY=:0 with WAYLAND_DISPLAY empty is X11, with
  // wayland-0 it is not.
  return display && *display && !(wayland && *wayland);
}

}  // namespace util
