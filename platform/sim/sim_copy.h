// One copy of the program in the simulated world, with its screen, keyboard, drives and
// printer, on a given line end.
#pragma once

#include <memory>
#include <string>

#include "core/program.h"
#include "platform/sim/null_modem.h"
#include "platform/sim/screen.h"
#include "platform/sim/world.h"

namespace platform::sim {

class MemoryPrinter : public Printer {
 public:
  void print_char(std::uint8_t ch) override { printed.push_back(static_cast<char>(ch)); }
  void flush() override {}
  std::string printed;
};

class SimCopy {
 public:
  SimCopy(World& world, SerialLine& line, const std::string& start_dir, core::Options options = {});
  ~SimCopy();  // ends the program if it still runs; stops the process if it dies doing so

  // Starts the program's thread; it runs when the world runs.
  void start();
  bool running() const { return started_ && world_.alive(id_); }
  int exit_code() const { return exit_code_; }

  World& world() { return world_; }
  ScreenConsole console;
  VirtualClock clock;
  SimWaiter waiter;
  Drives drives;
  MemoryPrinter printer;
  platform::Platform plat;
  core::Program program;

 private:
  World& world_;
  SerialLine& line_;
  std::string start_dir_;
  int id_ = -1;
  bool started_ = false;
  int exit_code_ = -1;
};

}  // namespace platform::sim
