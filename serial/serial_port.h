// The serial port driver: programs the line from the settings, sends characters (switching
// speeds around each one at the split speeds when the line cannot split them itself), and
// hands out received characters from the 1024-character receive ring (many at once straight
// from the line while the ring is empty).
#pragma once

#include <array>
#include <cstdint>

#include "platform/line.h"

namespace core {
class Program;
}

namespace serial {

inline constexpr int no_char = -1;
inline constexpr std::uint8_t xon = 0x11;
inline constexpr std::uint8_t xoff = 0x13;
inline constexpr std::size_t ring_size = 1024;
// Output that waits this long without the line taking any of it is reported as a stalled
// line: far longer than any line that works keeps its reader waiting (a full system buffer
// at 75 bit/s still takes a character every 133 ms), short enough for the operator to learn
// why nothing happens.
inline constexpr std::int64_t stall_report_us = 2'000'000;

// Receive and transmit speeds of each baud index.
struct SpeedPair {
  unsigned rx_bps;
  unsigned tx_bps;
};
SpeedPair speeds_for(std::uint8_t baud_index);

// The line settings the port is programmed with for the given settings fields: O gives odd
// parity, N none and any other letter even; 1 stop bit, 2 stop bits, anything else 1.5; data
// bits other than 8 give 7-bit characters. At the split speeds the line receives and sends at
// the two speeds of the index.
platform::LineSettings line_settings_for(std::uint8_t baud_index, std::uint8_t data_bits,
                                         std::uint8_t stop_bits, std::uint8_t parity);

class SerialPort {
 public:
  explicit SerialPort(core::Program& program) : p_(program) {}

  void program_port();
  // A speed given at start-up, in bits a second both ways, that the port runs at instead of
  // baud_index's until a speed is chosen in the settings (the configuration dialog, a command
  // file's B); 0 for none. The settings file never holds it.
  unsigned speed_option_bps = 0;
  void speed_chosen() { speed_option_bps = 0; }
  // The speeds the port runs at.
  SpeedPair speeds_in_force() const;
  // Whether it runs at one of the split speeds of the settings.
  bool split_speeds() const;
  void send_char(std::uint8_t ch);
  // Many characters at once (the extended link's frames): one write, unless the speed is
  // switched around each character.
  void send_bytes(const std::uint8_t* data, std::size_t count);
  int poll_char();  // a character 0..255, or no_char
  // As poll_char, many at once (the extended link's frames): up to max characters, those in
  // the ring first and then straight from the line; 0 when none are waiting.
  std::size_t poll_bytes(std::uint8_t* buffer, std::size_t max);
  // After a poll_char that found nothing: the next character, waiting for it (idle, without
  // spinning) until the monotonic time deadline_us; no_char once the deadline has come with
  // nothing received. (A character that is there already is taken by poll_char, which costs
  // no look at the clock.)
  int wait_for_char(std::int64_t deadline_us);
  // Throws away the characters received so far: those in the ring and what the line holds now,
  // as much as one look takes (a line that never pauses does not hold the caller). Returns how
  // many were thrown away.
  std::size_t drain_received();
  // An abandoned exchange: what waits to be sent, here and in the system, is thrown away, so
  // that the other side stops receiving at once.
  void drop_output();
  // How long the line must be silent around a character for it to stand alone: four
  // characters' time at the receive speed, and 30 ms for the system's own delays.
  std::int64_t quiet_guard_us() const;
  // Characters that crossed the line either way so far (taken in, and written out): a change
  // tells that an operation used the line.
  std::uint64_t traffic() const;
  // XON/XOFF pacing of the sender: XOFF now, and the XON owed until pay_owed_xon finds
  // nothing received waiting.
  void pause_sender();
  // Sends a pacing character ahead of whatever waits: it goes to the line at once instead of
  // waiting for the next idle moment, which a host that keeps sending never leaves us.
  void send_at_once(std::uint8_t ch);
  void pay_owed_xon();
  bool xon_owed = false;
  void go_online();
  void go_offline();
  // The serial channel the port uses (0 = A, 1 = B); programmed at the next program_port.
  void select_channel(std::uint8_t channel) { serial_channel = channel; }
  void hook_serial_interrupt() { receiving_ = true; }
  void unhook_serial_interrupt() { receiving_ = false; }
  // True while poll_char takes what arrives on the line (online, interrupt hooked).
  bool takes_from_line() const { return receiving_ && !line_offline; }
  void empty_ring() { ring_head = ring_tail = 0; }
  // Characters waiting in the ring (for the idle wait: none waiting means the line is asked).
  std::size_t ring_count() const { return (ring_head + ring_size - ring_tail) % ring_size; }

  // The watch on output the line does not take, looked at before each idle wait: true once
  // when output has waited for stall_report_us without the line taking any of it (the
  // operator is told). The stall lasts until all that waited then has gone.
  bool output_stall_found(std::int64_t now_us);
  // When the watch wants to look again (wait_forever: not before output waits).
  std::int64_t output_watch_deadline() const;
  // True while a stall that was reported lasts.
  bool output_stalled() const;

  std::array<std::uint8_t, ring_size> ring{};
  std::uint16_t ring_head = 0;
  std::uint16_t ring_tail = 0;
  bool line_offline = false;
  std::uint8_t loopback_char = 0;
  std::uint8_t serial_channel = 0;
  std::uint8_t machine_model = 0;

 private:
  void program_channel(std::uint8_t baud_index);
  void fill_ring();
  core::Program& p_;
  bool receiving_ = false;
  bool line_splits_ = true;
  std::uint64_t received_ = 0;
  // The stall watch: since when output has waited without moving, what the line had taken
  // then, whether the stall was reported, and what the line will have taken once all that
  // waited at the report has gone.
  std::int64_t waiting_since_us_ = -1;
  std::uint64_t taken_then_ = 0;
  bool stall_reported_ = false;
  std::uint64_t backlog_end_ = 0;
};

}  // namespace serial
