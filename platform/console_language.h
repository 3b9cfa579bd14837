// The console language of the original machine, decoded byte by byte into actions. Both the
// real console (which turns the actions into the user's terminal's sequences) and the screen
// emulator of the tests use this one decoder, so they cannot disagree.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Colours of the console, numbered 0..7 as black, red, green, yellow, blue, magenta, cyan and
// white (the low bits of the Viewdata colour codes, and the order of ANSI's colours), or the
// terminal's own colour.
inline constexpr int terminal_colour = -1;

// The one sequence of the console language that is this program's own, since the original
// console had no colour: ESC "i", the foreground (ink), the background (paper); each is "0"
// to "7" for a colour or "9" for the terminal's own. A sequence with any other argument byte
// is consumed and does nothing.
std::string colour_sequence(int foreground, int background);

class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void on_char(std::uint8_t ch) = 0;      // a printable character, 0x80.. included
  virtual void on_control(std::uint8_t ch) = 0;   // CR, LF, BS, BEL, TAB and other controls
  virtual void on_clear() = 0;                    // ESC "z"
  virtual void on_move(int row, int column) = 0;  // ESC "Y": both counted from 1
  virtual void on_cursor(bool visible) = 0;       // ESC "y5" / ESC "x5"
  virtual void on_reverse(bool on) = 0;           // ESC "p" / ESC "q"
  // ESC "i": colours 0..7 or terminal_colour. A sink without colour ignores it.
  virtual void on_colour(int foreground, int background) {
    (void)foreground;
    (void)background;
  }
};

class ConsoleLanguageParser {
 public:
  void feed(std::uint8_t byte, ConsoleSink& sink);
  void reset() { state_ = State::ground; }

 private:
  enum class State : std::uint8_t {
    ground,
    escape,
    move_row,
    move_column,
    x_arg,
    y_arg,
    skip,
    ink,
    paper
  };
  State state_ = State::ground;
  int row_ = 0;
  int skip_left_ = 0;
  int ink_ = 0;
};

}  // namespace platform
