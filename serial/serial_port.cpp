// Serial port driver on the platform's line.
#include "serial/serial_port.h"

#include <algorithm>

#include "core/program.h"

namespace serial {

namespace {

constexpr SpeedPair speed_table[8] = {
    {300, 300},   {600, 600},   {1200, 1200}, {2400, 2400},
    {4800, 4800}, {9600, 9600}, {1200, 75},   {75, 1200},
};

// Recovery pause after reprogramming, and the waits around a character at the split speeds,
// in the program's old busy-wait counts.
constexpr std::uint32_t split_switch_counts = 1400;
constexpr std::uint32_t after_fast_char_counts = 3000;

std::uint32_t after_slow_char_counts(std::uint8_t machine_model) {
  switch (machine_model) {
    case 3:
      return 43000;
    case 4:
      return 35000;
    default:
      return 34000;
  }
}

}  // namespace

SpeedPair speeds_for(std::uint8_t baud_index) {
  // Loaded settings are not validated; an index past the table runs the line at 9600.
  if (baud_index >= 8) return speed_table[5];
  return speed_table[baud_index];
}

platform::LineSettings line_settings_for(std::uint8_t baud_index, std::uint8_t data_bits,
                                         std::uint8_t stop_bits, std::uint8_t parity) {
  platform::LineSettings s;
  SpeedPair sp = speeds_for(baud_index);
  s.rx_bps = sp.rx_bps;
  s.tx_bps = sp.tx_bps;
  s.data_bits = data_bits == 8 ? 8 : 7;
  if (parity == 'N') {
    s.parity = platform::Parity::none;
  } else if (parity == 'O') {
    s.parity = platform::Parity::odd;
  } else {
    s.parity = platform::Parity::even;
  }
  s.stop_bits = stop_bits == 1   ? platform::StopBits::one
                : stop_bits == 2 ? platform::StopBits::two
                                 : platform::StopBits::one_and_half;
  return s;
}

void SerialPort::program_channel(std::uint8_t baud_index) {
  const auto& rec = p_.settings.record;
  platform::LineSettings s =
      line_settings_for(baud_index, rec.data_bits, rec.stop_bits, rec.parity);
  if (speed_option_bps != 0) s.rx_bps = s.tx_bps = speed_option_bps;
  // A line with one bit clock runs at the index's receive speed; send_char switches it to
  // the transmit speed around every character.
  if (!line_splits_) s.tx_bps = s.rx_bps;
  p_.plat.line.configure(s);
  p_.plat.line.set_dtr(true);
}

void SerialPort::program_port() {
  std::uint8_t index = p_.settings.record.baud_index;
  line_splits_ = true;
  program_channel(index);
  if (split_speeds()) {
    line_splits_ = p_.plat.line.split_speed_supported();
    if (!line_splits_) program_channel(index);
  }
  machine_model = 3;
}

SpeedPair SerialPort::speeds_in_force() const {
  if (speed_option_bps != 0) return {speed_option_bps, speed_option_bps};
  return speeds_for(p_.settings.record.baud_index);
}

bool SerialPort::split_speeds() const {
  const std::uint8_t index = p_.settings.record.baud_index;
  return speed_option_bps == 0 && (index == 6 || index == 7);
}

void SerialPort::send_char(std::uint8_t ch) {
  if (line_offline) {
    loopback_char = ch;
    return;
  }
  auto& rec = p_.settings.record;
  const std::uint8_t own = rec.baud_index;
  const bool switching = split_speeds() && !line_splits_;
  if (switching) {
    p_.plat.line.drain();
    // 6 transmits at 75, which is the receive speed of 7: the other index's receive speed is
    // this index's transmit speed.
    rec.baud_index = own == 6 ? 7 : 6;
    p_.pause_counts(split_switch_counts);
    program_channel(rec.baud_index);
    p_.pause_counts(split_switch_counts);
  }
  p_.plat.line.write(&ch, 1);
  if (switching) {
    p_.plat.line.drain();
    rec.baud_index = own;
    p_.pause_counts(own == 7 ? after_fast_char_counts : after_slow_char_counts(machine_model));
    program_channel(own);
  }
}

void SerialPort::send_bytes(const std::uint8_t* data, std::size_t count) {
  const std::uint8_t own = p_.settings.record.baud_index;
  if (line_offline || ((own == 6 || own == 7) && !line_splits_)) {
    for (std::size_t i = 0; i < count; ++i) send_char(data[i]);
    return;
  }
  p_.plat.line.write(data, count);
}

void SerialPort::fill_ring() {
  // Take from the line only what the ring has room for: the rest waits in the system.
  std::size_t room = ring_size - 1 - ring_count();
  while (room > 0) {
    std::size_t chunk = std::min<std::size_t>(room, ring_size - ring_head);
    std::size_t got = p_.plat.line.read(ring.data() + ring_head, chunk);
    if (got == 0) break;
    ring_head = static_cast<std::uint16_t>((ring_head + got) % ring_size);
    room -= got;
    if (got < chunk) break;
  }
}

int SerialPort::poll_char() {
  if (line_offline) {
    if (loopback_char == 0) return no_char;
    int ch = loopback_char;
    loopback_char = 0;
    return ch;
  }
  if (ring_tail == ring_head && receiving_) {
    fill_ring();
    // Nothing came: what was sent goes out now, while the program waits for the answer.
    if (ring_tail == ring_head) p_.plat.line.flush();
  }
  if (ring_tail == ring_head) return no_char;
  int ch = ring[ring_tail];
  ring_tail = static_cast<std::uint16_t>((ring_tail + 1) % ring_size);
  ++received_;
  return ch;
}

std::size_t SerialPort::poll_bytes(std::uint8_t* buffer, std::size_t max) {
  if (line_offline || ring_tail != ring_head || !receiving_) {
    std::size_t n = 0;
    for (int ch; n < max && (ch = poll_char()) != no_char;)
      buffer[n++] = static_cast<std::uint8_t>(ch);
    return n;
  }
  const std::size_t got = max > 0 ? p_.plat.line.read(buffer, max) : 0;
  // Nothing came: what was sent goes out now, while the program waits for the answer.
  if (got == 0) p_.plat.line.flush();
  received_ += got;
  return got;
}

int SerialPort::wait_for_char(std::int64_t deadline_us) {
  for (;;) {
    if (p_.plat.clock.monotonic_us() >= deadline_us) return no_char;
    // The line was just found empty: wait until a character comes or the deadline. Keys
    // typed meanwhile are for whoever reads keys after this wait.
    p_.wake_by(deadline_us);
    p_.idle_for_line();
    int ch = poll_char();
    if (ch != no_char) return ch;
  }
}

bool SerialPort::output_stall_found(std::int64_t now_us) {
  auto& line = p_.plat.line;
  const std::size_t queued = line.output_queued();
  const std::uint64_t taken = line.output_taken();
  if (!output_stalled()) stall_reported_ = false;
  if (queued == 0) {
    // All gone, or thrown away with a line that closed: any stall is over.
    waiting_since_us_ = -1;
    stall_reported_ = false;
    return false;
  }
  if (waiting_since_us_ < 0 || taken != taken_then_) {
    waiting_since_us_ = now_us;
    taken_then_ = taken;
    return false;
  }
  if (stall_reported_ || now_us - waiting_since_us_ < stall_report_us) return false;
  stall_reported_ = true;
  backlog_end_ = taken + queued;
  return true;
}

bool SerialPort::output_stalled() const {
  auto& line = p_.plat.line;
  return stall_reported_ && line.output_queued() > 0 && line.output_taken() < backlog_end_;
}

std::int64_t SerialPort::output_watch_deadline() const {
  if (waiting_since_us_ < 0 || stall_reported_) return platform::wait_forever;
  return waiting_since_us_ + stall_report_us;
}

std::size_t SerialPort::drain_received() {
  std::size_t dropped = ring_count();
  empty_ring();
  if (line_offline) {
    dropped += loopback_char != 0 ? 1 : 0;
    loopback_char = 0;
    return dropped;
  }
  if (!receiving_) return dropped;
  // One look's worth: what a flood brings meanwhile is the next look's.
  constexpr std::size_t look_limit = 256 * 1024;
  std::uint8_t sink[4096];
  for (std::size_t looked = 0; looked < look_limit;) {
    const std::size_t got = p_.plat.line.read(sink, sizeof sink);
    if (got == 0) break;
    dropped += got;
    looked += got;
  }
  return dropped;
}

void SerialPort::drop_output() {
  p_.plat.line.discard_output();
}

std::uint64_t SerialPort::traffic() const {
  return received_ + p_.plat.line.output_taken() + p_.plat.line.output_queued();
}

std::int64_t SerialPort::quiet_guard_us() const {
  const unsigned bps = std::max(1u, speeds_in_force().rx_bps);
  return 4 * 10 * 1'000'000LL / bps + 30'000;
}

void SerialPort::pause_sender() {
  send_at_once(xoff);
  xon_owed = true;
}

void SerialPort::send_at_once(std::uint8_t ch) {
  send_char(ch);
  p_.plat.line.flush();
}

void SerialPort::pay_owed_xon() {
  if (!xon_owed || ring_count() != 0) return;
  if (takes_from_line() && p_.plat.line.data_ready()) return;
  xon_owed = false;
  send_at_once(xon);
}

void SerialPort::go_online() {
  line_offline = false;
  program_port();
  hook_serial_interrupt();
}

void SerialPort::go_offline() {
  line_offline = true;
  unhook_serial_interrupt();
  p_.plat.line.flush();
  p_.plat.line.set_dtr(false);
}

}  // namespace serial
