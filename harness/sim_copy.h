// One copy of the program in the simulated world, with its screen, keyboard, drives and
// printer, on a given line end: what tests, fuzzers and benchmarks run.
#pragma once

#include <memory>
#include <string>

#include "core/program.h"
#include "platform/sim/memory_printer.h"
#include "platform/sim/null_modem.h"
#include "platform/sim/screen.h"
#include "platform/sim/world.h"

namespace harness {

class SimCopy {
 public:
  SimCopy(platform::sim::World& world, platform::SerialLine& line, const std::string& start_dir,
          core::Options options = {});
  ~SimCopy();  // ends the program if it still runs; stops the process if it dies doing so

  // Starts the program's thread; it runs when the world runs.
  void start();
  bool running() const { return started_ && world_.alive(id_); }
  int exit_code() const { return exit_code_; }

  platform::sim::World& world() { return world_; }
  platform::sim::ScreenConsole console;
  platform::sim::VirtualClock clock;
  platform::sim::SimWaiter waiter;
  platform::Drives drives;
  platform::sim::MemoryPrinter printer;
  platform::Platform plat;
  core::Program program;

 private:
  platform::sim::World& world_;
  platform::SerialLine& line_;
  std::string start_dir_;
  int id_ = -1;
  bool started_ = false;
  int exit_code_ = -1;
};

}  // namespace harness
