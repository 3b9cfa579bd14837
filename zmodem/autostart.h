// Spots the start of a ZMODEM transfer in what the host sends the terminal: the hex ZRQINIT
// of a sender (sz) or the hex ZRINIT of a receiver (rz), checked to the last digit of its
// CRC, so that text that only looks like one starts nothing.
#pragma once

#include <array>
#include <cstdint>

namespace zmodem {

class AutoStart {
 public:
  enum class Seen : std::uint8_t {
    nothing,
    sender,    // ZRQINIT: the host starts sending
    receiver,  // ZRINIT: the host waits to receive
  };
  // Each byte from the host, in order; says so at the header's last digit.
  Seen feed(std::uint8_t byte);
  void reset();

 private:
  std::uint8_t state_ = 0;  // ZPADs so far (up to 2), then ZDLE, 'B', then the digits
  std::uint8_t digits_ = 0;
  std::array<std::uint8_t, 7> bytes_{};
};

}  // namespace zmodem
