// The autodialler's state and its conversation with the modem: the commands it sends, the
// pause after each, the reply gathered and checked.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "dial/dial.h"

namespace dial {

inline constexpr std::size_t modem_reply_size = 80;
inline constexpr std::uint8_t no_line_mode_change = '<';

struct DialState {
  // The DaCom computer mode's line mode, chosen at its menu and kept for the run.
  std::uint8_t line_mode_char = 'E';
  // What arrived during the last pause, from the first position on; positions past the last
  // arrival keep what an earlier reply left there.
  std::array<std::uint8_t, modem_reply_size> modem_reply{};
  bool dacom_error = false;
};

// Sends text, waits modem_pause, then gathers what arrived (stored and shown); what comes
// after the pause is not waited for.
void send_modem_command(core::Program& p, std::string_view text);
// Compares the reply's first six characters with expected; a difference is reported and sets
// dacom_error.
void check_modem_reply(core::Program& p, std::string_view expected);
// Long enough for a modem's immediate answer: command_length characters leaving at the
// transmit speed, then 100 ms and 20 characters at the receive speed. Waits without spinning.
void modem_pause(core::Program& p, std::size_t command_length);

}  // namespace dial
