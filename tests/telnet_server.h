// A real telnet server for tests of network lines: inetutils' telnetd running a shell,
// started by socat for each connection on a port of the system's choice, behind a second
// socat that logs in hex what passes each way; and reading a line until what is wanted came.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/fd_line.h"
#include "tests/process.h"
#include "tests/support.h"

namespace test {

using platform::posix::FdLine;

inline constexpr const char* telnetd = "/usr/sbin/telnetd";
// Only a broken line or server makes a test wait this long.
inline constexpr int guard_ms = 20000;

// Reads what the line gives into got until done() holds, the line closes, or the guard
// passes; returns done().
inline bool read_until(FdLine& line, std::string& got, const std::function<bool()>& done) {
  const std::int64_t give_up = now_ms() + guard_ms;
  for (;;) {
    std::uint8_t buffer[4096];
    std::size_t n;
    while ((n = line.read(buffer, sizeof buffer)) > 0) {
      got.append(reinterpret_cast<const char*>(buffer), n);
    }
    if (done()) return true;
    const std::int64_t left = give_up - now_ms();
    pollfd p{line.poll_fd(), POLLIN, 0};
    if (p.fd < 0 || left <= 0) return false;
    poll(&p, 1, static_cast<int>(left));
  }
}

// Where needle starts in what the line gives from from on, or npos.
inline std::size_t read_until(FdLine& line, std::string& got, const std::string& needle,
                              std::size_t from = 0) {
  read_until(line, got, [&] { return got.find(needle, from) != std::string::npos; });
  return got.find(needle, from);
}

inline void type(FdLine& line, const std::string& text) {
  line.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  line.flush();
}

class TelnetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!installed("socat")) GTEST_SKIP() << "socat is not installed";
    if (access(telnetd, X_OK) != 0) GTEST_SKIP() << "inetutils-telnetd is not installed";
    // Port 0: the system picks a free one, which socat names in its log.
    server_ =
        start_socat({}, std::string("EXEC:") + telnetd + " -h -E /bin/sh,nofork", server_port_);
    ASSERT_GT(server_port_, 0);
    // Between us and the server, a socat that shows in hex what passes each way.
    tap_ = start_socat({"-x"}, "TCP:127.0.0.1:" + std::to_string(server_port_), port_);
    ASSERT_GT(port_, 0);
  }

  // A socat taking connections on a port of the system's choice (set in port) and joining
  // each to its own instance of to.
  std::unique_ptr<Process> start_socat(std::vector<std::string> options, const std::string& to,
                                       int& port) {
    std::vector<std::string> args = {"socat", "-d", "-d"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork");
    args.push_back(to);
    auto socat = std::make_unique<Process>(args, dir_.path());
    const std::string listening = "listening on AF=2 127.0.0.1:";
    const std::int64_t give_up = now_ms() + guard_ms;
    while (socat->err.find(listening) == std::string::npos && now_ms() < give_up) {
      if (socat->poll_exit(50)) break;
    }
    const auto at = socat->err.find(listening);
    EXPECT_NE(at, std::string::npos) << socat->err;
    if (at != std::string::npos) {
      std::istringstream(socat->err.substr(at + listening.size())) >> port;
    }
    return socat;
  }

  // The bytes the tap saw go one way: '>' from us to the server, '<' back.
  std::string tapped(char direction) {
    tap_->poll_exit(0);
    std::istringstream log(tap_->err);
    std::string line;
    std::string bytes;
    bool wanted = false;
    while (std::getline(log, line)) {
      if (line.empty() || line[0] != ' ') {
        // A chunk's heading ("> date length=...") or a log line.
        wanted = !line.empty() && line[0] == direction;
        continue;
      }
      if (!wanted) continue;
      std::istringstream hex(line);
      unsigned value = 0;
      while (hex >> std::hex >> value) bytes.push_back(static_cast<char>(value));
    }
    return bytes;
  }

  TempDir dir_;
  std::unique_ptr<Process> server_;
  std::unique_ptr<Process> tap_;
  int server_port_ = 0;
  int port_ = 0;
};

}  // namespace test
