// The one source of keys for every loop and prompt: the keyboard, or while a command file
// runs, the file's next character as if the operator had typed it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace core {
class Program;
}

namespace script {

inline constexpr std::size_t command_file_buffer_size = 8192;

class InputSource {
 public:
  explicit InputSource(core::Program& program) : p_(program) {}

  // A key, or platform::no_key.
  int next_input_key();
  // Starts the command file named at the command line's argument position.
  void start_command_file();
  // Starts the command file named on the program's command line, once per run.
  void run_command_tail();

  std::array<std::uint8_t, command_file_buffer_size> command_file_buffer{};
  bool command_file_active = false;
  std::size_t command_file_position = 0;
  bool command_file_stopped = false;
  bool quiet_completion = false;
  bool keyboard_hold = false;

 private:
  int end_of_text();
  core::Program& p_;
  bool tail_consumed_ = false;
};

}  // namespace script
