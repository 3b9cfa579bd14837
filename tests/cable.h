// The line simulator as a child process: a null-modem cable between two new pseudo-terminals,
// the slave paths of its two ends, and its report of what each direction carried; and a
// program started with a line as its standard input and output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/process.h"

namespace test {

inline const std::string linesim_binary =
    std::string(QUORLINK_BINARY).substr(0, std::string(QUORLINK_BINARY).rfind('/')) + "/linesim";

class Cable {
 public:
  explicit Cable(const std::vector<std::string>& options) {
    std::vector<std::string> args = {linesim_binary};
    args.insert(args.end(), options.begin(), options.end());
    sim_ = std::make_unique<Process>(args, std::filesystem::temp_directory_path().string());
    static const std::regex paths("A (/dev/pts/[0-9]+)\nB (/dev/pts/[0-9]+)\n");
    const std::int64_t end = now_ms() + 10'000;
    std::smatch m;
    while (!std::regex_search(sim_->out, m, paths)) {
      if (sim_->poll_exit(50) || now_ms() > end) return;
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
  std::unique_ptr<Process> sim_;
  bool stopped_ = false;
};

// The arguments that run command with the line at path as its standard input and output.
inline std::vector<std::string> on_line(const std::string& path,
                                        const std::vector<std::string>& command) {
  std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$@\" < \"$0\" > \"$0\"", path};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace test
