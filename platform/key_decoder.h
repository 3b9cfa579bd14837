// The keys of the user's terminal: the bytes it sends, turned into the program's key codes
// (translated) or given as sent but for the function-command key (raw). Bytes in, keys out,
// no I/O: both consoles and the tests use this one decoder.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace platform {

// F1 (or a HELP key): the function-command key, the one key raw mode still translates.
inline constexpr int function_command_key = 0xF1;
// F1 as raw mode gives it: outside the byte values, so that a typed byte 0xF1 (inside the
// UTF-8 of many characters) is told from the key.
inline constexpr int raw_function_key = 0x100 | function_command_key;

// Translated mode (the default): F1 gives 0xF1, arrows ESC "A".."D", Home ESC "T", End ESC
// "E", Insert ESC "@", Delete 0x7F, Backspace (DEL, 0x7F, from today's terminals) 0x08,
// Page Up 0x15, Page Down 0x04; sequences nobody knows are dropped whole.
// Raw mode: every byte is a key of its own, as sent, except that F1's sequences give
// raw_function_key; a started sequence that turns out not to be F1 gives its bytes unchanged, in
// order. In both modes a lone ESC is told from the start of a sequence by a short wait: when no
// further byte comes within escape_wait_us of the last burst, the bytes are given as keys.
class KeyDecoder {
 public:
  static constexpr std::int64_t escape_wait_us = 30'000;

  // A sequence already started is finished under the new mode.
  void set_raw(bool raw) { raw_ = raw; }
  bool raw() const { return raw_; }

  // Feeds one byte; decoded keys are appended to keys.
  void feed(std::uint8_t byte, std::deque<int>& keys);
  // Tells that the bytes fed so far arrived by now_us: a sequence they leave unfinished waits
  // from then for its next byte.
  void arrived(std::int64_t now_us);
  // True while a started sequence waits for more bytes.
  bool pending() const { return !partial_.empty(); }
  // When a pending sequence is to be given as keys; -1 when none waits (or arrived() was not
  // told since it started).
  std::int64_t deadline_us() const;
  // True once a pending sequence's wait is over at now_us.
  bool wait_over(std::int64_t now_us) const {
    return deadline_us() >= 0 && now_us >= deadline_us();
  }
  // Gives the bytes of an unfinished sequence as plain keys.
  void flush_pending(std::deque<int>& keys);

 private:
  void give_back(std::deque<int>& keys);

  std::string partial_;
  std::int64_t started_us_ = -1;
  bool raw_ = false;
};

}  // namespace platform
