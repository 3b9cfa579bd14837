// The printer double: every byte printed, kept in memory.
#pragma once

#include <cstdint>
#include <string>

#include "platform/printer.h"

namespace platform::sim {

class MemoryPrinter : public Printer {
 public:
  void print_char(std::uint8_t ch) override { printed.push_back(static_cast<char>(ch)); }
  void flush() override {}
  std::string printed;
};

}  // namespace platform::sim
