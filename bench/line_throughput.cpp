// Prints the bytes per second one copy's send_char pushes to another copy's poll_char over a
// pseudo-terminal pair (target: at least 20 MB/s).
#include <poll.h>
#include <time.h>

#include <cstdio>
#include <thread>

#include "platform/posix/fd_line.h"
#include "platform/posix/system_clock.h"
#include "platform/sim/memory_printer.h"
#include "tests/support.h"

namespace {

// Waits on the line alone: the benchmark has no keyboard.
class LineWaiter : public platform::Waiter {
 public:
  LineWaiter(platform::posix::FdLine& line, platform::Clock& clock) : line_(line), clock_(clock) {}
  void wait_for_input(std::int64_t deadline_us) override {
    pollfd fd{line_.poll_fd(), POLLIN, 0};
    int ms = -1;
    if (deadline_us != platform::wait_forever) {
      // Rounds up to whole milliseconds, so 1500 us left gives (1500 + 999) / 1000 = 2 ms;
      // rounding down would turn the last fraction into zero-length polls that spin. A deadline
      // already past gives 0.
      ms = static_cast<int>(
          std::max<std::int64_t>(0, (deadline_us - clock_.monotonic_us() + 999) / 1000));
    }
    poll(&fd, 1, ms);
  }
  void wait_for_keys(std::int64_t) override {}
  void wait_for_requests(std::int64_t, bool) override {}
  void sleep_until(std::int64_t) override {}

 private:
  platform::posix::FdLine& line_;
  platform::Clock& clock_;
};

// Members are initialised in declaration order: clock must stay above waiter, which keeps a
// reference to it, and plat and program must stay below the parts they are built from.
struct Copy {
  Copy(platform::posix::FdLine& line, const std::string& dir)
      : waiter(line, clock),
        drives(dir),
        plat{console, line, clock, waiter, drives, printer},
        program(plat, {}) {
    program.serial.program_port();
    program.serial.hook_serial_interrupt();
  }
  platform::sim::ScreenConsole console;
  platform::posix::SystemClock clock;
  LineWaiter waiter;
  platform::Drives drives;
  platform::sim::MemoryPrinter printer;
  platform::Platform plat;
  core::Program program;
};

// Writing never waits for the line, so a sender with no protocol to pace it waits for room
// itself once this much is queued, as the idle wait would.
constexpr std::size_t queued_enough = 256 * 1024;

// Returns once the queue is at or under the limit, but also, without telling the caller, when the
// line has no descriptor or poll fails or sees nothing for 10 seconds.
void wait_for_room(platform::posix::FdLine& line, std::size_t queued_at_most) {
  while (line.output_queued() > queued_at_most) {
    pollfd fd{line.poll_fd(), POLLOUT, 0};
    if (fd.fd < 0 || poll(&fd, 1, 10000) <= 0) return;
    line.flush();
  }
}

double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

int main() {
  std::string error;
  auto master = platform::posix::open_line("pty", error);
  if (!master) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::string path = master->description().substr(std::string("Line: ").size());
  auto slave = platform::posix::open_line(path, error);
  if (!slave) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  test::TempDir dir_a, dir_b;
  Copy sender(*master, dir_a.path());
  Copy receiver(*slave, dir_b.path());
  constexpr std::size_t total = 64u << 20;
  std::uint64_t sum_sent = 0, sum_received = 0;
  double start = now_seconds();
  std::thread send_thread([&] {
    for (std::size_t i = 0; i < total; ++i) {
      // The i >> 9 term moves the pattern on by one every 512 bytes: byte 0 is 0, while byte 512
      // is 67072 + 1, which truncates to 1.
      std::uint8_t b = static_cast<std::uint8_t>(i * 131 + (i >> 9));
      sum_sent += b;
      sender.program.serial.send_char(b);
      if ((i & 4095) == 4095) wait_for_room(*master, queued_enough);
    }
    // Drains what is still queued, since no later send will push it out and the receiver counts up
    // to the full total.
    wait_for_room(*master, 0);
  });
  std::size_t received = 0;
  while (received < total) {
    int ch = receiver.program.serial.poll_char();
    if (ch == serial::no_char) {
      receiver.program.idle();
      continue;
    }
    sum_received += static_cast<std::uint64_t>(ch);
    ++received;
  }
  // Taken before the join, so the time ends at the last byte received and leaves out the thread's
  // shutdown.
  double elapsed = now_seconds() - start;
  // The thread writes sum_sent without a lock; only after this join may it be read.
  send_thread.join();
  std::printf(
      "line_throughput: %.1f MB/s over a pseudo-terminal pair (%zu bytes in %.2f s, %s; "
      "target >= 20 MB/s)\n",
      double(total) / elapsed / 1e6, total, elapsed,
      sum_sent == sum_received ? "checksum matches" : "CHECKSUM MISMATCH");
  return sum_sent == sum_received ? 0 : 1;
}
