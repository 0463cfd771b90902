// Waiting, before typing, for the launcher that holds the keyboard to give it back.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace util {

// A descriptor that becomes readable when the process ends (close-on-exec), or -1 when it has
// already ended or cannot be watched.
int WatchProcess(pid_t pid);

// Waits until the watched process (watch, -1 for none) has ended and then, when an X display is
// set, until no client grabs the keyboard; true once both hold, false when timeout_ms of
// CLOCK_BOOTTIME pass first. A display that cannot be opened counts as a free keyboard: the
// typing tool then reports its own failure.
bool WaitForKeyboard(int watch, uint64_t timeout_ms);

}  // namespace util
