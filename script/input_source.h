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
  // blank or the field's end). A file with line feeds and no carriage return has each line
  // feed read as a carriage return.
  void start_command_file(std::string_view name_field);
  // Starts the command file named on the program's command line, once per run.
  void run_command_tail();
  // Runs a text of another subsystem (the services menu) through the interpreter; it ends at
  // its first ^Z or "." command, and in any case at the end of the span.
  void run_text(std::span<const std::uint8_t> text);
  // Plays a sequence (the autodialler's) as the running text, ended like run_text's. A text
  // that runs or is stopped when the sequence starts is kept aside with its place and its
  // own waits and flags, and resumes (or stays stopped, for K) when the sequence ends, by its
  // ^Z or "." command, ESC or end_sequence; a sequence played while one plays replaces it.
  // quiet: its end prints no "Command file completed." (otherwise the flag stays as it is).
  void play_sequence(std::span<const std::uint8_t> text, bool quiet);
  // True while the sequence played last is the running text.
  bool sequence_playing() const { return sequence_playing_; }
  // The sequence ends here, its rest untyped, and a text kept aside resumes. With none kept
  // aside, the texts that end from now on say so again (quiet_completion cleared).
  void end_sequence();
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
  // How much of the awaited text is matched once ch follows matched characters of it.
  std::size_t next_match(std::size_t matched, std::uint8_t ch) const;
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

  // What a text kept aside while a sequence plays takes back when it resumes.
  struct KeptText {
    std::span<const std::uint8_t> text;
    std::size_t position = 0;
    bool active = false;
    bool stopped = false;
    bool quiet_completion = false;
    bool keyboard_hold = false;
    bool in_comment = false;
    bool seconds_wait = false;
    std::int64_t seconds_wait_until_us = 0;
    bool time_wait = false;
    std::uint8_t wait_hour = 0;
    std::uint8_t wait_minute = 0;
    std::size_t retry_mark = 0;
    std::uint8_t retries_left = 4;
  };
  void keep_running_text();
  void resume_kept_text();
  // A new command file or text replaces whatever ran, a sequence and what it kept aside.
  void forget_sequence();

  core::Program& p_;
  std::span<const std::uint8_t> text_;
  bool sequence_playing_ = false;
  bool kept_ = false;
  // The sequence played last found a text to keep aside.
  bool sequence_had_outer_ = false;
  KeptText kept_text_;
  bool tail_consumed_ = false;
  bool key_from_text_ = false;
};

}  // namespace script
