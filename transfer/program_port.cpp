// The Port over the program: its serial port and line, its idle waits (so that break and end
// requests are served while a session waits, and the machine is given back), and its keyboard.
#include "transfer/program_port.h"

#include <algorithm>

#include "core/program.h"

namespace transfer {

namespace {

// The line tells of no moment its queue empties: waits for room look again this often.
constexpr std::int64_t room_look_us = 5'000;

}  // namespace

bool cancel_key(int key, int& run) {
  if (key == esc_key) return true;
  if (key != ctrl_x_key) {
    run = 0;
    return false;
  }
  return ++run >= ctrl_x_cancel;
}

void ProgramPort::send(const std::uint8_t* data, std::size_t count) {
  p_.serial.send_bytes(data, count);
}

std::size_t ProgramPort::receive(std::uint8_t* buffer, std::size_t max, std::int64_t deadline_us) {
  for (;;) {
    const std::size_t n = p_.serial.poll_bytes(buffer, max);
    if (n > 0) return n;
    if (cancel_requested()) return 0;
    if (p_.plat.clock.monotonic_us() >= deadline_us) return 0;
    p_.wake_by(deadline_us);
    p_.idle();
  }
}

std::int64_t ProgramPort::now_us() {
  return p_.plat.clock.monotonic_us();
}

unsigned ProgramPort::bits_per_second() {
  // A pseudo-terminal or a network takes what it is given at once, whatever the settings say.
  if (!p_.options.line_is_device) return 0;
  return p_.serial.speeds_in_force().tx_bps;
}

std::size_t ProgramPort::output_queued() {
  p_.plat.line.flush();
  return p_.plat.line.output_queued();
}

void ProgramPort::wait_for_room(std::size_t below, std::int64_t deadline_us) {
  while (output_queued() >= below && !cancel_requested()) {
    const std::int64_t now = p_.plat.clock.monotonic_us();
    if (now >= deadline_us) return;
    p_.wake_by(std::min(deadline_us, now + room_look_us));
    p_.idle_for_keys();
  }
}

void ProgramPort::discard_output() {
  p_.serial.drop_output();
}

bool ProgramPort::cancel_requested() {
  if (cancelled_) return true;
  for (;;) {
    const int key = p_.con.poll_keyboard();
    if (key == platform::no_key) return false;
    if (cancel_key(key, ctrl_x_run_)) {
      cancelled_ = true;
      return true;
    }
  }
}

}  // namespace transfer
