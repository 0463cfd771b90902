// Deadlines: passing, the time left as poll and nanosleep take it, and the one that never passes.
#include "util/deadline.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(DeadlineTest, PassesAfterItsTimeAndNeverWhenNever) {
  const Deadline soon = Deadline::After(0.05);
  EXPECT_FALSE(soon.Passed());
  const timespec left = soon.Left({1, 0});
  EXPECT_EQ(left.tv_sec, 0);
  EXPECT_GT(left.tv_nsec, 0);
  EXPECT_LE(soon.LeftMs(1000), 50);
  EXPECT_GT(soon.LeftMs(1000), 0);  // rounded up, so that a poll never wakes early and spins
  soon.Sleep();
  EXPECT_TRUE(soon.Passed());
  EXPECT_EQ(soon.LeftMs(1000), 0);
  EXPECT_EQ(soon.Left({1, 0}).tv_nsec, 0);

  const Deadline later = Deadline::After(90);
  EXPECT_EQ(later.Left({1, 0}).tv_sec, 1);  // capped, so that a suspend is noticed
  EXPECT_EQ(later.LeftMs(250), 250);
  EXPECT_TRUE(Deadline::After(-1).Passed());

  const Deadline never = Deadline::Never();
  EXPECT_FALSE(never.Passed());
  EXPECT_EQ(never.LeftMs(1000), -1);
}

}  // namespace
}  // namespace util
