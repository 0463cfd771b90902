// A progress line on standard error for a slow step, such as the key derivation.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace util {

// Drawn only when its descriptor is a terminal and the step is expected to take more than
// kShowAboveSeconds, so that pipes and the launcher see nothing; redrawn a few times a second
// from a thread of its own and erased when the step ends.
class ProgressLine {
 public:
  static constexpr double kShowAboveSeconds = 2;

  explicit ProgressLine(std::string label, int fd = STDERR_FILENO);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // With real progress the line shows the percentage that Set gives; without, the time so far
  // against the estimate.
  void Start(double estimate_seconds, bool reports_progress);
  // The fraction done, 0 to 1; may be called from any thread.
  void Set(double fraction);
  // Stops and erases the line; also done on destruction.
  void Finish();

 private:
  void Draw();

  const std::string label_;
  const int fd_;
  double estimate_ = 0;
  bool real_ = false;
  std::chrono::steady_clock::time_point start_;
  std::atomic<double> fraction_{0};
  // std::thread with a flag of its own: libc++ 16, which the fuzzing build uses, has no jthread.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread drawer_;
};

}  // namespace util
