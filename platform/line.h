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

  // Queues bytes for the line and never waits: what the line does not take at once stays
  // queued, in order, until it does (or the line fails). Never discards while the program runs.
  virtual void write(const std::uint8_t* data, std::size_t count) = 0;
  // Writes out as much of the queue as the line takes now; never waits.
  virtual void flush() = 0;
  // Waits until what was written has left the line (before a speed change), as long as the
  // line keeps taking it: it gives up, leaving the rest queued, when the line takes nothing
  // for a while or a break or end request comes.
  virtual void drain() = 0;
  // Bytes written that the line has not taken yet (they wait in the queue).
  virtual std::size_t output_queued() = 0;
  // How many bytes the line has taken from the queue since it was opened: output that moves
  // shows in it.
  virtual std::uint64_t output_taken() = 0;
  // True while bytes written may still be on their way: queued here, or held by the system
  // where the line can tell (a pseudo-terminal's reader has not read them yet, a device has
  // not sent them yet). Asked at the end of the program, in a loop with short pauses.
  virtual bool output_in_flight() = 0;
  // Throws away what is still queued, and what the system still holds unsent where it can (a
  // device's driver, a pseudo-terminal's other side): the end of the program and an abandoned
  // transfer give up on it.
  virtual void discard_output() = 0;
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
  // What the operator must be warned of at start-up while requests are served (a listener
  // open to other machines); empty when there is nothing.
  virtual std::string warning() { return {}; }
  // Throws away what has arrived and is unread (a line opened on what an earlier user left).
  virtual void discard_input() {}
};

}  // namespace platform
