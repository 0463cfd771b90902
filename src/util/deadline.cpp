// Deadlines on CLOCK_BOOTTIME.
#include "util/deadline.h"

namespace util {
namespace {

// Fixes an end time once and compares fresh clock readings with it. Left computes the capped
// remainder, which LeftMs converts for poll and Sleep uses for its slices. The flag for a deadline
// that never passes is tested before the stored time is used.
constexpr long kNanos = 1000000000L;

timespec Now() {
  timespec t{};
  clock_gettime(CLOCK_BOOTTIME, &t);
  return t;
}

bool Earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Rounded up, so that a poll never wakes just before the deadline and spins.
int MsOf(const timespec& t) { return static_cast<int>(t.tv_sec * 1000 + (t.tv_nsec + 999999) / 1000000); }

}  // namespace

Deadline Deadline::After(double seconds) {
  Deadline d;
  d.at_ = Now();
  if (seconds < 0) seconds = 0;
  const auto whole = static_cast<time_t>(seconds);
  d.at_.tv_sec += whole;
  d.at_.tv_nsec += static_cast<long>((seconds - static_cast<double>(whole)) * kNanos);
  // One carry is enough, as both parts are below a second: 10.7 s plus 1.5 s gives 11 s and
  // 1,200,000,000 ns, hence 12.2 s.
  if (d.at_.tv_nsec >= kNanos) {
    d.at_.tv_nsec -= kNanos;
    ++d.at_.tv_sec;
  }
  return d;
}

Deadline Deadline::Never() {
  Deadline d;
  d.never_ = true;
  return d;
}

bool Deadline::Passed() const { return !never_ && !Earlier(Now(), at_); }

timespec Deadline::Left(timespec max) const {
  if (never_) return max;
  const timespec now = Now();
  if (!Earlier(now, at_)) return {0, 0};
  timespec left{at_.tv_sec - now.tv_sec, at_.tv_nsec - now.tv_nsec};
  // Borrows a second: from 10.9 s to 12.2 s is first 2 s and -700,000,000 ns, then 1.3 s.
  if (left.tv_nsec < 0) {
    left.tv_nsec += kNanos;
    --left.tv_sec;
  }
  return Earlier(max, left) ? max : left;
}

int Deadline::LeftMs(int max_ms) const {
  if (never_) return -1;
  return MsOf(Left({max_ms / 1000, (max_ms % 1000) * 1000000L}));
}

void Deadline::Sleep() const {
  // A signal can cut nanosleep short, so the clock decides when to stop.
  while (!Passed()) {
    const timespec slice = Left({1, 0});
    nanosleep(&slice, nullptr);
  }
}

}  // namespace util
