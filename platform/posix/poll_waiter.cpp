// The idle wait of the real program: one poll() over the keyboard, the signal pipe and the
// line (its input, and room for output it has queued), bounded by the caller's deadline and
// the console's wait for a lone ESC, and by the time the line wants to be looked at (a device
// that went away is looked for again).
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

// The descriptors of one poll. The line is watched for input when the wait is for it, and
// for room while output waits in its queue, so that output leaves whatever the program waits
// for; a line that reported room and then took nothing is not asked again in the same wait.
struct Watch {
  pollfd fds[3];
  nfds_t count = 0;
  int line = -1;
  bool room_useless = false;

  int add(int fd, short events) {
    if (fd < 0) return -1;
    fds[count] = pollfd{fd, events, 0};
    return static_cast<int>(count++);
  }
  void add_line(FdLine& l, bool for_input) {
    short events = for_input ? POLLIN : 0;
    if (!room_useless && l.output_queued() > 0) events |= POLLOUT;
    line = events != 0 ? add(l.poll_fd(), events) : -1;
  }
  // False when nothing is ready: the deadline, or a signal that interrupted the poll.
  bool poll(int timeout) { return ::poll(count > 0 ? fds : nullptr, count, timeout) > 0; }
  bool ready(int index) const { return index >= 0 && fds[index].revents != 0; }
  short line_events() const { return line >= 0 ? fds[line].revents : 0; }
  // Room on the line: what is queued goes now, as far as the line takes it. True when all of
  // it went: whoever queued it may have more to send, so the wait ends.
  bool push(FdLine& l) {
    if (!(line_events() & POLLOUT)) return false;
    const std::uint64_t before = l.output_taken();
    l.flush();
    if (l.output_taken() == before) room_useless = true;
    return l.output_queued() == 0;
  }
  // Anything else the line reported is served; true when there was something.
  bool line_input(FdLine& l) {
    const short events = line_events() & ~POLLOUT;
    if (events == 0) return false;
    l.service();
    // A hang-up or an error: the line looks at itself, reports it once and stops being polled.
    if (events & (POLLHUP | POLLERR | POLLNVAL)) l.data_ready();
    return true;
  }
  bool ready_besides_line() const {
    for (nfds_t i = 0; i < count; ++i) {
      if (static_cast<int>(i) != line && fds[i].revents != 0) return true;
    }
    return false;
  }
};

}  // namespace

bool PollWaiter::line_served() {
  const std::int64_t due = line_.service_due_us();
  if (due == wait_forever || clock_.monotonic_us() < due) return false;
  line_.service();
  return true;
}

std::int64_t PollWaiter::bounded(std::int64_t deadline_us) {
  return earlier_deadline(deadline_us, line_.service_due_us());
}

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
  Watch watch;
  for (;;) {
    // A line that was served may have something to report: the caller looks.
    if (line_served()) return;
    const int timeout = timeout_ms(bounded(until), clock_.monotonic_us());
    if (timeout == 0) return;
    watch.count = 0;
    const int keys = watch.add(console_.input_fd(), POLLIN);
    watch.add(console_.signal_fd(), POLLIN);
    watch.add_line(line_, line_too);
    // With nothing to watch and no deadline this still sleeps, until a signal comes.
    if (!watch.poll(timeout)) {
      line_served();
      return;
    }
    if (watch.ready(keys)) console_.input_readable();
    const bool emptied = watch.push(line_);
    if (watch.line_input(line_) || watch.ready_besides_line() || emptied) return;
  }
}

void PollWaiter::wait_for_requests(std::int64_t deadline_us, bool line_too) {
  // Typed keys are taken in as they come (so that a Ctrl-C among them breaks at once) but do
  // not end the wait: whoever waits on the line reads them later.
  Watch watch;
  for (;;) {
    if (console_.request_pending() || line_served()) return;
    const int timeout = timeout_ms(bounded(deadline_us), clock_.monotonic_us());
    if (timeout == 0) return;
    watch.count = 0;
    const int signals = watch.add(console_.signal_fd(), POLLIN);
    watch.add_line(line_, line_too);
    const int keys = watch.add(console_.key_intake_fd(), POLLIN);
    if (!watch.poll(timeout)) {  // the deadline, or a signal
      line_served();
      return;
    }
    const bool emptied = watch.push(line_);
    if (watch.line_input(line_) || watch.ready(signals) || emptied) return;
    if (watch.ready(keys)) console_.take_in_keys();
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
