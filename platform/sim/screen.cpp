// Screen emulator and console double.
#include "platform/sim/screen.h"

#include <algorithm>

namespace platform::sim {

// Draws output into a grid of characters, reverse flags and colours, and queues typed keys for the
// program. Console-language text goes through parser_, which calls the on_ handlers; plain bytes
// call on_char and on_control directly, so parser_ keeps its state. Both paths share one cursor,
// kept inside the grid. ScreenConsole logs output before drawing it and turns a queued Ctrl-C into
// a break while ctrl_c_breaks_ is set.
Screen::Screen() {
  on_clear();
}

void Screen::feed(std::string_view bytes) {
  for (char c : bytes) parser_.feed(static_cast<std::uint8_t>(c), *this);
}

void Screen::feed_plain(std::string_view bytes) {
  for (char c : bytes) {
    const auto ch = static_cast<std::uint8_t>(c);
    if (ch >= 0x20 && ch <= 0x7E) {
      on_char(ch);
    } else if (ch == '\r' || ch == '\n' || ch == '\b' || ch == '\t' || ch == '\a') {
      on_control(ch);
    }
  }
}

std::string Screen::row(int r) const {
  std::string s(cells_[r].data(), columns);
  // A blank row finds nothing: npos + 1 wraps to 0 and the whole string is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string Screen::text() const {
  int last = rows - 1;
  while (last >= 0 && row(last).empty()) --last;
  std::string s;
  for (int r = 0; r <= last; ++r) {
    s += row(r);
    s += '\n';
  }
  return s;
}

int Screen::find_row(std::string_view needle) const {
  for (int r = 0; r < rows; ++r) {
    // Trailing blanks are already cut, so a needle ending in them can miss; an empty needle gives
    // row 0.
    if (row(r).find(needle) != std::string::npos) return r;
  }
  return -1;
}

void Screen::line_feed() {
  if (row_ < rows - 1) {
    ++row_;
    return;
  }
  // Top to bottom, so each row is copied up before it is overwritten.
  for (int r = 0; r < rows - 1; ++r) {
    cells_[r] = cells_[r + 1];
    reverse_cells_[r] = reverse_cells_[r + 1];
    colour_cells_[r] = colour_cells_[r + 1];
  }
  cells_[rows - 1].fill(' ');
  reverse_cells_[rows - 1].fill(false);
  colour_cells_[rows - 1].fill(CellColour{});
}

void Screen::on_char(std::uint8_t ch) {
  cells_[row_][column_] = static_cast<char>(ch);
  reverse_cells_[row_][column_] = reverse_;
  colour_cells_[row_][column_] = colour_;
  // The wrap comes with the 80th character itself, so CR LF right after a full line leaves an
  // empty row.
  if (++column_ == columns) {
    column_ = 0;
    line_feed();
  }
}

void Screen::on_control(std::uint8_t ch) {
  switch (ch) {
    case '\r':
      column_ = 0;
      break;
    case '\n':
      line_feed();
      break;
    case 0x08:
      if (column_ > 0) --column_;
      break;
    case 0x07:
      ++bells_;
      break;
    case '\t':
      // The next multiple of 8, held to the last column: 5 gives 8, 8 gives 16, 75 gives 79.
      column_ = std::min(columns - 1, (column_ / 8 + 1) * 8);
      break;
    default:
      break;
  }
}

void Screen::on_clear() {
  for (auto& r : cells_) r.fill(' ');
  for (auto& r : reverse_cells_) r.fill(false);
  for (auto& r : colour_cells_) r.fill(CellColour{});
  colour_ = CellColour{};
  row_ = 0;
  column_ = 0;
}

void Screen::on_move(int r, int c) {
  // Positions count from 1 and are clamped: (0, 200) becomes row 0, column 79.
  row_ = std::clamp(r - 1, 0, rows - 1);
  column_ = std::clamp(c - 1, 0, columns - 1);
}

void Screen::on_cursor(bool visible) {
  cursor_visible_ = visible;
}

void Screen::on_reverse(bool on) {
  reverse_ = on;
}

void Screen::on_colour(int foreground, int background) {
  colour_ = {foreground, background};
}

void ScreenConsole::type(std::string_view keys) {
  for (char c : keys) keys_.push_back(static_cast<std::uint8_t>(c));
}

void ScreenConsole::write(std::string_view text) {
  output.append(text);
  screen.feed(text);
}

void ScreenConsole::type_terminal(std::string_view bytes) {
  for (char c : bytes) decoder_.feed(static_cast<std::uint8_t>(c), keys_);
  if (clock_ != nullptr) decoder_.arrived(clock_->monotonic_us());
  // Set even if the bytes only began a sequence and queued no key, so key_ready() still wakes the
  // program.
  typed_unread_ = true;
}

void ScreenConsole::write_raw(std::string_view bytes) {
  output.append(bytes);
  raw_output.append(bytes);
  screen.feed_plain(bytes);
}

bool ScreenConsole::escape_wait_over() {
  return decoder_.pending() && (clock_ == nullptr || decoder_.wait_over(clock_->monotonic_us()));
}

bool ScreenConsole::key_ready() {
  return !keys_.empty() || typed_unread_ || escape_wait_over() || break_pending_ ||
         termination_ != 0;
}

int ScreenConsole::poll_key() {
  typed_unread_ = false;
  if (keys_.empty() && escape_wait_over()) decoder_.flush_pending(keys_);
  while (!keys_.empty()) {
    int key = keys_.front();
    keys_.pop_front();
    // With a, Ctrl-C, b queued, the first call returns a; the second records the break and returns
    // b.
    if (key == 0x03 && ctrl_c_breaks_) {
      break_pending_ = true;
      continue;
    }
    return key;
  }
  return no_key;
}

bool ScreenConsole::request_pending() const {
  const bool ctrl_c_typed =
      ctrl_c_breaks_ && std::find(keys_.begin(), keys_.end(), 0x03) != keys_.end();
  return break_pending_ || termination_ != 0 || ctrl_c_typed;
}

bool ScreenConsole::take_break() {
  // A Ctrl-C typed ahead is a break even while nobody reads keys, as on the real console,
  // and what was typed before it goes with it.
  if (ctrl_c_breaks_) {
    auto at = std::find(keys_.begin(), keys_.end(), 0x03);
    if (at != keys_.end()) {
      // From a, Ctrl-C, b only b stays; a second Ctrl-C further on waits for the next call.
      keys_.erase(keys_.begin(), at + 1);
      break_pending_ = true;
    }
  }
  bool b = break_pending_;
  break_pending_ = false;
  return b;
}

}  // namespace platform::sim
