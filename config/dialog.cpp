// Configuration dialog: one question after the other, every answer read through the input
// source so that a command file can answer; ESC keeps the present value.
#include "config/dialog.h"

#include <cstring>
#include <string>

#include "core/program.h"

namespace config {

namespace {

constexpr std::uint8_t esc = 0x1B;

constexpr const char* speed_texts[8] = {
    "300/300           ", "600/600           ", "1200/1200         ", "2400/2400         ",
    "4800/4800         ", "9600/9600         ", "1200/75           ", "75/1200           ",
};

constexpr const char* speed_question =
    "\n\rBAUD rates available:\n\r"
    "0 = 300/300        1 = 600/600       2 = 1200/1200     3 = 2400/2400\n\r"
    "4 = 4800/4800      5 = 9600/9600     6 = 1200/75       7 = 75/1200\n\n\r"
    "Select a BAUD rate by pressing a number  0 - 7  or ESC =>";
constexpr const char* data_bits_question =
    "Select DATABITS per character by pressing 7, 8  or ESC =>";
constexpr const char* stop_bits_question =
    "\n\rSelect STOPBITS by pressing 1, 2, 3 (3 = 1.5)   or ESC =>";
constexpr const char* parity_question =
    "\n\rSelect PARITY, press E (EVEN) O (ODD) N (NONE)  or ESC =>";
constexpr const char* timeout_question =
    "\n\rEnter TIMEOUT period in seconds (2-59) ........ or ESC =>";
constexpr const char* autodial_question =
    "\n\n\rAUTODIAL modes available:\n\r"
    "1 = DACOM 2123GT (Computer mode)       2 = DACOM 2123GT (Terminal mode)\n\r"
    "3 = HAYES                              4 = USER DEFINED\n\r\n\r"
    "Select AUTODIAL mode by pressing a number 1 - 4 or ESC =>";
constexpr const char* saved_message =
    "\rTHIS SETUP IS SAVED AS \x22QUORLINK.DAT\x22 IN THE CURRENT DIRECTORY";
constexpr const char* not_saved_message =
    "\r\x07THIS SETUP COULD NOT BE SAVED: \x22QUORLINK.DAT\x22 WAS NOT WRITTEN";

int wait_key(core::Program& p) {
  for (;;) {
    int key = p.input.next_input_key();
    if (key != platform::no_key) return key;
    p.idle_for_keys();
  }
}

// Waits for an answer and shows it (ESC, which keeps the value, is not shown: echoed, it would
// start a console sequence).
int answer(core::Program& p, bool shown) {
  int key = wait_key(p);
  if (shown && key != esc) p.con.put_char(static_cast<std::uint8_t>(key));
  return key;
}

}  // namespace

void show_settings_lines(core::Program& p, std::string_view first_text) {
  const auto& r = p.settings.record;
  p.con.print_message(first_text);
  std::string s;
  if (r.baud_index < 8) s += speed_texts[r.baud_index];
  s += "DATA BITS: ";
  s += r.data_bits == 8 ? "8 PER CHARACTER   " : "7 PER CHARACTER   ";
  s += "STOP BITS: ";
  s += r.stop_bits == 1 ? "1\n\r" : r.stop_bits == 2 ? "2\n\r" : "1.5\n\r";
  s += "PARITY   : ";
  s += r.parity == 'N'   ? "NONE              "
       : r.parity == 'E' ? "EVEN              "
                         : "ODD               ";
  std::string timeout = "TIMEOUT  :    SECONDS        ";
  std::string digits = core::format_two_digits(r.timeout_seconds);
  if (digits[0] == '0') {
    timeout[11] = digits[1];
    timeout[12] = ' ';
  } else {
    timeout[11] = digits[0];
    timeout[12] = digits[1];
  }
  s += timeout;
  s += "AUTODIAL : ";
  switch (r.autodial_mode) {
    case 1:
      s += "DACOM (C)\n\r";
      break;
    case 2:
      s += "DACOM (T)\n\r";
      break;
    case 3:
      s += "HAYES\n\r";
      break;
    default:
      s += "USER\n\r";
      break;
  }
  p.con.write(s);
}

void show_configuration(core::Program& p) {
  p.con.clear_screen();
  show_settings_lines(p, "QUORLINK CONFIGURATION:\n\n\rCurrent configuration:\n\rBAUD RATE: ");
}

void configuration_dialog(core::Program& p) {
  auto& con = p.con;
  auto& r = p.settings.record;
  show_configuration(p);

  con.print_message(speed_question);
  for (;;) {
    int key = wait_key(p);
    if (key == '\n') continue;
    if (key == esc) break;
    con.put_char(static_cast<std::uint8_t>(key));
    if (key >= '0' && key <= '7') {
      r.baud_index = static_cast<std::uint8_t>(key - '0');
      break;
    }
    con.new_line();
    con.ring_bell();
    con.print_message(speed_question);
  }

  for (;;) {
    con.new_line();
    con.print_message(data_bits_question);
    int key = answer(p, true);
    if (key == esc) break;
    if (key == '7' || key == '8') {
      r.data_bits = static_cast<std::uint8_t>(key - '0');
      break;
    }
    con.ring_bell();
    con.new_line();
  }

  for (;;) {
    con.print_message(stop_bits_question);
    int key = answer(p, true);
    if (key == esc) break;
    if (key >= '1' && key <= '3') {
      r.stop_bits = static_cast<std::uint8_t>(key - '0');
      break;
    }
    con.ring_bell();
  }

  for (;;) {
    con.print_message(parity_question);
    int key = answer(p, true);
    if (key == esc) break;
    int upper = key >= 'a' && key <= 'z' ? key - 0x20 : key;
    if (upper == 'E' || upper == 'O' || upper == 'N') {
      r.parity = static_cast<std::uint8_t>(upper);
      break;
    }
    con.ring_bell();
  }

  for (;;) {
    con.print_message(timeout_question);
    core::LineInput in;
    in.capacity = 2;
    std::memset(in.text, 0, sizeof(in.text));
    con.read_line(in);
    if (in.count == 0) break;
    auto first = static_cast<std::uint8_t>(in.text[0]);
    auto second = static_cast<std::uint8_t>(in.text[1]);
    std::uint8_t value;
    if (second >= '0' && second <= '9') {
      value = static_cast<std::uint8_t>((first - '0') * 10 + (second - '0'));
    } else {
      value = static_cast<std::uint8_t>(first - '0');
    }
    if (value >= 2 && value <= 59) {
      r.timeout_seconds = value;
      break;
    }
    con.ring_bell();
  }

  for (;;) {
    con.print_message(autodial_question);
    int key = answer(p, false);
    if (key == esc) break;
    if (key >= '1' && key <= '4') {
      r.autodial_mode = static_cast<std::uint8_t>(key - '0');
      break;
    }
    con.ring_bell();
  }

  con.new_line();
  show_configuration(p);
  con.new_line();
  con.print_message(p.settings.save_settings() ? saved_message : not_saved_message);
}

}  // namespace config
