// Decoder of the console language: a small state table, one action per completed sequence.
#include "platform/console_language.h"

namespace platform {

namespace {

// What an ESC followed by a given byte means.
enum class EscapeKind : std::uint8_t {
  ignore,
  clear,
  move,
  x_arg,
  y_arg,
  reverse_on,
  reverse_off,
  skip3,
  colour
};

struct EscapeEntry {
  std::uint8_t byte;
  EscapeKind kind;
};

// ESC "4" takes three more bytes (character-set set-up); ESC "i" two (the colours); ESC "("
// and unknown letters are consumed with their one byte.
constexpr EscapeEntry escape_table[] = {
    {'z', EscapeKind::clear}, {'Y', EscapeKind::move},       {'x', EscapeKind::x_arg},
    {'y', EscapeKind::y_arg}, {'p', EscapeKind::reverse_on}, {'q', EscapeKind::reverse_off},
    {'4', EscapeKind::skip3}, {'i', EscapeKind::colour},
};

EscapeKind escape_kind(std::uint8_t byte) {
  for (const auto& e : escape_table) {
    if (e.byte == byte) return e.kind;
  }
  return EscapeKind::ignore;
}

// The argument byte of a colour: 0..7, terminal_colour, or -2 for a byte that names none.
constexpr int not_a_colour = -2;

int colour_of(std::uint8_t byte) {
  if (byte >= '0' && byte <= '7') return byte - '0';
  if (byte == '9') return terminal_colour;
  return not_a_colour;
}

char colour_byte(int colour) {
  return colour >= 0 && colour <= 7 ? static_cast<char>('0' + colour) : '9';
}

}  // namespace

std::string colour_sequence(int foreground, int background) {
  return {'\x1b', 'i', colour_byte(foreground), colour_byte(background)};
}

void ConsoleLanguageParser::feed(std::uint8_t byte, ConsoleSink& sink) {
  switch (state_) {
    case State::ground:
      if (byte == 0x1B) {
        state_ = State::escape;
      } else if (byte < 0x20 || byte == 0x7F) {
        sink.on_control(byte);
      } else {
        sink.on_char(byte);
      }
      return;
    case State::escape:
      state_ = State::ground;
      switch (escape_kind(byte)) {
        case EscapeKind::clear:
          sink.on_clear();
          break;
        case EscapeKind::move:
          state_ = State::move_row;
          break;
        case EscapeKind::x_arg:
          state_ = State::x_arg;
          break;
        case EscapeKind::y_arg:
          state_ = State::y_arg;
          break;
        case EscapeKind::reverse_on:
          sink.on_reverse(true);
          break;
        case EscapeKind::reverse_off:
          sink.on_reverse(false);
          break;
        case EscapeKind::skip3:
          state_ = State::skip;
          skip_left_ = 3;
          break;
        case EscapeKind::colour:
          state_ = State::ink;
          break;
        case EscapeKind::ignore:
          break;
      }
      return;
    case State::move_row:
      row_ = byte - 31;
      state_ = State::move_column;
      return;
    case State::move_column:
      state_ = State::ground;
      sink.on_move(row_, byte - 31);
      return;
    case State::x_arg:
      state_ = State::ground;
      if (byte == '5') sink.on_cursor(false);
      return;  // ESC "x1" and other modes have no visible effect
    case State::y_arg:
      state_ = State::ground;
      if (byte == '5') sink.on_cursor(true);
      return;
    case State::skip:
      if (--skip_left_ <= 0) state_ = State::ground;
      return;
    case State::ink:
      ink_ = colour_of(byte);
      state_ = State::paper;
      return;
    case State::paper:
      state_ = State::ground;
      if (const int paper = colour_of(byte); ink_ != not_a_colour && paper != not_a_colour) {
        sink.on_colour(ink_, paper);
      }
      return;
  }
}

}  // namespace platform
