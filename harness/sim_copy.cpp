// A copy of the program in the simulated world.
#include "harness/sim_copy.h"

#include <cstdio>
#include <cstdlib>

namespace harness {

SimCopy::SimCopy(platform::sim::World& world, platform::SerialLine& line,
                 const std::string& start_dir, core::Options options)
    : clock(world),
      waiter(world),
      drives(start_dir),
      plat{console, line, clock, waiter, drives, printer},
      program(plat, std::move(options)),
      world_(world),
      line_(line),
      start_dir_(start_dir) {
  console.use_clock(clock);
  waiter.bound_by([this] { return console.escape_deadline_us(); });
}

SimCopy::~SimCopy() {
  if (!started_) return;
  console.request_termination();
  try {
    while (world_.alive(id_)) world_.run_until_idle();
  } catch (const std::exception& e) {
    // A destructor may not throw, yet a copy that dies while it ends must not pass for one
    // that ended: the test process stops here, which fails the test that was running.
    std::fprintf(stderr, "%s\n", e.what());
    std::abort();
  }
}

void SimCopy::start() {
  started_ = true;
  id_ = world_.spawn(
      "the copy on " + start_dir_,
      [this](platform::sim::World::WakeOn on) {
        using WakeOn = platform::sim::World::WakeOn;
        switch (on) {
          case WakeOn::keys:
            return console.key_ready();
          case WakeOn::keys_or_line:
            return console.key_ready() || line_.data_ready();
          case WakeOn::requests:
            return console.request_pending();
          case WakeOn::line:
            return console.request_pending() || line_.data_ready();
          case WakeOn::nothing:
            break;
        }
        return false;
      },
      [this] { exit_code_ = program.run(); });
  waiter.set_id(id_);
}

}  // namespace harness
