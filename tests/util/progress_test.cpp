// The progress line: drawn on a terminal for a slow step and erased, never drawn on a pipe.
#include "util/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>

#include <string>

namespace util {
namespace {

// Everything readable from fd within a moment.
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 100) > 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

class ProgressLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal_, 0);
    termios t;
    tcgetattr(terminal_, &t);
    cfmakeraw(&t);  // bytes pass unchanged
    tcsetattr(terminal_, TCSANOW, &t);
    ASSERT_EQ(pipe(pipe_), 0);
  }
  void TearDown() override {
    for (int fd : {master_, terminal_, pipe_[0], pipe_[1]}) close(fd);
  }
  int master_ = -1, terminal_ = -1, pipe_[2] = {-1, -1};
};

TEST_F(ProgressLineTest, SlowStepOnATerminalIsDrawnAndErased) {
  {
    ProgressLine line("Deriving", terminal_);
    line.Start(3.0, true);
    line.Set(0.42);
    usleep(400000);
    line.Finish();
  }
  const std::string out = Drain(master_);
  EXPECT_NE(out.find("\r\033[KDeriving: 42%"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\r\033[K")) << out;

  {
    ProgressLine line("Deriving", terminal_);
    line.Start(30.0, false);
    usleep(100000);
  }  // destruction finishes it
  const std::string timed = Drain(master_);
  EXPECT_NE(timed.find("Deriving: 0 s, about 30 s in all"), std::string::npos) << timed;
  EXPECT_TRUE(timed.ends_with("\r\033[K")) << timed;
}

TEST_F(ProgressLineTest, FastStepsAndPipesSeeNothing) {
  {
    ProgressLine fast("Deriving", terminal_);
    fast.Start(ProgressLine::kShowAboveSeconds, true);
    fast.Set(0.5);
    ProgressLine piped("Deriving", pipe_[1]);
    piped.Start(60.0, true);
    usleep(300000);
  }
  EXPECT_EQ(Drain(master_), "");
  EXPECT_EQ(Drain(pipe_[0]), "");
}

}  // namespace
}  // namespace util
