// Two copies in the simulated world joined by a line of a given rate and one-way delay, as the
// line simulator joins two processes: each way its bytes leave one after another at the rate
// and arrive the delay later, and the line takes in whatever a copy writes (so a copy's own
// queue stays empty and its window alone decides what is on its way). Every byte each way is
// recorded with the virtual time it arrived; a test may change or lose one on the way.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/sim_copy.h"
#include "tests/support.h"

namespace test {

class TimedCopies {
 public:
  // A byte on its way: what a test's fault sees (index: its place in that way's stream).
  using Fault = std::function<void(std::uint8_t& byte, std::size_t index, bool& lost)>;

  TimedCopies(double bytes_per_second, std::int64_t delay_us, core::Options options = {})
      : byte_us_(1e6 / bytes_per_second), delay_us_(delay_us) {
    using World = platform::sim::World;
    relay_ = world.spawn(
        "the timed line",
        [this](World::WakeOn on) {
          return stop_ ||
                 (on == World::WakeOn::line && (near.b().data_ready() || far.a().data_ready()));
        },
        [this] { relay(); });
    a = std::make_unique<harness::SimCopy>(world, near.a(), dir_a.path(), options);
    b = std::make_unique<harness::SimCopy>(world, far.b(), dir_b.path(), options);
    a->start();
    b->start();
    world.run_until_idle();
  }
  ~TimedCopies() {
    stop_ = true;
    world.run_for(0);
  }

  // What crossed each way (a to b, b to a), in order, and when each byte arrived.
  struct Way {
    std::string bytes;
    std::vector<std::int64_t> arrived_us;
    Fault fault;
    // Internal: bytes on the line, and when the last one leaves.
    struct OnLine {
      std::int64_t due_us;
      std::uint8_t byte;
    };
    std::deque<OnLine> on_line;
    double free_at_us = 0;
    std::size_t entered = 0;
  };
  Way a_to_b, b_to_a;

  test::TempDir dir_a;
  test::TempDir dir_b;
  platform::sim::World world;
  platform::sim::NullModem near;
  platform::sim::NullModem far;
  std::unique_ptr<harness::SimCopy> a;
  std::unique_ptr<harness::SimCopy> b;

 private:
  // Bytes are handed over in batches at most this often: a slow line's bytes need no wake each.
  static constexpr std::int64_t tick_us = 2'000;

  void take(platform::sim::SimLine& from, Way& way) {
    std::uint8_t buffer[4096];
    for (std::size_t n; (n = from.read(buffer, sizeof buffer)) > 0;) {
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t byte = buffer[i];
        bool lost = false;
        if (way.fault) way.fault(byte, way.entered, lost);
        ++way.entered;
        way.free_at_us = std::max(way.free_at_us, double(world.now_us())) + byte_us_;
        if (!lost) {
          way.on_line.push_back({static_cast<std::int64_t>(way.free_at_us) + delay_us_, byte});
        }
      }
    }
  }
  void deliver(Way& way, platform::sim::SimLine& to) {
    std::vector<std::uint8_t> out;
    while (!way.on_line.empty() && way.on_line.front().due_us <= world.now_us()) {
      out.push_back(way.on_line.front().byte);
      way.bytes.push_back(static_cast<char>(way.on_line.front().byte));
      way.arrived_us.push_back(world.now_us());
      way.on_line.pop_front();
    }
    if (!out.empty()) to.write(out.data(), out.size());
  }
  void relay() {
    using World = platform::sim::World;
    while (!stop_) {
      take(near.b(), a_to_b);
      take(far.a(), b_to_a);
      deliver(a_to_b, far.a());
      deliver(b_to_a, near.b());
      std::int64_t next = platform::wait_forever;
      for (const Way* w : {&a_to_b, &b_to_a}) {
        if (w->on_line.empty()) continue;
        const std::int64_t due = std::max(w->on_line.front().due_us, world.now_us() + tick_us);
        next = next == platform::wait_forever ? due : std::min(next, due);
      }
      world.wait(relay_, next, World::WakeOn::line);
    }
  }

  double byte_us_;
  std::int64_t delay_us_;
  bool stop_ = false;
  int relay_ = -1;
};

}  // namespace test
