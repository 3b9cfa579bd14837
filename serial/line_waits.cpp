// Line waits with the time-out setting, and the time-out handling.
#include "serial/line_waits.h"

#include "core/program.h"

namespace serial {

int receive_with_timeout(core::Program& p) {
  int ch = p.serial.poll_char();
  if (ch != no_char) return ch;
  ch = p.serial.wait_for_char(p.deadline_in_seconds(p.settings.record.timeout_seconds));
  if (ch == no_char) time_out(p);
  return ch;
}

void await_char(core::Program& p, std::uint8_t wanted) {
  while (receive_with_timeout(p) != wanted) {
  }
}

void time_out(core::Program& p) {
  p.exchange_broken();
  p.con.print_message("\n\x07* TIME-OUT *");
  p.input.report_failure();
  p.reset_transfer_state();
  if (p.terminal.terminal_mode_active) {
    // Terminal mode goes on, its capture with it.
    p.abandon_transfers();
    throw core::BackToTerminal{};
  }
  p.abandon_operations();
  p.enter_command_mode();
}

}  // namespace serial
