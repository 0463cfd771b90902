// The progress line: a drawing thread that rewrites one terminal line in place.
#include "util/progress.h"

#include <cmath>
#include <string_view>

#include "util/files.h"

namespace util {
namespace {

constexpr auto kRedraw = std::chrono::milliseconds(250);
// Back to the start of the line, and everything after the cursor cleared.
constexpr std::string_view kErase = "\r\033[K";

std::string Seconds(double s) { return std::to_string(static_cast<long long>(std::llround(s))) + " s"; }

}  // namespace

ProgressLine::ProgressLine(std::string label, int fd) : label_(std::move(label)), fd_(fd) {}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Start(double estimate_seconds, bool reports_progress) {
  if (drawer_.joinable() || estimate_seconds <= kShowAboveSeconds || isatty(fd_) != 1) return;
  estimate_ = estimate_seconds;
  real_ = reports_progress;
  start_ = std::chrono::steady_clock::now();
  fraction_ = 0;
  stop_ = false;
  drawer_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    bool drawn = false;
    while (!stop_) {
      Draw();
      drawn = true;
      wake_.wait_for(lock, kRedraw, [this] { return stop_; });
    }
    if (drawn) (void)WriteAll(fd_, kErase, "progress");
  });
}

void ProgressLine::Set(double fraction) { fraction_ = fraction; }

void ProgressLine::Finish() {
  if (!drawer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  drawer_.join();
}

void ProgressLine::Draw() {
  std::string text(kErase);
  text += label_ + ": ";
  if (real_) {
    text += std::to_string(static_cast<int>(fraction_.load() * 100)) + "%";
  } else {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    text += Seconds(elapsed) + ", about " + Seconds(estimate_) + " in all";
  }
  (void)WriteAll(fd_, text, "progress");
}

}  // namespace util
