// Console routines: all output goes through the console in its own language; keys come from
// the keyboard poll, and line input through the input source.
#include "core/console_io.h"

#include "core/program.h"

namespace core {

std::string format_decimal(std::uint32_t value) {
  std::string digits = std::to_string(value);
  // Returning early also keeps the subtraction below from wrapping: 4096 gets four blanks in
  // front, while 123456789 comes back whole at nine columns.
  if (digits.size() >= 8) return digits;
  return std::string(8 - digits.size(), ' ') + digits;
}

std::string format_two_digits(std::uint8_t value) {
  std::string s(2, '0');
  // The value must stay below 100, because the tens are a single character: 7 gives "07", and 100
  // would give the character after '9'.
  s[0] = static_cast<char>('0' + value / 10);
  s[1] = static_cast<char>('0' + value % 10);
  return s;
}

void ConsoleIo::write(std::string_view text) {
  p_.plat.console.write(text);
  p_.check_console_requests();
}

void ConsoleIo::print_message(std::string_view text) {
  // The carriage return goes straight to the console, so the console requests are checked only
  // once, after the text.
  p_.plat.console.write("\r");
  write(text);
}

void ConsoleIo::new_line() {
  write("\n\r");
}

void ConsoleIo::put_char(std::uint8_t ch) {
  char c = static_cast<char>(ch);
  write(std::string_view(&c, 1));
}

void ConsoleIo::ring_bell() {
  put_char(0x07);
}

void ConsoleIo::clear_screen() {
  print_message("\x1bz");
}

void ConsoleIo::move_cursor(int row, int column) {
  // Rows and columns count from 1 but are sent from 32 up, hence the 31: row 1, column 80 becomes
  // the bytes 32 and 111.
  char seq[4] = {0x1B, 'Y', static_cast<char>(31 + row), static_cast<char>(31 + column)};
  write(std::string_view(seq, 4));
}

int ConsoleIo::poll_keyboard() {
  p_.check_console_requests();
  int key = p_.plat.console.poll_key();
  // The key is still returned after the stop, so a caller can act on ESC itself.
  if (key == 0x1B) p_.input.stop();
  return key;
}

void ConsoleIo::read_line(LineInput& in) {
  std::uint8_t count = 0;
  for (;;) {
    int key = p_.input.next_input_key();
    if (key == platform::no_key) {
      p_.idle_for_keys();
      continue;
    }
    if (key == 0x1B) {
      count = 0;
      break;
    }
    if (key == 0x0D) break;
    // No answer takes them: the function-command key, and codes from 0x80, which the console
    // would show as mosaic characters and no name may hold.
    if (key >= 0x80) continue;
    if (key == 0x08) {
      if (count == 0) continue;
      write("\x08 \x08");
      --count;
      in.text[count] = ' ';
      continue;
    }
    if (count == in.capacity) {
      ring_bell();
      continue;
    }
    in.text[count++] = static_cast<char>(key);
    put_char(static_cast<std::uint8_t>(key));
  }
  in.count = count;
}

int ConsoleIo::wait_key() {
  for (;;) {
    const int key = p_.input.next_input_key();
    if (key != platform::no_key) return key;
    // The end of the keyboard counts only when no command file is running, since that file can
    // still supply keys.
    if (!p_.input.command_file_active && p_.plat.console.input_ended()) return platform::no_key;
    p_.idle_for_keys();
  }
}

int ConsoleIo::wait_operator_key() {
  int key;
  while ((key = poll_keyboard()) == platform::no_key) {
    // An unattended copy (standard input at its end) would otherwise wait here for good.
    if (p_.plat.console.input_ended()) return platform::no_key;
    p_.idle_for_keys();
  }
  return key;
}

void ConsoleIo::show_no_keyboard(std::string_view taken) {
  new_line();
  print_message("No keyboard: " + std::string(taken));
}

}  // namespace core
