// The real console: the controlling terminal (or whatever standard input and output are),
// with raw mode, translation of the console language into ANSI sequences, keys through the
// key decoder and the signals that break or end the program.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/console_language.h"
#include "platform/key_decoder.h"

namespace platform::posix {

// How the user's terminal is to show what has no plain ANSI form.
struct AnsiOptions {
  // The colour sequence becomes ANSI colour (otherwise it is dropped).
  bool colour = false;
  // Separated mosaics become the separated sextants of Unicode 16, which few fonts have yet;
  // otherwise they share the contiguous sextants.
  bool separated_sextants = false;
};

// Whether colour is wanted: not with --no-colour, nor with NO_COLOR set to anything but an
// empty string (no_color_env is its value, null when it is not set).
bool colour_wanted(bool no_colour_option, const char* no_color_env);

// Turns console-language output into the bytes an ANSI terminal understands; mosaic
// characters 0x80..0xFE become Unicode block sextants (UTF-8).
class AnsiTranslator : private ConsoleSink {
 public:
  explicit AnsiTranslator(AnsiOptions options = {}) : options_(options) {}
  void set_options(AnsiOptions options) { options_ = options; }
  // Appends the translation of text to out.
  void translate(std::string_view text, std::string& out);
  // Appends what gives the terminal back its own colours, if colours were set.
  void end_colours(std::string& out);

 private:
  void on_char(std::uint8_t ch) override;
  void on_control(std::uint8_t ch) override;
  void on_clear() override;
  void on_move(int row, int column) override;
  void on_cursor(bool visible) override;
  void on_reverse(bool on) override;
  void on_colour(int foreground, int background) override;
  ConsoleLanguageParser parser_;
  std::string* out_ = nullptr;
  AnsiOptions options_;
  bool colours_set_ = false;  // the terminal shows colours other than its own
};

class TerminalConsole : public Console {
 public:
  // After a look at the input that found nothing, the next one is due look_interval_us later
  // by a clock that moves in the system's ticks (so at most one look a tick), unless the idle
  // wait saw the input readable: loops ask for a key on every pass, once per shown character
  // in terminal mode, and a system call each time would cost more than the showing.
  static constexpr std::int64_t default_look_interval_us = 1000;

  // Colour is shown only when options.colour asks for it and the output is a terminal.
  TerminalConsole(int in_fd = 0, int out_fd = 1, AnsiOptions options = {},
                  std::int64_t look_interval_us = default_look_interval_us);
  ~TerminalConsole() override;

  // Raw mode when input is a terminal, signal handlers (SIGINT breaks; SIGTERM and SIGHUP
  // end; fatal signals restore the terminal first; SIGWINCH looks at the size again). False
  // with a reason on failure.
  bool start(std::string& error);
  // Back to the terminal mode found at start (idempotent).
  void restore();

  void write(std::string_view text) override;
  void write_raw(std::string_view bytes) override;
  void flush() override;
  int poll_key() override;
  bool key_ready() override;
  bool input_ended() override;
  bool take_break() override;
  void set_ctrl_c_breaks(bool enabled) override;
  void set_raw_keys(bool raw) override;
  int termination_signal() override;
  std::string take_notice() override;

  // For the idle wait: the input descriptor (-1 once input has ended), the descriptor that
  // signals wake, and the monotonic time (microseconds) at which a pending ESC is given as a
  // lone key (-1: none).
  int input_fd() const;
  int signal_fd() const;
  std::int64_t escape_deadline_us() const;
  // For a wait on the line alone: the input descriptor while keys can still be taken in
  // (-1 once input has ended or the queue of typed keys is full), taking in what was typed
  // (a Ctrl-C among it becomes a break request), and whether a break or end is requested.
  int key_intake_fd() const;
  void take_in_keys() {
    look_now_ = true;
    read_input();
  }
  bool request_pending() const;
  // For the idle wait: its poll found the input readable, so the next look reads it at once.
  void input_readable() { look_now_ = true; }

 private:
  // Reads what the input holds, if a look is due.
  void read_input();
  // The terminal the program was started on is gone (its window closed): the program ends as
  // on SIGHUP, which a terminal that is not the controlling one never sends.
  void terminal_gone();
  // Looks at the size of the output's terminal; a size too small for the screens, new since
  // the last look, leaves a notice.
  void look_at_size();
  int in_fd_;
  int out_fd_;
  bool terminal_input_;
  bool terminal_output_;
  bool input_ended_ = false;
  bool terminal_gone_ = false;
  // A pipe's line feed is the Enter key unless it follows a carriage return.
  bool after_cr_ = false;
  int columns_ = 0;
  int rows_ = 0;
  std::string notice_;
  bool ctrl_c_breaks_ = true;
  bool raw_ = false;
  std::string out_buffer_;
  std::deque<int> keys_;
  KeyDecoder decoder_;
  AnsiTranslator translator_;
  bool break_pending_ = false;
  // A look is due at once (nothing looked yet, bytes came last time, or the idle wait saw
  // some), otherwise not before next_look_us_.
  bool look_now_ = true;
  std::int64_t next_look_us_ = 0;
  std::int64_t look_interval_us_;
};

}  // namespace platform::posix
