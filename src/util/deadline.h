// A point in time on the clock that keeps counting while the machine is suspended.
#pragma once

#include <time.h>

namespace util {

// A deadline on CLOCK_BOOTTIME: a clip timeout of 45 s means 45 s of wall time, suspend included.
class Deadline {
 public:
  static Deadline After(double seconds);
  // A deadline that never passes (a timeout of 0 where 0 means "for ever").
  static Deadline Never();

  bool Passed() const;
  bool IsNever() const { return never_; }
  // The time left, at most max (so that a suspend is noticed within max); zero once passed.
  timespec Left(timespec max) const;
  // The same in milliseconds for poll(): -1 for a deadline that never passes, else at most max_ms.
  int LeftMs(int max_ms) const;
  // Sleeps, in slices of at most a second, until the deadline has passed.
  void Sleep() const;

 private:
  timespec at_{};
  bool never_ = false;
};

}  // namespace util
