// Real serial lines: a serial device through termios, a new pseudo-terminal, a TCP
// connection out (plain, or speaking telnet), or one TCP connection accepted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/line.h"
#include "platform/waiter.h"

namespace platform::posix {

// What a line leads to: a device with wires, another program on a pseudo-terminal, a network
// connection, or a host through telnet or the built-in modem.
enum class LineKind : std::uint8_t { device, pty, tcp, listen, telnet, modem };

class FdLine : public SerialLine {
 public:
  virtual LineKind kind() const = 0;
  // The descriptor the idle wait polls for input, and for room while output is queued (-1
  // when there is none, as while a listening line has no connection and is not listening
  // either).
  virtual int poll_fd() = 0;
  // Called when poll_fd() reported activity that is not data (a connection to accept), and
  // once service_due_us() has come.
  virtual void service() {}
  // When the line wants service() although its descriptor shows nothing (monotonic
  // microseconds; wait_forever: no such time): a device that went away is looked for again.
  virtual std::int64_t service_due_us() { return wait_forever; }
  // A descriptor whose readiness ends the line's own waits (drain, DTR dropped on a network
  // line): the console's signal pipe, so that a break or an end request is seen at once.
  void interrupt_waits_on(int fd) { interrupt_fd_ = fd; }
  // Ends the line at the program's end without waiting: the program gave its output its
  // grace already. What a network line takes at once goes and the connection is closed in
  // order; what a device still holds is thrown away, so that closing it cannot wait for a
  // line that takes nothing.
  virtual void finish() = 0;

 protected:
  int interrupt_fd_ = -1;
};

// What a device line is opened with. A speed other than 0 must be one the device takes.
struct LineOptions {
  unsigned speed_bps = 0;
  std::string lock_dir;  // where its lock file goes (DeviceLock::take); empty: the system's
};

// line_name: "pty" (the default), "tcp:HOST:PORT", "telnet:HOST[:PORT]" (port 23 by default;
// an IPv6 address in brackets), "listen:PORT" (on 127.0.0.1 and ::1 only), "listen:ADDRESS:PORT"
// (a numeric address, IPv6 in brackets; one open to other machines gives a warning()), "modem"
// (the built-in modem of modem_line.h), or the path of a device. A telnet line gives the
// server $TERM as of its opening for the terminal type. A device is locked (its UUCP lock file
// and the system's exclusive use) while the line has it open; when it goes away (a USB adapter
// pulled out) the line reports it once, closes it, lets its lock go and opens it again by the
// same path, with the same settings, once a device is back there, taking that device's lock
// (one that another live process holds is waited out, and reported once).
// Returns nullptr with a one-line reason in error when the line cannot be had.
std::unique_ptr<FdLine> open_line(const std::string& line_name, const LineOptions& options,
                                  std::string& error);
std::unique_ptr<FdLine> open_line(const std::string& line_name, std::string& error);

// Looks host up and connects to port on it within timeout_ms, giving up at once when
// cancel_fd (unless -1) becomes readable. Returns the connected socket (non-blocking), or -1
// with the errno of the failure in failure (ECONNREFUSED: the far end refused; ECANCELED:
// cancelled; EHOSTUNREACH for a name not found) and a one-line reason in error. Blocks; it is
// safe on a thread of its own.
int connect_tcp(const std::string& host, const std::string& port, int timeout_ms, int cancel_fd,
                int& failure, std::string& error);

// A telnet line over fd, a connection made already (it becomes the line's), speaking as
// open_line's telnet lines do.
std::unique_ptr<FdLine> telnet_over(int fd, const std::string& host, const std::string& port,
                                    const std::string& terminal_type);

}  // namespace platform::posix
