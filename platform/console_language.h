// The console language of the original machine, decoded byte by byte into actions. Both the
// real console (which turns the actions into the user's terminal's sequences) and the screen
// emulator of the tests use this one decoder, so they cannot disagree.
#pragma once

#include <cstdint>

namespace platform {

class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void on_char(std::uint8_t ch) = 0;      // a printable character, 0x80.. included
  virtual void on_control(std::uint8_t ch) = 0;   // CR, LF, BS, BEL, TAB and other controls
  virtual void on_clear() = 0;                    // ESC "z"
  virtual void on_move(int row, int column) = 0;  // ESC "Y": both counted from 1
  virtual void on_cursor(bool visible) = 0;       // ESC "y5" / ESC "x5"
  virtual void on_reverse(bool on) = 0;           // ESC "p" / ESC "q"
};

class ConsoleLanguageParser {
 public:
  void feed(std::uint8_t byte, ConsoleSink& sink);
  void reset() { state_ = State::ground; }

 private:
  enum class State : std::uint8_t { ground, escape, move_row, move_column, x_arg, y_arg, skip };
  State state_ = State::ground;
  int row_ = 0;
  int skip_left_ = 0;
};

}  // namespace platform
