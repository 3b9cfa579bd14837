// Shared by the benchmarks: the clock, the program's path, test data, starting processes, the
// end of their output and the CPU they used, the line simulator (the tests' cable), and the raw
// figures of a line: its streaming rate and one-byte round trip; the flips its report counts.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cable.h"
#include "tests/process.h"

namespace bench {

// The rows of a --row argument ("2" or "1,3"), each 1..row_count; empty when it is not such a
// list.
inline std::set<int> parse_rows(const char* text, int row_count) {
  std::set<int> rows;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (end == p || n < 1 || n > row_count) return {};
    rows.insert(int(n));
    if (*end != ',' && *end != '\0') return {};
    p = *end == ',' ? end + 1 : end;
  }
  return rows;
}

inline double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline const std::string binary = QUORLINK_BINARY;

// Bytes of every value in no pattern a peer's compression or prefixing could favour.
inline std::string make_data(std::size_t size, std::uint64_t seed) {
  std::string data(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return data;
}

// The end of a program's output with its control characters made visible, for a report.
inline std::string tail(const std::string& text, std::size_t n) {
  std::string t = text.substr(text.size() > n ? text.size() - n : 0);
  for (char& c : t) {
    if (static_cast<unsigned char>(c) < 0x20) c = c == '\n' ? ' ' : '.';
  }
  return t;
}

// CPU seconds a process has used, in user space and in the system (in the system's ticks).
struct Cpu {
  double user = 0, system = 0;
  double total() const { return user + system; }
};

inline Cpu cpu_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  const double tick = double(sysconf(_SC_CLK_TCK));
  return {double(utime) / tick, double(stime) / tick};
}

// All the CPU time a process has used, to the nanosecond where the system keeps it so (the
// ticks are too coarse for an idle program).
inline double cpu_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  if (in >> ns) return double(ns) / 1e9;
  return cpu_of(pid).total();
}

inline std::unique_ptr<test::Process> spawn(const std::vector<std::string>& args,
                                            const std::string& dir) {
  return std::make_unique<test::Process>(args, dir);
}

using test::Cable;

// The bit flips a line simulator's report says it made, both ways together.
inline long flips_in(const std::string& report) {
  static const std::regex flipped("([0-9]+) flipped");
  long n = 0;
  for (std::sregex_iterator it(report.begin(), report.end(), flipped), end; it != end; ++it) {
    n += std::atol((*it)[1].str().c_str());
  }
  return n;
}

inline int open_raw(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    close(fd);
    return -1;
  }
  cfmakeraw(&tio);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

inline bool wait_fd(int fd, short events) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, 2000) == 1 && (p.revents & events);
}

inline bool write_byte(int fd, unsigned char c) {
  return wait_fd(fd, POLLOUT) && write(fd, &c, 1) == 1;
}

inline bool read_byte(int fd, unsigned char& c) {
  return wait_fd(fd, POLLIN) && read(fd, &c, 1) == 1;
}

struct RoundTrip {
  double median = -1, p10 = 0, p90 = 0;
};

// One byte A to B, echoed B to A, count times.
inline RoundTrip measure_round_trip(int a, int b, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    unsigned char out = static_cast<unsigned char>(i), in = 0, back = 0;
    double t0 = now_seconds();
    if (!write_byte(a, out) || !read_byte(b, in) || !write_byte(b, in) || !read_byte(a, back) ||
        back != out) {
      return {};
    }
    times.push_back(now_seconds() - t0);
  }
  if (times.empty()) return {};
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() / 10], times[times.size() * 9 / 10]};
}

// Bytes per second streaming A to B, read on B as they come; -1 if they did not all come back
// as sent.
inline double measure_raw_rate(int a, int b, const std::string& data) {
  std::size_t written = 0, got = 0;
  std::vector<char> buf(65536);
  double t0 = now_seconds();
  while (got < data.size()) {
    pollfd fds[2] = {{written < data.size() ? a : -1, POLLOUT, 0}, {b, POLLIN, 0}};
    if (poll(fds, 2, 5000) <= 0) return -1;
    if (fds[0].revents & POLLOUT) {
      ssize_t n =
          write(a, data.data() + written, std::min<std::size_t>(65536, data.size() - written));
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    if (fds[1].revents & POLLIN) {
      ssize_t n = read(b, buf.data(), buf.size());
      if (n > 0) {
        if (got + static_cast<std::size_t>(n) > data.size() ||
            data.compare(got, static_cast<std::size_t>(n), buf.data(),
                         static_cast<std::size_t>(n)) != 0) {
          return -1;
        }
        got += static_cast<std::size_t>(n);
      }
    }
  }
  return double(data.size()) / (now_seconds() - t0);
}

// A line simulator's own figures with the given options, measured on a fresh one: round_trips
// one-byte round trips (none when 0), then data streamed one way. raw is -1 and rtt.median -1
// when they could not be measured.
struct LineFigures {
  RoundTrip rtt;
  double raw = -1;
};

inline LineFigures measure_line(const std::vector<std::string>& options, const std::string& data,
                                int round_trips) {
  LineFigures f;
  Cable line(options);
  int a = line.ok() ? open_raw(line.a) : -1;
  int b = line.ok() ? open_raw(line.b) : -1;
  if (a >= 0 && b >= 0) {
    f.rtt = measure_round_trip(a, b, round_trips);
    f.raw = measure_raw_rate(a, b, data);
  }
  if (a >= 0) close(a);
  if (b >= 0) close(b);
  return f;
}

}  // namespace bench
