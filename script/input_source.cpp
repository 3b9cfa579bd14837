// Input source and command files.
#include "script/input_source.h"

#include <cstring>

#include "core/program.h"

namespace script {

namespace {

constexpr std::uint8_t ctrl_z = 0x1A;
constexpr const char* file_not_found = "\n\rFile not found                  \r\n";

}  // namespace

int InputSource::next_input_key() {
  if (!command_file_active || keyboard_hold) return p_.con.poll_keyboard();
  // Typing is paced as the operator's would be.
  p_.pause_counts(16000);
  int key = p_.con.poll_keyboard();
  if (key == 0x1B) return platform::no_key;  // ESC stopped the file
  if (!command_file_active) return platform::no_key;
  if (command_file_position >= command_file_buffer.size()) return end_of_text();
  std::uint8_t ch = command_file_buffer[command_file_position++];
  if (ch == ctrl_z) return end_of_text();
  if (ch == 0) {
    // No key this time, but the text goes on: the caller must not sleep on the keyboard.
    p_.wake_by(p_.plat.clock.monotonic_us());
    return platform::no_key;
  }
  return ch;
}

int InputSource::end_of_text() {
  command_file_active = false;
  if (quiet_completion) return platform::no_key;
  p_.con.print_message("Command file completed.");
  p_.con.new_line();
  return '\r';
}

void InputSource::start_command_file() {
  command_file_stopped = false;
  keyboard_hold = false;
  const char* text = p_.cmd.line_text + 2;
  std::size_t length = sizeof(p_.cmd.line_text) - 2;
  while (length > 0 && *text == ' ') {
    ++text;
    --length;
  }
  auto& drives = p_.plat.drives;
  platform::FcbName name;
  std::uint8_t status = drives.parse_file_name(std::string_view(text, length), name);
  platform::DosFile file;
  file.record_size = command_file_buffer_size;
  std::array<std::uint8_t, command_file_buffer_size> loaded;
  if (status != platform::parse_plain || !drives.open(name, file)) {
    p_.con.write(file_not_found);
    return;
  }
  platform::RecordResult result = drives.read_record(file, 0, loaded.data());
  drives.close(file);
  command_file_buffer.fill(ctrl_z);
  if (result == platform::RecordResult::ok) {
    command_file_buffer = loaded;
  } else if (result == platform::RecordResult::partial) {
    std::memcpy(command_file_buffer.data(), loaded.data(), file.size);
  }
  command_file_position = 0;
  command_file_active = true;
}

void InputSource::run_command_tail() {
  if (tail_consumed_) return;
  tail_consumed_ = true;
  const std::string& tail = p_.options.command_file;
  if (tail.empty()) return;
  std::memset(p_.cmd.line_text, ' ', sizeof(p_.cmd.line_text));
  std::memcpy(p_.cmd.line_text + 2, tail.data(),
              std::min(tail.size(), sizeof(p_.cmd.line_text) - 2));
  start_command_file();
}

}  // namespace script
