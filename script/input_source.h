// The one source of keys for every loop and prompt: the keyboard, or while a command text
// runs, its next character as if the operator had typed it; and the command-file language
// ("|" commands that wait, retry, show or send texts, change line settings or quit).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace core {
class Program;
}

namespace script {

inline constexpr std::size_t command_file_buffer_size = 8192;
inline constexpr std::size_t wait_pattern_size = 79;

class InputSource {
 public:
  explicit InputSource(core::Program& program) : p_(program) {}

  // A key, or platform::no_key.
  int next_input_key();
  // Whether the last key next_input_key gave was typed by a running text (not the keyboard).
  bool typed_by_text() const { return key_from_text_; }
  // An ENQ from the host hands input back to the text after its k command.
  void release_keyboard() { keyboard_hold = false; }
  // Starts the command file named in name_field (leading blanks skipped, the name ends at a
  // blank or the field's end).
  void start_command_file(std::string_view name_field);
  // Starts the command file named on the program's command line, once per run.
  void run_command_tail();
  // Runs a text of another subsystem (autodial sequences, services) through the interpreter;
  // it ends at its first ^Z or "." command, and in any case at the end of the span.
  void run_text(std::span<const std::uint8_t> text);
  // Asks "Quit? (y/n)"; y ends the program, n returns.
  void confirm_quit();

  // ESC stops a running text where it is; K can take it up again.
  void stop();
  // The operator's key between a transfer's buffers ends a running text for good.
  void interrupt();
  // Takes a stopped text up again; false when there is none.
  bool resume();
  // What a step that failed (or succeeded) leaves for the retry command to test.
  void report_failure() { last_command_failed = true; }
  void report_success() { last_command_failed = false; }

  std::array<std::uint8_t, command_file_buffer_size> command_file_buffer{};
  bool command_file_active = false;
  std::size_t command_file_position = 0;
  bool command_file_stopped = false;
  bool quiet_completion = false;
  bool keyboard_hold = false;
  bool in_comment = false;
  bool seconds_wait = false;
  std::int64_t seconds_wait_until_us = 0;  // monotonic
  bool time_wait = false;
  std::uint8_t wait_hour = 0;
  std::uint8_t wait_minute = 0;
  bool string_wait = false;
  std::array<std::uint8_t, wait_pattern_size> wait_pattern{};
  std::size_t match_position = 0;
  std::int64_t string_wait_until_us = 0;  // monotonic
  std::size_t retry_mark = 0;
  std::uint8_t retries_left = 4;
  bool last_command_failed = false;

 private:
  int next_key();
  // The character at the position, ^Z past the end of the text; advances the position.
  std::uint8_t next_char();
  std::uint8_t peek(std::size_t offset) const;
  std::uint8_t command_number();
  // Carries out the command after "|"; returns the key it types, or no_key.
  int run_command();
  // The commands that change a line setting; true when letter was one of them.
  bool run_setting_command(std::uint8_t letter);
  void start_string_wait();
  void run_string_wait();
  void show_text_until(std::uint8_t closing, bool send);
  int end_of_text();
  void pause_for_operator();

  core::Program& p_;
  std::span<const std::uint8_t> text_;
  bool tail_consumed_ = false;
  bool key_from_text_ = false;
};

}  // namespace script
