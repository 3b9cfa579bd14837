// The autodialler: the conversation with the modem around one number in each autodial mode
// (DaCom 2123GT in computer and terminal mode, Hayes, the user's own sequences), and the U
// command that sets those sequences.
#include "dial/autodial.h"

#include <algorithm>
#include <span>
#include <string>

#include "config/dialog.h"
#include "core/program.h"

namespace dial {

namespace {

constexpr std::uint8_t ctrl_z = 0x1A;
constexpr std::size_t checked_reply_length = 6;
// A reply is gathered up to what the receive ring holds: a modem that never stops talking
// cannot hold the dialler, and the rest is for whoever reads the line next.
constexpr std::size_t longest_gathered_reply = serial::ring_size;
constexpr std::int64_t pause_base_us = 100'000;
constexpr unsigned answer_characters = 20;
constexpr unsigned connect_wait_seconds = 50;
// The characters of a sequence field start after its capacity and count bytes.
constexpr std::size_t sequence_text_offset = 2;
constexpr std::uint8_t longest_sequence = 250;

constexpr const char* line_mode_menu =
    "Press a number on the left to select line mode:\n\n\r"
    "\t1.................Leave in current mode\n\r"
    "\t2.......................300/300 or  V21\n\r"
    "\t3.......................75/1200 or V23C\n\r"
    "\t4.......................1200/75 or V23T\n\r"
    "\t5.................Error correction mode\n\r"
    "\t6.............Auto select on connection\n\n\r"
    "Press a number 1 - 6 =>";
// The line-mode characters of keys 1 to 6.
constexpr std::uint8_t line_modes[] = {no_line_mode_change, 'A', 'B', 'C', 'D', 'E'};
constexpr const char* dacom_error_message = "Error in DaCom autodialler!\n\r";
constexpr const char* connection_error_message = "\nConnection error.";

void show_key_echo(core::Program& p, int key) {
  // ESC and other controls would start or break a console sequence.
  if (key >= 0x20 && key < 0x7F) p.con.put_char(static_cast<std::uint8_t>(key));
}

// Bits of one character on the line as the port is programmed: start, data, parity, stop.
unsigned bits_per_character(const config::SettingsRecord& r) {
  const unsigned data = r.data_bits == 8 ? 8 : 7;
  const unsigned parity = r.parity == 'N' ? 0 : 1;
  const unsigned stop = r.stop_bits == 1 ? 1 : 2;
  return 1 + data + parity + stop;
}

std::int64_t character_time_us(unsigned bits, unsigned bps) {
  return (static_cast<std::int64_t>(bits) * 1'000'000 + bps - 1) / bps;
}

// --- DaCom 2123GT in computer mode -----------------------------------------------------------

void choose_line_mode(core::Program& p) {
  auto& con = p.con;
  con.print_message(line_mode_menu);
  // From the keyboard alone: a command file cannot answer it.
  const int key = con.wait_operator_key();
  if (key == platform::no_key) {
    con.show_no_keyboard(std::string(1, static_cast<char>(p.dial.line_mode_char)));
  } else {
    show_key_echo(p, key);
  }
  con.new_line();
  // Any other key keeps the mode chosen before.
  if (key >= '1' && key <= '6') p.dial.line_mode_char = line_modes[key - '1'];
}

// Resets the modem until it answers as it should or the operator gives up; false then.
bool reset_dacom(core::Program& p) {
  auto& con = p.con;
  for (;;) {
    p.dial.dacom_error = false;
    send_modem_command(p, "&RST\r\n");
    check_modem_reply(p, "&RST\r\n");
    if (!p.dial.dacom_error) return true;
    con.print_message("\nStart again? (y/n) ");
    int key = con.wait_operator_key();
    if (key == platform::no_key) con.show_no_keyboard("n");
    con.new_line();
    if (key != 'y' && key != 'Y') return false;
  }
}

void dacom_computer_start(core::Program& p) {
  p.dial.dacom_error = false;
  choose_line_mode(p);
  // A reset the operator gave up on still lets the number go out; the finish reports it.
  if (!reset_dacom(p)) return;
  send_modem_command(p, "&CLS\r\n");
  check_modem_reply(p, "&CLS\r\n");
  send_modem_command(p, "&DLN");
}

void dacom_computer_finish(core::Program& p) {
  auto& con = p.con;
  std::string line_mode(1, static_cast<char>(p.dial.line_mode_char));
  send_modem_command(p, line_mode + "\r\n");
  check_modem_reply(p, "&ACK\r\n");
  send_modem_command(p, "&CLE\r\n");
  check_modem_reply(p, "&CLE\r\n");
  if (p.dial.dacom_error) {
    con.print_message(connection_error_message);
    return;
  }
  con.print_message("\nNow dialling ... ");
  // Each character of the connect message may take its own 50 seconds; nothing else may come
  // before or between them.
  for (char expected : std::string_view("&CCN")) {
    int ch = p.serial.poll_char();
    if (ch == serial::no_char)
      ch = p.serial.wait_for_char(p.deadline_in_seconds(connect_wait_seconds));
    if (ch != static_cast<std::uint8_t>(expected)) {
      con.print_message(connection_error_message);
      return;
    }
  }
  con.print_message("\nLine connected.\n\r");
}

// --- DaCom 2123GT in terminal mode, and Hayes ----------------------------------------------------

void nothing(core::Program&) {}

void dacom_terminal_finish(core::Program& p) {
  p.serial.send_char('\r');
}

void hayes_start(core::Program& p) {
  send_modem_command(p, "AT D");
}

void hayes_finish(core::Program& p) {
  send_modem_command(p, "\r");
}

// --- The user's own sequences ------------------------------------------------------------------

std::span<const std::uint8_t> sequence_text(const config::SequenceField& field) {
  return std::span<const std::uint8_t>(field).subspan(sequence_text_offset);
}

// A key of the sequence goes to the modem; an answer already there is shown.
void send_key(core::Program& p, int key) {
  p.serial.send_char(static_cast<std::uint8_t>(key));
  const int ch = p.serial.poll_char();
  if (ch != serial::no_char) p.con.put_char(static_cast<std::uint8_t>(ch));
}

// Sends the sequence's keys until the input source has none ready or the sequence has ended.
void play_keys(core::Program& p) {
  for (;;) {
    const int key = p.input.next_input_key();
    if (key == platform::no_key) return;
    send_key(p, key);
    if (!p.input.sequence_playing()) return;
  }
}

void user_start(core::Program& p) {
  p.input.play_sequence(sequence_text(p.settings.record.autodial_start_sequence), true);
  play_keys(p);
}

void user_finish(core::Program& p) {
  // What is left of the start sequence (after a wait it holds) is dropped here.
  p.input.play_sequence(sequence_text(p.settings.record.autodial_finish_sequence), false);
  const int key = p.input.next_input_key();
  if (key == platform::no_key) {
    p.input.end_sequence();
    return;
  }
  send_key(p, key);
  if (!p.input.sequence_playing()) {
    p.input.end_sequence();
    return;
  }
  play_keys(p);
}

struct AutodialMode {
  void (*start)(core::Program&);
  void (*finish)(core::Program&);
};
// By autodial_mode, from 1.
constexpr AutodialMode autodial_modes[] = {
    {dacom_computer_start, dacom_computer_finish},
    {nothing, dacom_terminal_finish},
    {hayes_start, hayes_finish},
    {user_start, user_finish},
};

const AutodialMode* configured_mode(const core::Program& p) {
  const unsigned mode = p.settings.record.autodial_mode;
  if (mode < 1 || mode > std::size(autodial_modes)) return nullptr;
  return &autodial_modes[mode - 1];
}

// --- U ---------------------------------------------------------------------------------------

void show_sequence(core::Program& p, const config::SequenceField& field) {
  for (std::uint8_t c : sequence_text(field)) {
    if (c == ctrl_z) break;
    p.con.put_char(c);
  }
  p.con.new_line();
}

void enter_sequence(core::Program& p, config::SequenceField& field) {
  core::LineInput in;
  in.capacity = longest_sequence;
  p.con.read_line(in);
  p.con.new_line();
  // RET at once or ESC at any point keeps the sequence as it was.
  if (in.count == 0) return;
  field[1] = in.count;
  std::copy_n(in.text, in.count, field.begin() + sequence_text_offset);
  field[sequence_text_offset + in.count] = ctrl_z;
}

}  // namespace

void modem_pause(core::Program& p, std::size_t command_length) {
  const auto& r = p.settings.record;
  const serial::SpeedPair speeds = p.serial.speeds_in_force();
  const unsigned bits = bits_per_character(r);
  const std::int64_t us =
      static_cast<std::int64_t>(command_length) * character_time_us(bits, speeds.tx_bps) +
      pause_base_us + answer_characters * character_time_us(bits, speeds.rx_bps);
  // pause_counts flushes what was sent and sleeps; one count is 3.3 microseconds.
  p.pause_counts(static_cast<std::uint32_t>((us * 10 + 32) / 33));
}

void send_modem_command(core::Program& p, std::string_view text) {
  for (char c : text) p.serial.send_char(static_cast<std::uint8_t>(c));
  modem_pause(p, text.size());
  auto& reply = p.dial.modem_reply;
  for (std::size_t n = 0; n < longest_gathered_reply; ++n) {
    const int ch = p.serial.poll_char();
    if (ch == serial::no_char) break;
    // Past the reply's 80 characters a character is still shown, never stored.
    if (n < reply.size()) reply[n] = static_cast<std::uint8_t>(ch);
    p.con.put_char(static_cast<std::uint8_t>(ch));
  }
}

void check_modem_reply(core::Program& p, std::string_view expected) {
  const auto& reply = p.dial.modem_reply;
  const std::size_t n = std::min(expected.size(), checked_reply_length);
  if (std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(n), reply.begin(),
                 [](char e, std::uint8_t r) { return static_cast<std::uint8_t>(e) == r; })) {
    return;
  }
  p.con.print_message(dacom_error_message);
  p.dial.dacom_error = true;
}

void dial_start(core::Program& p) {
  if (const AutodialMode* mode = configured_mode(p)) mode->start(p);
}

void dial_finish(core::Program& p) {
  if (const AutodialMode* mode = configured_mode(p)) mode->finish(p);
}

void define_user_sequences(core::Program& p) {
  auto& con = p.con;
  auto& r = p.settings.record;
  r.autodial_start_sequence[0] = longest_sequence;
  r.autodial_finish_sequence[0] = longest_sequence;
  con.print_message("Present autodial starter sequence is :");
  show_sequence(p, r.autodial_start_sequence);
  con.print_message("Enter new autodial starter sequence (or RET) => ");
  enter_sequence(p, r.autodial_start_sequence);
  con.print_message("Present autodial finish sequence is :");
  show_sequence(p, r.autodial_finish_sequence);
  con.print_message("Enter new autodial finish sequence (or RET) => ");
  enter_sequence(p, r.autodial_finish_sequence);
  if (!p.settings.save_settings()) con.print_message(config::not_saved_message);
}

}  // namespace dial
