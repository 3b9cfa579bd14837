// A pseudo-terminal whose master the test holds: the program under test opens its slave as
// its line (a device path), and the test is the other end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

#include "tests/process.h"

namespace test {

class TestLine {
 public:
  TestLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    if (const char* name = ptsname(master_)) path = name;
  }
  ~TestLine() {
    if (master_ >= 0) close(master_);
  }
  TestLine(const TestLine&) = delete;
  TestLine& operator=(const TestLine&) = delete;

  // Writes all of bytes, keeping what comes meanwhile; false when the line took nothing for
  // the guard time.
  bool send(const std::string& bytes, int guard_ms = 10000) {
    std::size_t done = 0;
    std::int64_t end = now_ms() + guard_ms;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        end = now_ms() + guard_ms;
        continue;
      }
      if (now_ms() > end) return false;
      pump(POLLOUT, 10);
    }
    return true;
  }
  // What came, once count bytes have come or the guard time has passed; taken from what is kept.
  std::string receive(std::size_t count, int guard_ms = 10000) {
    const std::int64_t end = now_ms() + guard_ms;
    while (kept_.size() < count && now_ms() <= end) pump(POLLIN, 10);
    std::string got = kept_.substr(0, count);
    kept_.erase(0, got.size());
    return got;
  }
  // Everything that came so far, after waiting up to wait_ms for some.
  std::string take(int wait_ms = 0) {
    pump(POLLIN, wait_ms);
    return std::exchange(kept_, std::string());
  }

  std::string path;

 private:
  void pump(short events, int timeout_ms) {
    pollfd p{master_, events, 0};
    poll(&p, 1, timeout_ms);
    char buffer[4096];
    ssize_t n;
    // The master reads EIO while no one has the slave open: nothing came.
    while ((n = read(master_, buffer, sizeof buffer)) > 0) kept_.append(buffer, n);
  }
  int master_ = -1;
  std::string kept_;
};

}  // namespace test
