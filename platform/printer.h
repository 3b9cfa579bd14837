// The printer: bytes go out in order and none is lost.
#pragma once

#include <cstdint>

namespace platform {

class Printer {
 public:
  virtual ~Printer() = default;
  virtual void print_char(std::uint8_t ch) = 0;
  virtual void flush() = 0;
};

}  // namespace platform
