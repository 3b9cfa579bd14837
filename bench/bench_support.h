// Shared by the benchmarks: the clock, the program's and the line simulator's paths, test data,
// starting processes, and a line simulator with the two paths it shows.
#pragma once

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/process.h"

namespace bench {

inline double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline const std::string binary = QUORLINK_BINARY;
inline const std::string linesim = binary.substr(0, binary.rfind('/')) + "/linesim";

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

inline std::unique_ptr<test::Process> spawn(const std::vector<std::string>& args,
                                            const std::string& dir) {
  return std::make_unique<test::Process>(args, dir);
}

// A line simulator and the slave paths of its two ends; stop() returns its report of what each
// direction carried.
class Cable {
 public:
  explicit Cable(const std::vector<std::string>& options) {
    std::vector<std::string> args = {linesim};
    args.insert(args.end(), options.begin(), options.end());
    sim_ = spawn(args, std::filesystem::temp_directory_path().string());
    static const std::regex paths("A (/dev/pts/[0-9]+)\nB (/dev/pts/[0-9]+)\n");
    double end = now_seconds() + 10;
    std::smatch m;
    while (!std::regex_search(sim_->out, m, paths)) {
      if (sim_->poll_exit(50) || now_seconds() > end) return;
    }
    a = m[1].str();
    b = m[2].str();
  }
  ~Cable() { stop(); }
  bool ok() const { return !a.empty(); }
  std::string stop() {
    if (stopped_) return sim_->err;
    stopped_ = true;
    sim_->close_input();
    sim_->wait_exit(5);
    return sim_->err;
  }

  std::string a, b;

 private:
  std::unique_ptr<test::Process> sim_;
  bool stopped_ = false;
};

}  // namespace bench
