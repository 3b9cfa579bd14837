// A copy of the program in the simulated world.
#include "platform/sim/sim_copy.h"

namespace platform::sim {

// Wires one program to its simulated console, clock and line, and runs it as a participant of the
// world, ended at destruction if started.
SimCopy::SimCopy(World& world, SerialLine& line, const std::string& start_dir,
                 core::Options options)
    : clock(world),
      waiter(world),
      drives(start_dir),
      plat{console, line, clock, waiter, drives, printer},
      program(plat, std::move(options)),
      world_(world),
      line_(line) {
  console.use_clock(clock);
  waiter.bound_by([this] { return console.escape_deadline_us(); });
}

SimCopy::~SimCopy() {
  if (!started_) return;
  console.request_termination();
  while (world_.alive(id_)) world_.run_until_idle();
}

void SimCopy::start() {
  started_ = true;
  id_ = world_.spawn(
      [this](bool line_too) { return console.key_ready() || (line_too && line_.data_ready()); },
      [this] { exit_code_ = program.run(); });
  // The thread stays parked until the world runs, so the id is set before the program's first
  // wait.
  waiter.set_id(id_);
}

}  // namespace platform::sim
