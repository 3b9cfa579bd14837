// The one source of keys for every loop and prompt: the keyboard, or while a command text
// runs, its next character as if the operator had typed it; and the command-file language
// ("|" commands that wait, retry, show or send texts, change line settings or quit).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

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
  // Starts the command file named at the command line's argument position.
  void start_command_file();
  // Starts the command file named on the program's command line, once per run.
  void run_command_tail();
  // Runs a text of another subsystem (autodial sequences, services) through the interpreter;
  // it ends at its first ^Z or "." command, and in any case at the end of the span.
  void run_text(std::span<const std::uint8_t> text);
  // Asks "Quit? (y/n)"; y ends the program, n returns.
  void confirm_quit();

  std::array<std::uint8_t, command_file_buffer_size> command_file_buffer{};
  bool command_file_active = false;
  std::size_t command_file_position = 0;
  bool command_file_stopped = false;
  bool quiet_completion = false;
  bool keyboard_hold = false;
  bool in_comment = false;
  bool seconds_wait = false;
  bool time_wait = false;
  std::uint8_t wait_hour = 0;
  std::uint8_t wait_minute = 0;
  bool string_wait = false;
  std::array<std::uint8_t, wait_pattern_size> wait_pattern{};
  std::size_t match_position = 0;
  std::uint8_t wait_minutes_left = 0;
  int wait_start_second = 0;
  int last_second_seen = 0;
  std::size_t retry_mark = 0;
  std::uint8_t retries_left = 4;

 private:
  // The character at the position, ^Z past the end of the text; advances the position.
  std::uint8_t next_char();
  std::uint8_t peek(std::size_t offset) const;
  std::uint8_t command_number();
  // Carries out the command after "|"; returns the key it types, or no_key.
  int run_command();
  void start_string_wait();
  void run_string_wait();
  void show_text_until(std::uint8_t closing, bool send);
  int end_of_text();
  void pause_for_operator();

  core::Program& p_;
  std::span<const std::uint8_t> text_;
  bool tail_consumed_ = false;
};

}  // namespace script
