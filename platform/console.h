// The operator's console: keys in, text out. Output speaks the console language of the
// original machine (ESC "z", ESC "Y" row col, ...); implementations translate it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline constexpr int no_key = -1;

class Console {
 public:
  virtual ~Console() = default;

  // Text in the console language; implementations may buffer until flush().
  virtual void write(std::string_view text) = 0;
  // Bytes shown exactly as given (host output in terminal mode: the user's own terminal
  // interprets them).
  virtual void write_raw(std::string_view bytes) = 0;
  virtual void flush() = 0;

  // The next key code (0..255), or no_key. Never blocks. Multi-key sequences (ESC "A" for
  // an arrow) are queued so that the second key is ready at once. A key just typed may wait
  // for a later call (the real keyboard is not looked at on every call) or for the idle wait,
  // which always sees it.
  virtual int poll_key() = 0;
  // Raw keys (terminal mode, where keys go to the host): poll_key() gives the bytes as the
  // user's terminal sent them, one key each, except that F1 (the function-command key) comes
  // as the single code raw_function_key (key_decoder.h), told from any byte. Off (the default):
  // keys are translated into the program's codes (arrows ESC "A", the backspace key's DEL 0x08,
  // ...). Ctrl-C is governed by set_ctrl_c_breaks() in both modes.
  virtual void set_raw_keys(bool raw) = 0;
  // True when keys are queued or the keyboard has bytes waiting (used by the idle wait).
  virtual bool key_ready() = 0;
  // True once no key can ever come: the keyboard's input has reached its end (standard input
  // at end of file, a hung-up terminal) and every key taken from it has been read.
  virtual bool input_ended() = 0;

  // Break requests (Ctrl-C typed while it is the break key, SIGINT). take_break() reports one
  // pending request and clears it.
  virtual bool take_break() = 0;
  // Whether Ctrl-C is the break key (off in terminal and Viewdata mode, where it is a key).
  virtual void set_ctrl_c_breaks(bool enabled) = 0;
  // The signal that asked the program to end (SIGTERM, SIGHUP; the first of them), 0 while
  // none has.
  virtual int termination_signal() = 0;
  bool termination_requested() { return termination_signal() != 0; }
  // A notice about the console itself for the operator (a terminal too small for the
  // screens), given once and then cleared; empty when there is none.
  virtual std::string take_notice() { return {}; }
};

}  // namespace platform
