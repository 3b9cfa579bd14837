// The screen emulator of the tests: a 25 x 80 grid that interprets the console language,
// wraps at column 80 and scrolls at the bottom, and keeps each cell's colours, so tests
// assert on what a user sees; and the console double around it, whose keys are typed by the
// tests.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/console_language.h"
#include "platform/key_decoder.h"

namespace platform::sim {

// The colours a cell was written in (0..7, or terminal_colour for the terminal's own).
struct CellColour {
  int foreground = terminal_colour;
  int background = terminal_colour;
  bool operator==(const CellColour&) const = default;
};

class Screen : private ConsoleSink {
 public:
  static constexpr int rows = 25;
  static constexpr int columns = 80;

  Screen();
  // Console-language text.
  void feed(std::string_view bytes);
  // Bytes meant for the user's own terminal (a host's output), shown as a plain dumb terminal
  // would: printable ASCII is placed, CR, LF, BS, TAB and BEL act; ESC and every other byte
  // (other controls, 0x80 and up) is not shown and starts nothing, so a host's ESC "z" does
  // not clear the grid (whatever follows an ESC is printable text like any other).
  void feed_plain(std::string_view bytes);

  // Row r (0 = top), without trailing blanks.
  std::string row(int r) const;
  // Every row, without trailing blanks, each followed by "\n"; trailing empty rows left out.
  std::string text() const;
  // The first row (from the top) holding needle, or -1.
  int find_row(std::string_view needle) const;

  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool reverse() const { return reverse_; }
  int bells() const { return bells_; }
  bool reverse_at(int r, int c) const { return reverse_cells_[r][c]; }
  // The colours of row r, column c (both from 0); a clear screen gives every cell the
  // terminal's own.
  CellColour colour_at(int r, int c) const { return colour_cells_[r][c]; }
  CellColour colour() const { return colour_; }

 private:
  void on_char(std::uint8_t ch) override;
  void on_control(std::uint8_t ch) override;
  void on_clear() override;
  void on_move(int row, int column) override;
  void on_cursor(bool visible) override;
  void on_reverse(bool on) override;
  void on_colour(int foreground, int background) override;
  void line_feed();

  ConsoleLanguageParser parser_;
  std::array<std::array<char, columns>, rows> cells_;
  std::array<std::array<bool, columns>, rows> reverse_cells_;
  std::array<std::array<CellColour, columns>, rows> colour_cells_;
  CellColour colour_;
  int row_ = 0;
  int column_ = 0;
  bool cursor_visible_ = true;
  bool reverse_ = false;
  int bells_ = 0;
};

// The console double: output goes to a Screen (and a log of every byte), keys come from what
// the test types. type() queues program key codes as they are (0x08, ESC "A"); type_terminal()
// takes the bytes a user's terminal would send ("\x1bOP" for F1, DEL for backspace) through
// the key decoder, translated or raw as set_raw_keys() says. With a clock, a sequence left
// unfinished waits the decoder's short time on it (the idle wait is bound by
// escape_deadline_us()); without one it is given as keys as soon as nothing else is queued.
// write_raw() bytes are kept in raw_output (and output) and shown with Screen::feed_plain,
// never read as the console language.
class ScreenConsole : public Console {
 public:
  Screen screen;
  std::string output;      // every byte written, in order
  std::string raw_output;  // the bytes written through write_raw, in order

  void type(std::string_view keys);
  void type_terminal(std::string_view bytes);
  void type_key(int key) { keys_.push_back(key); }
  void press_break() { break_pending_ = true; }
  // An end asked for by this signal, as the real console reports one (the first counts).
  void request_termination(int signal = SIGTERM) {
    if (termination_ == 0) termination_ = signal;
  }
  // The keyboard's input reaches its end (as standard input from /dev/null does): keys still
  // queued are read, then none can ever come; an unfinished sequence is given as its keys. A
  // program waiting on the keyboard wakes for it.
  void end_input() {
    if (decoder_.pending()) decoder_.flush_pending(keys_);
    input_ended_ = true;
    typed_unread_ = true;
  }
  bool keys_left() const { return !keys_.empty(); }
  bool ctrl_c_breaks() const { return ctrl_c_breaks_; }
  bool raw_keys() const { return decoder_.raw(); }
  // The clock the wait for a lone ESC is measured on.
  void use_clock(Clock& clock) { clock_ = &clock; }
  // When an unfinished sequence is given as keys (-1: none waits).
  std::int64_t escape_deadline_us() const { return decoder_.deadline_us(); }

  void write(std::string_view text) override;
  void write_raw(std::string_view bytes) override;
  void flush() override {}
  int poll_key() override;
  bool key_ready() override;
  bool input_ended() override { return input_ended_ && keys_.empty(); }
  // A break or an end request waits (a wait on the line alone ends for it).
  bool request_pending() const;
  bool take_break() override;
  void set_ctrl_c_breaks(bool enabled) override { ctrl_c_breaks_ = enabled; }
  void set_raw_keys(bool raw) override { decoder_.set_raw(raw); }
  int termination_signal() override { return termination_; }

 private:
  bool escape_wait_over();

  std::deque<int> keys_;
  KeyDecoder decoder_;
  Clock* clock_ = nullptr;
  // Bytes typed that the program has not looked at yet: they wake it, as input wakes poll().
  bool typed_unread_ = false;
  bool break_pending_ = false;
  int termination_ = 0;
  bool input_ended_ = false;
  bool ctrl_c_breaks_ = true;
};

}  // namespace platform::sim
