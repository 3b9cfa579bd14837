// The simulated world itself: two copies on one virtual clock, waits that cost no real time.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

TEST(SimWorld, XAtOneCopyEndsTheOther) {
  test::TwoCopies t;
  t.start();
  ASSERT_TRUE(t.a.running());
  ASSERT_TRUE(t.b.running());
  t.b.console.type("x\r");
  t.world.run_until_idle();
  EXPECT_FALSE(t.a.running());
  EXPECT_TRUE(t.b.running());
  EXPECT_EQ(t.a.exit_code(), 0);
}

TEST(SimWorld, PausesAdvanceTheVirtualClockOnly) {
  test::OneCopy t;
  t.start();
  std::int64_t before = t.world.now_us();
  // 43000 counts: a character at 75 bit/s.
  t.copy.program.pause_counts(43000);
  EXPECT_EQ(t.world.now_us() - before, 141900);
  t.world.run_for(platform::sim::seconds(90));
  EXPECT_EQ(t.world.now_us() - before, 141900 + 90'000'000);
  EXPECT_EQ(t.copy.clock.local_time().minute, 1);
}

}  // namespace
