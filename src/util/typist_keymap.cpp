// Spare keys of the X keyboard map bound to the characters that a typing plan needs. The X library
// is loaded at run time, as for the keyboard-grab test.
#include "util/typist_keymap.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "util/dynamic_library.h"

namespace util {
namespace {

// How long the bindings outlive the last keystroke, for a client that reads its events late.
// Measured into xterm under Xvfb on 15 cores: with xdotool's own unbinding 100 ms after each
// keystroke a loaded test run still lost a character; with a second here, five runs side by side
// at a load of 47 lost none.
constexpr long kGraceMs = 1000;

using KeySym = unsigned long;

struct Xlib {
  void* (*open_display)(const char*) = nullptr;
  int (*close_display)(void*) = nullptr;
  int (*display_keycodes)(void*, int*, int*) = nullptr;
  KeySym* (*get_mapping)(void*, unsigned char, int, int*) = nullptr;
  int (*change_mapping)(void*, int, int, KeySym*, int) = nullptr;
  int (*free)(void*) = nullptr;
  int (*sync)(void*, int) = nullptr;

  bool Load() {
    void* lib = OpenLibrary({"libX11.so.6", "libX11.so"});
    return lib && ResolveSymbols(lib, {{"XOpenDisplay", reinterpret_cast<void**>(&open_display)},
                                       {"XCloseDisplay", reinterpret_cast<void**>(&close_display)},
                                       {"XDisplayKeycodes", reinterpret_cast<void**>(&display_keycodes)},
                                       {"XGetKeyboardMapping", reinterpret_cast<void**>(&get_mapping)},
                                       {"XChangeKeyboardMapping", reinterpret_cast<void**>(&change_mapping)},
                                       {"XFree", reinterpret_cast<void**>(&free)},
                                       {"XSync", reinterpret_cast<void**>(&sync)}});
  }
};

Xlib& X() {
  static Xlib x;
  return x;
}

// The keysym of a Unicode character as X defines it: Latin-1 as itself, the rest offset.
KeySym KeysymOf(uint32_t cp) { return cp <= 0xff ? cp : 0x01000000UL | cp; }

// The characters above ASCII in the plan's texts (UTF-8; malformed bytes are skipped).
std::vector<KeySym> NeededKeysyms(const TypingPlan& plan) {
  std::vector<KeySym> out;
  for (const TypingStep& step : plan) {
    if (step.kind != TypingStep::Kind::Text) continue;
    const auto& t = step.text;
    for (std::size_t i = 0; i < t.size();) {
      const uint8_t c = t[i];
      const int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
      if (extra == 0 || i + static_cast<std::size_t>(extra) >= t.size()) {
        ++i;
        continue;
      }
      uint32_t cp = c & (0x3f >> extra);
      for (int k = 1; k <= extra; ++k) cp = cp << 6 | (t[i + k] & 0x3f);
      out.push_back(KeysymOf(cp));
      i += static_cast<std::size_t>(extra) + 1;
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

SpareKeyBindings::SpareKeyBindings(const TypingPlan& plan) {
  const char* display_name = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!display_name || !*display_name || (wayland && *wayland)) return;
  std::vector<KeySym> needed = NeededKeysyms(plan);
  if (needed.empty() || !X().Load()) return;
  display_ = X().open_display(nullptr);
  if (!display_) return;
  int min_code = 0, max_code = 0, per_code = 0;
  X().display_keycodes(display_, &min_code, &max_code);
  KeySym* map = X().get_mapping(display_, static_cast<unsigned char>(min_code), max_code - min_code + 1, &per_code);
  if (!map) return;
  std::vector<int> spare;
  for (int code = min_code; code <= max_code; ++code) {
    const KeySym* row = map + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
    bool empty = true;
    for (int col = 0; col < per_code; ++col) {
      auto it = std::find(needed.begin(), needed.end(), row[col]);
      if (row[col] != 0 && it != needed.end()) needed.erase(it);  // already on a key
      if (row[col] != 0) empty = false;
    }
    if (empty) spare.push_back(code);
  }
  X().free(map);
  for (std::size_t i = 0; i < needed.size() && i < spare.size(); ++i) {
    KeySym both[2] = {needed[i], needed[i]};  // the same with and without Shift
    X().change_mapping(display_, spare[i], 2, both, 1);
    bound_.push_back(static_cast<unsigned char>(spare[i]));
  }
  X().sync(display_, 0);
}

SpareKeyBindings::~SpareKeyBindings() {
  if (!display_) return;
  if (!bound_.empty()) {
    timespec grace{kGraceMs / 1000, (kGraceMs % 1000) * 1000000};
    nanosleep(&grace, nullptr);
    for (unsigned char code : bound_) {
      KeySym none[2] = {0, 0};
      X().change_mapping(display_, code, 2, none, 1);
    }
    X().sync(display_, 0);
  }
  X().close_display(display_);
}

}  // namespace util
