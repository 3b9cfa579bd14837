// The console routines every subsystem uses: messages, new lines, characters, the bell,
// cursor addressing, the keyboard poll, the edited line input and number formatting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

class Program;

// The "not found" message of the file and directory commands (padded to wipe the line).
inline constexpr const char* file_not_found_message = "\n\rFile not found                  \r\n";

// The buffer of read_line: capacity set by the caller, count set at the end of input.
struct LineInput {
  std::uint8_t capacity = 0;
  std::uint8_t count = 0;
  char text[256] = {};
};

// Right-aligned in eight columns with leading blanks; a value of 100,000,000 or more takes
// the columns its digits need.
std::string format_decimal(std::uint32_t value);
// Two digit characters of a value 0..99.
std::string format_two_digits(std::uint8_t value);

class ConsoleIo {
 public:
  explicit ConsoleIo(Program& program) : p_(program) {}

  void print_message(std::string_view text);  // a carriage return, then the text
  void new_line();                            // line feed, carriage return
  void put_char(std::uint8_t ch);
  void ring_bell();
  void clear_screen();
  void move_cursor(int row, int column);  // both from 1
  void write(std::string_view text);      // plain output, no carriage return first

  // A key, or platform::no_key; ESC also stops a running command file.
  int poll_keyboard();
  void read_line(LineInput& input);
  // Waits for the next key of the input source (a running text types it); platform::no_key
  // when no text runs and the keyboard's input has ended.
  int wait_key();
  // Waits for a key from the keyboard alone (the questions only the operator may answer);
  // platform::no_key once the keyboard's input has ended and no key can ever come.
  int wait_operator_key();
  // What a question or pause takes when the keyboard has ended, on a line of its own:
  // "No keyboard: " and the answer taken.
  void show_no_keyboard(std::string_view taken);

 private:
  Program& p_;
};

}  // namespace core
