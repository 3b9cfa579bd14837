// The screen emulator of the tests: a 25 x 80 grid that interprets the console language,
// wraps at column 80 and scrolls at the bottom, so tests assert on what a user sees.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/console_language.h"

namespace platform::sim {

class Screen : private ConsoleSink {
 public:
  static constexpr int rows = 25;
  static constexpr int columns = 80;

  Screen();
  void feed(std::string_view bytes);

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

 private:
  void on_char(std::uint8_t ch) override;
  void on_control(std::uint8_t ch) override;
  void on_clear() override;
  void on_move(int row, int column) override;
  void on_cursor(bool visible) override;
  void on_reverse(bool on) override;
  void line_feed();

  ConsoleLanguageParser parser_;
  std::array<std::array<char, columns>, rows> cells_;
  std::array<std::array<bool, columns>, rows> reverse_cells_;
  int row_ = 0;
  int column_ = 0;
  bool cursor_visible_ = true;
  bool reverse_ = false;
  int bells_ = 0;
};

// The console double: output goes to a Screen (and a log of every byte), keys come from what
// the test types.
class ScreenConsole : public Console {
 public:
  Screen screen;
  std::string output;  // every byte written, in order

  void type(std::string_view keys);
  void type_key(int key) { keys_.push_back(key); }
  void press_break() { break_pending_ = true; }
  void request_termination() { termination_ = true; }
  bool keys_left() const { return !keys_.empty(); }
  bool ctrl_c_breaks() const { return ctrl_c_breaks_; }

  void write(std::string_view text) override;
  void write_raw(std::string_view bytes) override;
  void flush() override {}
  int poll_key() override;
  bool key_ready() override { return !keys_.empty() || break_pending_ || termination_; }
  bool take_break() override;
  void set_ctrl_c_breaks(bool enabled) override { ctrl_c_breaks_ = enabled; }
  bool termination_requested() override { return termination_; }

 private:
  std::deque<int> keys_;
  bool break_pending_ = false;
  bool termination_ = false;
  bool ctrl_c_breaks_ = true;
};

}  // namespace platform::sim
