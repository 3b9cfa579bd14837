// The idle wait of the real program: one poll() of keyboard, line and signals.
#pragma once

#include "platform/posix/fd_line.h"
#include "platform/posix/system_clock.h"
#include "platform/posix/terminal_console.h"
#include "platform/waiter.h"

namespace platform::posix {

class PollWaiter : public Waiter {
 public:
  PollWaiter(TerminalConsole& console, FdLine& line, SystemClock& clock)
      : console_(console), line_(line), clock_(clock) {}
  void wait_for_input(std::int64_t deadline_us) override;
  void wait_for_keys(std::int64_t deadline_us) override;
  void wait_for_requests(std::int64_t deadline_us, bool line_too) override;
  void sleep_until(std::int64_t deadline_us) override;

 private:
  void wait(std::int64_t deadline_us, bool line_too);
  // Calls the line's service() once its time has come; true when it did.
  bool line_served();
  // The deadline, or the line's time for service if that is earlier.
  std::int64_t bounded(std::int64_t deadline_us);
  TerminalConsole& console_;
  FdLine& line_;
  SystemClock& clock_;
};

}  // namespace platform::posix
