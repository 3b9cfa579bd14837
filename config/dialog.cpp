// Configuration dialog: one question after the other, every answer read through the input
// source so that a command file can answer; ESC keeps the present value.
#include "config/dialog.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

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

int wait_key(core::Program& p) {
  for (;;) {
    int key = p.input.next_input_key();
    if (key != platform::no_key) return key;
    p.idle_for_keys();
  }
}

// What a key that is not an answer gets before its question is asked again.
enum class Refusal { bell, new_line_then_bell, bell_then_new_line };

// A question answered with one key; ESC keeps the present value. The questions differ only in
// these details, so one loop asks them all.
struct KeyQuestion {
  const char* text;
  std::uint8_t SettingsRecord::*field;
  // Either case is typed and the field takes the upper-case letter; otherwise it takes the
  // digit's value.
  bool letter = false;
  bool shown = true;      // the answer is echoed (ESC never is: it would start a console sequence)
  bool own_line = false;  // a new line comes before every asking
  bool skips_line_feed = false;  // a line feed is passed over, neither shown nor refused
  Refusal refusal = Refusal::bell;
};

// The line's settings, asked in this order before the time-out.
constexpr KeyQuestion line_questions[] = {
    {.text = speed_question,
     .field = &SettingsRecord::baud_index,
     .skips_line_feed = true,
     .refusal = Refusal::new_line_then_bell},
    {.text = data_bits_question,
     .field = &SettingsRecord::data_bits,
     .own_line = true,
     .refusal = Refusal::bell_then_new_line},
    {.text = stop_bits_question, .field = &SettingsRecord::stop_bits},
    {.text = parity_question, .field = &SettingsRecord::parity, .letter = true},
};
constexpr KeyQuestion autodial_mode_question = {
    .text = autodial_question, .field = &SettingsRecord::autodial_mode, .shown = false};

// True when a value was chosen, false for ESC.
bool ask(core::Program& p, const KeyQuestion& q) {
  auto& con = p.con;
  for (;;) {
    if (q.own_line) con.new_line();
    con.print_message(q.text);
    int key = wait_key(p);
    while (q.skips_line_feed && key == '\n') key = wait_key(p);
    if (key == esc) return false;
    if (q.shown) con.put_char(static_cast<std::uint8_t>(key));
    // The answers taken are those that put into the field what the dialog may set there.
    const bool digit = key >= '0' && key <= '9';
    if (q.letter || digit) {
      const int upper = key >= 'a' && key <= 'z' ? key - 0x20 : key;
      const auto value = static_cast<std::uint8_t>(q.letter ? upper : key - '0');
      if (config::dialog_can_set(q.field, value)) {
        p.settings.record.*q.field = value;
        return true;
      }
    }
    if (q.refusal == Refusal::new_line_then_bell) con.new_line();
    con.ring_bell();
    if (q.refusal == Refusal::bell_then_new_line) con.new_line();
  }
}

// The time-out is typed as a number of one or two digits, ended by return.
void ask_timeout(core::Program& p) {
  auto& con = p.con;
  for (;;) {
    con.print_message(timeout_question);
    core::LineInput in;
    in.capacity = 2;
    std::memset(in.text, 0, sizeof(in.text));
    con.read_line(in);
    if (in.count == 0) return;
    auto first = static_cast<std::uint8_t>(in.text[0]);
    auto second = static_cast<std::uint8_t>(in.text[1]);
    std::uint8_t value;
    if (second >= '0' && second <= '9') {
      value = static_cast<std::uint8_t>((first - '0') * 10 + (second - '0'));
    } else {
      value = static_cast<std::uint8_t>(first - '0');
    }
    if (config::dialog_can_set(&SettingsRecord::timeout_seconds, value)) {
      p.settings.record.timeout_seconds = value;
      return;
    }
    con.ring_bell();
  }
}

}  // namespace

void show_settings_lines(core::Program& p, std::string_view first_text) {
  const auto& r = p.settings.record;
  p.con.print_message(first_text);
  std::string s;
  if (const unsigned given = p.serial.speed_option_bps; given != 0) {
    // A speed given at start-up is the one in force, in the same column.
    std::string speed = std::to_string(given) + "/" + std::to_string(given);
    speed.resize(std::max<std::size_t>(speed.size() + 1, std::strlen(speed_texts[0])), ' ');
    s += speed;
  } else if (r.baud_index < 8) {
    s += speed_texts[r.baud_index];
  }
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
  show_configuration(p);
  for (const auto& q : line_questions) {
    // A speed chosen here counts from now on, over one given at start-up.
    if (ask(p, q) && q.field == &SettingsRecord::baud_index) p.serial.speed_chosen();
  }
  ask_timeout(p);
  ask(p, autodial_mode_question);
  p.con.new_line();
  show_configuration(p);
  p.con.new_line();
  p.con.print_message(p.settings.save_settings() ? saved_message : not_saved_message);
}

}  // namespace config
