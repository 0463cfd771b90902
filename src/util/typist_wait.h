// Waiting, before typing, for the launcher that holds the keyboard to give it back.
#pragma once

#include "util/deadline.h"
#include "util/unique_fd.h"

namespace util {

// Waits until the process that watch (a WatchProcess pidfd; empty for none) watches has ended and
// then, on X11 (DISPLAY set, WAYLAND_DISPLAY not), until no client grabs the keyboard; true once
// both hold, false when the deadline passes first. A display that cannot be opened counts as a
// free keyboard: the typing tool then reports its own failure.
bool WaitForKeyboard(const UniqueFd& watch, const Deadline& deadline);

}  // namespace util
