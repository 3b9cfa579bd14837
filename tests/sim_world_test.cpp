// The simulated world itself: two copies on one virtual clock, waits that cost no real time,
// and a participant that dies failing the run that drives it.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/control.h"
#include "tests/support.h"

namespace {

using platform::sim::ParticipantFailed;
using platform::sim::seconds;
using platform::sim::World;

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
  t.world.run_for(seconds(90));
  EXPECT_EQ(t.world.now_us() - before, 141900 + 90'000'000);
  EXPECT_EQ(t.copy.clock.local_time().minute, 1);
}

}  // namespace

namespace {

// The report a run gives, or "" if it returned as from a world in which nobody died.
template <typename Run>
std::string failure_report(Run run) {
  try {
    run();
  } catch (const ParticipantFailed& e) {
    return e.what();
  }
  return "";
}

TEST(SimWorld, AParticipantThatDiesIsReportedWithWhatKilledIt) {
  struct Case {
    const char* what;
    std::function<void()> body;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"a standard exception",
       [] { throw std::length_error("basic_string::_M_create"); },
       {"the thrower", "std::length_error", "basic_string::_M_create"}},
      {"an unwinding signal nobody caught",
       [] { throw core::ShutDown{3}; },
       {"the thrower", "core::ShutDown"}},
      {"not an exception class", [] { throw 42; }, {"the thrower", "int"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    int id = world.spawn(
        "the thrower", [](World::WakeOn) { return false; }, c.body);
    std::string report = failure_report([&] { world.run_until_idle(); });
    for (const std::string& part : c.named)
      EXPECT_NE(report.find(part), std::string::npos) << report;
    EXPECT_FALSE(world.alive(id));
    EXPECT_TRUE(world.failure(id));
  }
}

TEST(SimWorld, ADeathStopsTheRunWhereItHappenedAndTheOthersGoOnLater) {
  World world;
  int survivor_wakes = 0;
  int survivor = 0;
  survivor = world.spawn(
      "the survivor", [](World::WakeOn) { return false; },
      [&] {
        for (int i = 0; i < 4; ++i) {
          world.wait(survivor, world.now_us() + seconds(10), World::WakeOn::nothing);
          ++survivor_wakes;
        }
      });
  int doomed = 0;
  doomed = world.spawn(
      "the doomed", [](World::WakeOn) { return false; },
      [&] {
        world.wait(doomed, world.now_us() + seconds(25), World::WakeOn::nothing);
        throw std::length_error("too long");
      });
  std::string report = failure_report([&] { world.run_for(seconds(60)); });
  EXPECT_NE(report.find("the doomed"), std::string::npos) << report;
  EXPECT_EQ(world.now_us(), seconds(25));
  EXPECT_EQ(survivor_wakes, 2);
  // Reported once; the survivor runs on in the next run.
  EXPECT_EQ(failure_report([&] { world.run_for(seconds(10)); }), "");
  EXPECT_EQ(survivor_wakes, 3);
  EXPECT_TRUE(world.alive(survivor));
  EXPECT_EQ(failure_report([&] { world.run_until_idle(); }), "");
  EXPECT_EQ(survivor_wakes, 4);
  EXPECT_FALSE(world.alive(survivor));
  EXPECT_FALSE(world.failure(survivor));
}

// The copy's own call into its line fails, as a fault deep in the program's code would.
TEST(SimWorld, ACopyThatDiesFailsTheRunInsteadOfPassingForEnded) {
  test::OneCopy t;
  t.start();
  t.modem.a().fault = [](std::uint8_t&, std::size_t) {
    throw std::length_error("vector::_M_realloc_insert");
  };
  t.peer.send("R");  // a served send: the copy answers on the line
  std::string report = failure_report([&] { t.world.run_until_idle(seconds(1)); });
  EXPECT_NE(report.find("the copy on " + t.dir.path()), std::string::npos) << report;
  EXPECT_NE(report.find("std::length_error (vector::_M_realloc_insert)"), std::string::npos)
      << report;
  EXPECT_FALSE(t.copy.running());
  EXPECT_EQ(t.copy.exit_code(), -1);
}

}  // namespace

namespace {

// A destructor cannot throw: a death in the run by which a copy's fixture ends it stops the
// process, so the test still fails, with the same report.
TEST(SimWorldDeathTest, ADeathWhileACopyIsEndedStopsTheProcessWithTheReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        test::OneCopy t;
        t.start();
        // It first runs in the run that ends the copy.
        t.world.spawn(
            "the peer", [](World::WakeOn) { return false; },
            [] { throw std::length_error("vector::_M_realloc_insert"); });
      },
      "the peer died of std::length_error \\(vector::_M_realloc_insert\\)");
}

}  // namespace
