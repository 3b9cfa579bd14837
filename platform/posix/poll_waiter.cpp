// The idle wait of the real program: one poll() over the keyboard, the signal pipe and the
// line, bounded by the caller's deadline and the console's wait for a lone ESC.
#include "platform/posix/poll_waiter.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

#include <climits>

namespace platform::posix {
namespace {

// Milliseconds from now until deadline_us, rounded up so that a wait never ends before its
// deadline and the caller does not come back at once to wait again; -1 for no deadline.
int timeout_ms(std::int64_t deadline_us, std::int64_t now_us) {
  if (deadline_us < 0) return -1;
  if (deadline_us <= now_us) return 0;
  const std::int64_t ms = (deadline_us - now_us + 999) / 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

void PollWaiter::wait_for_input(std::int64_t deadline_us) {
  wait(deadline_us, true);
}

void PollWaiter::wait_for_keys(std::int64_t deadline_us) {
  wait(deadline_us, false);
}

void PollWaiter::wait(std::int64_t deadline_us, bool line_too) {
  // Line data that is there already makes the poll below return at once: no separate look.
  if (console_.key_ready()) return;

  const std::int64_t until = earlier_deadline(deadline_us, console_.escape_deadline_us());
  const int timeout = timeout_ms(until, clock_.monotonic_us());
  if (timeout == 0) return;

  pollfd fds[3];
  nfds_t count = 0;
  int line_index = -1;
  for (const int fd : {console_.input_fd(), console_.signal_fd()}) {
    if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
  }
  if (const int fd = line_too ? line_.poll_fd() : -1; fd >= 0) {
    line_index = static_cast<int>(count);
    fds[count++] = pollfd{fd, POLLIN, 0};
  }
  // With nothing to watch and no deadline this still sleeps, until a signal comes.
  const int ready = ::poll(count > 0 ? fds : nullptr, count, timeout);
  if (ready > 0 && line_index >= 0 && fds[line_index].revents != 0) {
    line_.service();
    // A hang-up or an error: the line looks at itself, reports it once and stops being polled.
    if (fds[line_index].revents & (POLLHUP | POLLERR | POLLNVAL)) line_.data_ready();
  }
}

void PollWaiter::wait_for_requests(std::int64_t deadline_us, bool line_too) {
  // Typed keys are taken in as they come (so that a Ctrl-C among them breaks at once) but do
  // not end the wait: whoever waits on the line reads them later.
  for (;;) {
    if (console_.request_pending()) return;
    const int timeout = timeout_ms(deadline_us, clock_.monotonic_us());
    if (timeout == 0) return;
    pollfd fds[3];
    nfds_t count = 0;
    int line_index = -1;
    int keys_index = -1;
    if (const int fd = console_.signal_fd(); fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
    if (const int fd = line_too ? line_.poll_fd() : -1; fd >= 0) {
      line_index = static_cast<int>(count);
      fds[count++] = pollfd{fd, POLLIN, 0};
    }
    if (const int fd = console_.key_intake_fd(); fd >= 0) {
      keys_index = static_cast<int>(count);
      fds[count++] = pollfd{fd, POLLIN, 0};
    }
    const int ready = ::poll(count > 0 ? fds : nullptr, count, timeout);
    if (ready <= 0) return;  // the deadline, or a signal
    if (line_index >= 0 && fds[line_index].revents != 0) {
      line_.service();
      if (fds[line_index].revents & (POLLHUP | POLLERR | POLLNVAL)) line_.data_ready();
      return;
    }
    if (keys_index >= 0 && fds[keys_index].revents != 0) {
      console_.take_in_keys();
      continue;
    }
    return;  // the signal pipe: a break or an end request
  }
}

void PollWaiter::sleep_until(std::int64_t deadline_us) {
  if (deadline_us < 0) {
    ::poll(nullptr, 0, -1);  // only a signal ends a pause without an end
    return;
  }
  for (;;) {
    const std::int64_t left_us = deadline_us - clock_.monotonic_us();
    if (left_us <= 0) return;
    timespec pause{static_cast<time_t>(left_us / 1'000'000),
                   static_cast<long>(left_us % 1'000'000) * 1000};
    // A signal ends the pause early, so that a break or an end request is seen at once.
    if (nanosleep(&pause, nullptr) != 0) return;
  }
}

}  // namespace platform::posix
