// Input source and command-file interpreter.
#include "script/input_source.h"

#include <algorithm>
#include <cstring>

#include "core/program.h"
#include "viewdata/hooks.h"

namespace script {

namespace {

constexpr std::uint8_t ctrl_z = 0x1A;
constexpr std::uint8_t esc = 0x1B;
// Typing pace of command files, in the old busy-wait counts.
constexpr std::uint32_t pacing_counts = 16000;
constexpr std::size_t longest_awaited_text = 77;
constexpr std::int64_t one_minute_us = 60'000'000;
// The [ wait's minutes count down from their byte: 0 wraps to 256 minutes.
constexpr unsigned minutes_of_zero = 256;
static_assert(command_file_buffer_size == 8192, "the message below names the size");
constexpr const char* longer_than_buffer_message =
    "\n\rCommand file longer than 8192 bytes: the rest is not run.\n\r";

// The commands that set a field of the settings record; all but the time-out reprogram the
// port at once. Parity takes one character, made upper case; the others a number.
struct SettingCommand {
  std::uint8_t letter;
  std::uint8_t config::SettingsRecord::*field;
  bool reprograms;
  bool takes_character = false;
};
constexpr SettingCommand setting_commands[] = {
    {'A', &config::SettingsRecord::autodial_mode, true},
    {'B', &config::SettingsRecord::baud_index, true},
    {'D', &config::SettingsRecord::data_bits, true},
    {'P', &config::SettingsRecord::parity, true, true},
    {'S', &config::SettingsRecord::stop_bits, true},
    {'T', &config::SettingsRecord::timeout_seconds, false},
};

// A file written on today's systems ends its lines with line feeds alone; read as they stand,
// its lines would run together and its first comment would swallow the rest. A file that
// holds any carriage return is taken exactly as it is.
void end_lines_with_carriage_returns(std::span<std::uint8_t> text) {
  if (std::find(text.begin(), text.end(), '\r') != text.end()) return;
  std::replace(text.begin(), text.end(), std::uint8_t{'\n'}, std::uint8_t{'\r'});
}

bool is_digit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

std::uint8_t digit_value(std::uint8_t c) {
  return static_cast<std::uint8_t>(c - '0');
}

}  // namespace

std::uint8_t InputSource::peek(std::size_t offset) const {
  std::size_t at = command_file_position + offset;
  return at < text_.size() ? text_[at] : ctrl_z;
}

std::uint8_t InputSource::next_char() {
  std::uint8_t c = peek(0);
  if (command_file_position < text_.size()) ++command_file_position;
  return c;
}

std::uint8_t InputSource::command_number() {
  // One to three digits: three when the third is a digit, two when the second is, otherwise
  // the one character as a digit, whatever it is. Arithmetic is on bytes (modulo 256).
  std::uint8_t a = peek(0), b = peek(1), c = peek(2);
  std::uint8_t value;
  std::size_t used;
  if (is_digit(c)) {
    value = static_cast<std::uint8_t>(digit_value(a) * 100 + digit_value(b) * 10 + digit_value(c));
    used = 3;
  } else if (is_digit(b)) {
    value = static_cast<std::uint8_t>(digit_value(a) * 10 + digit_value(b));
    used = 2;
  } else {
    value = digit_value(a);
    used = 1;
  }
  command_file_position = std::min(command_file_position + used, text_.size());
  return value;
}

int InputSource::next_input_key() {
  key_from_text_ = false;
  const int key = next_key();
  key_from_text_ = key_from_text_ && key != platform::no_key;
  return key;
}

int InputSource::next_key() {
  auto& con = p_.con;
  if (!command_file_active || keyboard_hold) return con.poll_keyboard();
  if (seconds_wait) {
    if (p_.plat.clock.monotonic_us() < seconds_wait_until_us) {
      p_.wake_by(seconds_wait_until_us);
      return con.poll_keyboard();
    }
    seconds_wait = false;
  }
  p_.pause_counts(pacing_counts);
  if (time_wait) {
    platform::LocalTime t = p_.plat.clock.local_time();
    if (t.hour != wait_hour || t.minute != wait_minute) {
      p_.wake_by(p_.plat.clock.next_second_us());
      return con.poll_keyboard();
    }
    time_wait = false;
  }
  if (string_wait) run_string_wait();
  int typed = con.poll_keyboard();
  if (typed == esc) return platform::no_key;
  if (typed != platform::no_key) confirm_quit();
  if (!command_file_active) return platform::no_key;

  key_from_text_ = true;
  std::uint8_t ch = next_char();
  if (ch == '\r') in_comment = false;
  if (ch == ctrl_z) return end_of_text();
  int key = ch;
  if (in_comment || ch == 0) {
    key = platform::no_key;
  } else if (ch == '|') {
    key = run_command();
    if (!command_file_active) return end_of_text();
  }
  // The text goes on: a pass that typed nothing must come back at once rather than sleep on
  // the keyboard (a wait the command started then sets its own wake-up time).
  if (key == platform::no_key) p_.wake_by(p_.plat.clock.monotonic_us());
  return key;
}

int InputSource::end_of_text() {
  if (sequence_playing_) {
    sequence_playing_ = false;
    if (kept_) {
      // The text that dialled goes on after its dial, typing nothing for the sequence's end;
      // the caller's idle wait comes straight back for its next key.
      resume_kept_text();
      p_.wake_by(p_.plat.clock.monotonic_us());
      return platform::no_key;
    }
  }
  command_file_active = false;
  if (quiet_completion) return platform::no_key;
  p_.con.print_message("Command file completed.");
  p_.con.new_line();
  return '\r';
}

bool InputSource::run_setting_command(std::uint8_t letter) {
  for (const auto& c : setting_commands) {
    if (c.letter != letter) continue;
    std::uint8_t value =
        c.takes_character ? static_cast<std::uint8_t>(next_char() & ~0x20) : command_number();
    // A value the configuration dialog could not set is ignored like any bad command text:
    // the record, and so the port and the display, keep what they had.
    if (!config::dialog_can_set(c.field, value)) return true;
    p_.settings.record.*c.field = value;
    // A speed set here counts from now on, over one given at start-up.
    if (c.field == &config::SettingsRecord::baud_index) p_.serial.speed_chosen();
    if (c.reprograms) p_.serial.program_port();
    return true;
  }
  return false;
}

int InputSource::run_command() {
  auto& con = p_.con;
  std::uint8_t letter = next_char();
  if (run_setting_command(letter)) return platform::no_key;
  switch (letter) {
    case 'p':
      pause_for_operator();
      break;
    case 's':
      if (p_.viewdata.graphics_layout) viewdata::restore_text_screen(p_);
      p_.shut_down();
    case 'w': {
      std::uint8_t n = command_number();
      if (n == 0 || n > 59) n = 5;
      seconds_wait_until_us = p_.deadline_in_seconds(n);
      seconds_wait = true;
      break;
    }
    case 'c': {
      std::uint8_t n = command_number();
      if (n != 0) return n;
      break;
    }
    case '@': {
      std::uint8_t h1 = next_char(), h2 = next_char();
      next_char();  // the colon
      std::uint8_t m1 = next_char(), m2 = next_char();
      wait_hour = static_cast<std::uint8_t>(digit_value(h1) * 10 + digit_value(h2));
      wait_minute = static_cast<std::uint8_t>(digit_value(m1) * 10 + digit_value(m2));
      con.write("\n\rCommand file will continue at " + core::format_two_digits(wait_hour) + ":" +
                core::format_two_digits(wait_minute));
      time_wait = true;
      break;
    }
    case 'C':
      if (p_.viewdata.viewdata_active) {
        viewdata::clear_viewdata_page(p_);
      } else {
        con.clear_screen();
      }
      break;
    case ';':
      in_comment = true;
      break;
    case 'k':
      keyboard_hold = true;
      break;
    case 'b':
      con.ring_bell();
      break;
    case '\'':
      show_text_until('\'', false);
      break;
    case '"':
      show_text_until('"', true);
      break;
    case '[':
      start_string_wait();
      break;
    case '!':
      retry_mark = command_file_position;
      retries_left = 4;
      last_command_failed = false;
      break;
    case '?':
      if (last_command_failed) {
        last_command_failed = false;
        if (--retries_left != 0) command_file_position = retry_mark;
      }
      break;
    case '.':
      command_file_active = false;
      break;
    case 'i':
      p_.serial.drain_received();
      break;
    case '1':
      p_.serial.go_online();
      break;
    case '0':
      p_.serial.go_offline();
      break;
    default:
      break;
  }
  return platform::no_key;
}

void InputSource::pause_for_operator() {
  p_.con.new_line();
  p_.con.print_message("Press a key when ready to continue ... ");
  if (p_.con.wait_operator_key() == platform::no_key) {
    // No key can ever come: the text goes on as if one had.
    p_.con.show_no_keyboard("going on.");
    p_.con.new_line();
  }
}

void InputSource::show_text_until(std::uint8_t closing, bool send) {
  p_.con.new_line();
  // A text without its closing mark ends with the command text itself.
  while (peek(0) != closing && peek(0) != ctrl_z) {
    std::uint8_t c = next_char();
    p_.con.put_char(c);
    if (send) p_.serial.send_char(c);
  }
  if (peek(0) == closing) next_char();
  p_.con.new_line();
}

void InputSource::start_string_wait() {
  const std::int64_t started_us = p_.plat.clock.monotonic_us();
  // The three characters after "[" hold the minutes; the text starts after them.
  std::size_t after_minutes = command_file_position + 3;
  unsigned minutes = command_number();
  if (minutes == 0) minutes = minutes_of_zero;
  string_wait_until_us = started_us + minutes * one_minute_us;
  command_file_position = std::min(after_minutes, text_.size());
  wait_pattern.fill(' ');
  std::size_t length = 0;
  while (peek(0) != ']' && peek(0) != ctrl_z) {
    std::uint8_t c = next_char();
    if (length < longest_awaited_text) wait_pattern[length++] = c;
  }
  if (peek(0) == ']') next_char();
  wait_pattern[length] = '\r';
  wait_pattern[length + 1] = '\n';
  string_wait = true;
  std::string shown = "\n\rWaiting for string ... \n\r";
  shown.append(reinterpret_cast<const char*>(wait_pattern.data()), wait_pattern.size());
  shown += "\n\r";
  p_.con.write(shown);
  match_position = 0;
}

std::size_t InputSource::next_match(std::size_t matched, std::uint8_t ch) const {
  // The longest start of the text that what came now ends with: a character that breaks a
  // match may begin or go on another ("login:" in "llogin:", "ab" in "aab").
  for (std::size_t k = matched + 1; k > 0; --k) {
    if (wait_pattern[k - 1] != ch) continue;
    if (std::equal(wait_pattern.begin(), wait_pattern.begin() + static_cast<std::ptrdiff_t>(k - 1),
                   wait_pattern.begin() + static_cast<std::ptrdiff_t>(matched - (k - 1)))) {
      return k;
    }
  }
  return 0;
}

void InputSource::run_string_wait() {
  while (string_wait) {
    bool busy = false;
    int ch = p_.serial.poll_char();
    if (ch == serial::no_char && p_.terminal.terminal_mode_active) {
      // A host stopped by terminal mode's pacing must not wait for the whole time-out.
      p_.serial.pay_owed_xon();
    }
    if (ch != serial::no_char) {
      busy = true;
      match_position = next_match(match_position, static_cast<std::uint8_t>(ch));
      if (wait_pattern[match_position] == '\r') {
        string_wait = false;
        break;
      }
    }
    if (p_.plat.clock.monotonic_us() >= string_wait_until_us) {
      last_command_failed = true;
      p_.con.ring_bell();
      string_wait = false;
      break;
    }
    int key = p_.con.poll_keyboard();
    if (key == esc) {
      string_wait = false;
      break;
    }
    if (key != platform::no_key) busy = true;
    if (!busy) {
      p_.wake_by(string_wait_until_us);
      p_.idle();
    }
  }
}

void InputSource::confirm_quit() {
  for (;;) {
    p_.con.new_line();
    p_.con.print_message("Quit? (y/n)");
    int key = p_.con.wait_operator_key();
    if (key == platform::no_key) {
      // The key that asked was the last there will be: the text goes on.
      p_.con.show_no_keyboard("n");
      p_.con.new_line();
      return;
    }
    p_.con.put_char(static_cast<std::uint8_t>(key));
    if (key == 'y' || key == 'Y') {
      if (p_.viewdata.graphics_layout) viewdata::restore_text_screen(p_);
      p_.shut_down();
    }
    if (key == 'n' || key == 'N') {
      p_.con.new_line();
      return;
    }
  }
}

void InputSource::start_command_file(std::string_view name_field) {
  auto& drives = p_.plat.drives;
  platform::FcbName name;
  std::uint8_t status = drives.parse_file_name(name_field, name);
  platform::DosFile file;
  file.record_size = command_file_buffer_size;
  // A name that cannot be opened leaves a running text as it was.
  if (status != platform::parse_plain || !drives.open(name, file)) {
    p_.con.write(core::file_not_found_message);
    return;
  }
  std::array<std::uint8_t, command_file_buffer_size> loaded;
  platform::RecordResult result = drives.read_record(file, 0, loaded.data());
  drives.close(file);

  last_command_failed = false;
  command_file_stopped = false;
  keyboard_hold = false;
  in_comment = false;
  seconds_wait = false;
  time_wait = false;
  string_wait = false;
  retries_left = 4;
  command_file_buffer.fill(ctrl_z);
  retry_mark = 0;
  std::size_t loaded_size = 0;
  if (result == platform::RecordResult::ok) {
    command_file_buffer = loaded;
    loaded_size = command_file_buffer.size();
  } else if (result == platform::RecordResult::partial) {
    std::memcpy(command_file_buffer.data(), loaded.data(), file.size);
    loaded_size = file.size;
  }
  end_lines_with_carriage_returns(std::span(command_file_buffer.data(), loaded_size));
  forget_sequence();
  text_ = command_file_buffer;
  command_file_position = 0;
  command_file_active = true;
  // Said at the start, before anything runs, so an unattended run's record shows it too.
  if (file.size > command_file_buffer_size) p_.con.write(longer_than_buffer_message);
}

void InputSource::run_text(std::span<const std::uint8_t> text) {
  forget_sequence();
  text_ = text;
  command_file_position = 0;
  command_file_active = true;
  quiet_completion = true;
}

void InputSource::play_sequence(std::span<const std::uint8_t> text, bool quiet) {
  if (!sequence_playing_) {
    sequence_had_outer_ = command_file_active || command_file_stopped;
    if (sequence_had_outer_) keep_running_text();
  }
  // A sequence that replaces one still playing inherits its waits: a wait begun by the start
  // sequence holds back the finish sequence too.
  sequence_playing_ = true;
  text_ = text;
  command_file_position = 0;
  command_file_active = true;
  if (quiet) quiet_completion = true;
}

void InputSource::end_sequence() {
  if (sequence_playing_) {
    sequence_playing_ = false;
    if (kept_) {
      resume_kept_text();
    } else {
      command_file_active = false;
    }
  }
  // The text that dialled ends as it would have; after a dial of the operator's own, texts
  // say again that they completed.
  if (!sequence_had_outer_) quiet_completion = false;
}

void InputSource::keep_running_text() {
  kept_ = true;
  kept_text_ = KeptText{.text = text_,
                        .position = command_file_position,
                        .active = command_file_active,
                        .stopped = command_file_stopped,
                        .quiet_completion = quiet_completion,
                        .keyboard_hold = keyboard_hold,
                        .in_comment = in_comment,
                        .seconds_wait = seconds_wait,
                        .seconds_wait_until_us = seconds_wait_until_us,
                        .time_wait = time_wait,
                        .wait_hour = wait_hour,
                        .wait_minute = wait_minute,
                        .retry_mark = retry_mark,
                        .retries_left = retries_left};
  // The sequence starts from a clean slate: no hold, comment or wait of the text it interrupts.
  command_file_stopped = false;
  keyboard_hold = false;
  in_comment = false;
  seconds_wait = false;
  time_wait = false;
}

void InputSource::resume_kept_text() {
  kept_ = false;
  const KeptText& k = kept_text_;
  text_ = k.text;
  command_file_position = k.position;
  command_file_active = k.active;
  command_file_stopped = k.stopped;
  quiet_completion = k.quiet_completion;
  keyboard_hold = k.keyboard_hold;
  in_comment = k.in_comment;
  seconds_wait = k.seconds_wait;
  seconds_wait_until_us = k.seconds_wait_until_us;
  time_wait = k.time_wait;
  wait_hour = k.wait_hour;
  wait_minute = k.wait_minute;
  retry_mark = k.retry_mark;
  retries_left = k.retries_left;
}

void InputSource::forget_sequence() {
  sequence_playing_ = false;
  kept_ = false;
  sequence_had_outer_ = false;
}

void InputSource::run_command_tail() {
  if (tail_consumed_) return;
  tail_consumed_ = true;
  const std::string& tail = p_.options.command_file;
  if (tail.empty()) return;
  // The name as it would stand in the command line's argument field.
  std::string field(core::line_text_size - core::argument_position, ' ');
  field.replace(0, std::min(tail.size(), field.size()), tail, 0, field.size());
  start_command_file(field);
}

void InputSource::stop() {
  if (!command_file_active) return;
  if (sequence_playing_) {
    sequence_playing_ = false;
    // ESC in a sequence stops the text that dialled, at its place after the dial, for K.
    if (kept_) {
      resume_kept_text();
      if (!command_file_active) return;
    }
  }
  command_file_active = false;
  command_file_stopped = true;
}

void InputSource::interrupt() {
  forget_sequence();
  command_file_active = false;
}

bool InputSource::resume() {
  if (!command_file_stopped) return false;
  command_file_stopped = false;
  command_file_active = true;
  return true;
}

}  // namespace script
