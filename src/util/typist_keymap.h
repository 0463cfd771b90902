// The characters a text needs that the X keyboard map lacks, bound to spare keys while it is typed.
#pragma once

#include <vector>

#include "util/typist.h"

namespace util {

// xdotool types a character that the map lacks by binding it to a spare key for one keystroke and
// unbinding it right after; a client that looks the key up later (a busy one does) finds nothing
// and drops the character. Bound here for the whole plan instead, and unbound only a grace period
// after the last keystroke, xdotool finds every character in the map and never rebinds.
class SpareKeyBindings {
 public:
  // Binds what the plan's texts need, on the X display of DISPLAY; does nothing off X11, when
  // nothing is missing, or when the display cannot be reached. Spare keys are those that carry no
  // symbol; characters beyond them are left to xdotool.
  explicit SpareKeyBindings(const TypingPlan& plan);
  // Waits out the grace period and unbinds, when anything was bound.
  ~SpareKeyBindings();
  SpareKeyBindings(const SpareKeyBindings&) = delete;
  SpareKeyBindings& operator=(const SpareKeyBindings&) = delete;

 private:
  void* display_ = nullptr;
  std::vector<unsigned char> bound_;  // the keycodes given a symbol
};

}  // namespace util
