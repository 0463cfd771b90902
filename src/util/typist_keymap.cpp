// Spare keys of the X keyboard map bound to the characters that a typing plan needs.
#include "util/typist_keymap.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/typist_xlib.h"

namespace util {
namespace {

// How long the bindings outlive the last keystroke, for a client that reads its events late.
// Measured into xterm under Xvfb on 15 cores: with xdotool's own unbinding 100 ms after each
// keystroke a loaded test run still lost a character; with a second here, five runs side by side
// at a load of 47 lost none.
constexpr long kGraceMs = 1000;

using KeySym = Xlib::KeySym;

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
  const Xlib* x = OnX11() ? LoadXlib() : nullptr;
  if (!x) return;
  std::vector<KeySym> needed = NeededKeysyms(plan);
  if (needed.empty() || !(display_ = x->OpenDisplay(nullptr))) return;
  int min_code = 0, max_code = 0, per_code = 0;
  x->DisplayKeycodes(display_, &min_code, &max_code);
  KeySym* map = x->GetKeyboardMapping(display_, static_cast<unsigned char>(min_code), max_code - min_code + 1, &per_code);
  if (!map) return;
  std::vector<int> spare;
  for (int code = min_code; code <= max_code; ++code) {
    const KeySym* row = map + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
    bool empty = true;
    for (int col = 0; col < per_code; ++col) {
      if (row[col] == 0) continue;
      empty = false;
      if (auto on_a_key = std::find(needed.begin(), needed.end(), row[col]); on_a_key != needed.end()) {
        needed.erase(on_a_key);
      }
    }
    if (empty) spare.push_back(code);
  }
  x->Free(map);
  for (std::size_t i = 0; i < needed.size() && i < spare.size(); ++i) {
    KeySym both[2] = {needed[i], needed[i]};  // the same with and without Shift
    x->ChangeKeyboardMapping(display_, spare[i], 2, both, 1);
    bound_.push_back(static_cast<unsigned char>(spare[i]));
  }
  x->Sync(display_, 0);
}

SpareKeyBindings::~SpareKeyBindings() {
  if (!display_) return;
  const Xlib* x = LoadXlib();
  if (!bound_.empty()) {
    timespec grace{kGraceMs / 1000, (kGraceMs % 1000) * 1000000};
    nanosleep(&grace, nullptr);
    for (unsigned char code : bound_) {
      KeySym none[2] = {0, 0};
      x->ChangeKeyboardMapping(display_, code, 2, none, 1);
    }
    x->Sync(display_, 0);
  }
  x->CloseDisplay(display_);
}

}  // namespace util
