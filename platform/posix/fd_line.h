// Real serial lines: a serial device through termios, a new pseudo-terminal, a TCP
// connection out, or one TCP connection accepted.
#pragma once

#include <memory>
#include <string>

#include "platform/line.h"

namespace platform::posix {

class FdLine : public SerialLine {
 public:
  // The descriptor the idle wait polls for input (-1 when there is none, as while a
  // listening line has no connection and is not listening either).
  virtual int poll_fd() = 0;
  // Called when poll_fd() reported activity that is not data (a connection to accept).
  virtual void service() {}
  // Writes out everything queued before the program ends; never discards. For a
  // pseudo-terminal it also waits a little for the other side to read it.
  virtual void finish() = 0;
};

// line_name: "pty" (the default), "tcp:HOST:PORT", "listen:PORT", or the path of a device.
// Returns nullptr with a one-line reason in error when the line cannot be had.
std::unique_ptr<FdLine> open_line(const std::string& line_name, std::string& error);

}  // namespace platform::posix
