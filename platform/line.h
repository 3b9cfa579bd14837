// The serial line as the program sees it: a byte pipe with line settings and DTR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class Parity : std::uint8_t { none, odd, even };
enum class StopBits : std::uint8_t { one, one_and_half, two };

struct LineSettings {
  unsigned rx_bps = 9600;
  unsigned tx_bps = 9600;
  unsigned data_bits = 8;  // 7 or 8
  Parity parity = Parity::none;
  StopBits stop_bits = StopBits::one;
  bool operator==(const LineSettings&) const = default;
};

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // Programs speeds and framing; never enables any flow control of the system's own.
  virtual void configure(const LineSettings& settings) = 0;
  // Whether the last configure() could give different receive and transmit speeds.
  virtual bool split_speed_supported() = 0;
  // Raises or drops DTR (RTS with it). On a network line dropping closes the connection and
  // raising opens it again.
  virtual void set_dtr(bool on) = 0;

  // Queues bytes for the line; they are written when flush() is called, or at once when the
  // queue grows large. Never discards.
  virtual void write(const std::uint8_t* data, std::size_t count) = 0;
  // Writes out whatever is queued, waiting for the line as long as needed.
  virtual void flush() = 0;
  // Waits until what was written has left the line (before a speed change).
  virtual void drain() = 0;
  // Reads up to max received bytes without waiting; 0 when none are waiting. Bytes not read
  // stay with the system, so nothing is lost while the caller has no room.
  virtual std::size_t read(std::uint8_t* buffer, std::size_t max) = 0;
  // True when read() would return at least one byte.
  virtual bool data_ready() = 0;

  // A one-time report of an event the operator should see (the line closed, a connection came
  // in); empty when there is none.
  virtual std::string take_event() = 0;
  // What to tell the operator about the line at start-up (the path of a new pseudo-terminal);
  // may be empty.
  virtual std::string description() = 0;
};

}  // namespace platform
