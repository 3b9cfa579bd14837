// Prints what a noisy 9600 bit/s line does to XMODEM transfers against lrzsz: our receive from
// sx and our send to rx, through bit flips and, separately, dropped bytes at one in 2000 per
// byte each way, twenty seeded transfers of a 4000-byte file each. Every transfer is counted
// as intact (our program said it completed and the receiver has the file), failed as reported,
// WRONG (completed by our program's word, the file not as sent), UNREPORTED (neither word) or
// HUNG (still running at its guard). The counts are printed, never judged: only a run that
// could not be set up fails the benchmark.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/xmodem_peer.h"

namespace {

constexpr std::size_t file_size = 4000;
constexpr int runs_per_case = 20;
constexpr int parallel_runs = 10;
constexpr int guard_seconds = 180;
constexpr const char* fault_rate = "0.0005";

using test::Xmodem;

enum class Outcome { intact, failed, wrong, unreported, hung, broken };

struct Case {
  const char* name;
  Xmodem way;
  const char* fault;  // the linesim option, for both directions
};

struct Run {
  Outcome outcome = Outcome::broken;
  double seconds = 0;
  long repeats = 0;  // as our last counters line says
  std::string failure;
  std::string detail;
};

long last_repeats(const std::string& screen) {
  const std::string label = " block(s) repeated.";
  const auto at = screen.rfind(label);
  if (at == std::string::npos || at < 8) return 0;
  return std::atol(screen.substr(at - 8, 8).c_str());
}

Run run_one(const Case& c, int seed) {
  Run r;
  const std::string data = bench::make_data(file_size, static_cast<std::uint64_t>(seed));
  const std::string fault = c.fault;
  test::Cable cable({"--rate", "9600", fault + "-ab", fault_rate, fault + "-ba", fault_rate,
                     "--seed", std::to_string(seed)});
  if (!cable.ok()) {
    r.detail = "the line simulator did not start";
    return r;
  }
  const double start = bench::now_seconds();
  const auto x = test::run_xmodem(c.way, cable.a, cable.b, data, guard_seconds);
  r.seconds = bench::now_seconds() - start;
  r.repeats = last_repeats(x.screen);
  for (const auto& m : test::xmodem_failures) {
    if (x.screen.find(m) != std::string::npos) r.failure = m;
  }
  const std::string want = test::padded(data, c.way == Xmodem::our_receive ? '\x1a' : '\0');
  if (!x.started) {
    r.detail = "the transfer did not start: " + bench::tail(x.screen + x.peer_said, 200);
  } else if (x.status == -1) {
    r.outcome = Outcome::hung;
  } else if (x.succeeded && x.kept == want) {
    r.outcome = Outcome::intact;
  } else if (x.succeeded) {
    r.outcome = Outcome::wrong;
    r.detail = std::to_string(x.kept.size()) + " bytes kept; line: " + cable.stop();
  } else if (x.failed) {
    r.outcome = Outcome::failed;
  } else {
    r.outcome = Outcome::unreported;
    r.detail = bench::tail(x.screen, 300);
  }
  return r;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!test::installed("sx") || !test::installed("rx")) {
    std::printf("xmodem_noise: lrzsz (sx, rx) is not installed\n");
    return 1;
  }
  const Case cases[] = {
      {"our receive from sx, bit flips", Xmodem::our_receive, "--flip"},
      {"our receive from sx, dropped bytes", Xmodem::our_receive, "--drop"},
      {"our send to rx, bit flips", Xmodem::our_send, "--flip"},
      {"our send to rx, dropped bytes", Xmodem::our_send, "--drop"},
  };
  std::printf(
      "xmodem_noise: a %zu-byte file through linesim at 9600 bit/s, %s per byte each way, seeds "
      "1 to %d, %d transfers at a time\n",
      file_size, fault_rate, runs_per_case, parallel_runs);
  constexpr int case_count = sizeof cases / sizeof cases[0];
  std::vector<Run> runs(case_count * runs_per_case);
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < parallel_runs; ++t) {
    pool.emplace_back([&] {
      for (int i; (i = next++) < static_cast<int>(runs.size());) {
        runs[i] = run_one(cases[i / runs_per_case], i % runs_per_case + 1);
      }
    });
  }
  for (auto& t : pool) t.join();

  int result = 0;
  for (int c = 0; c < case_count; ++c) {
    int counts[6] = {};
    double longest = 0, total = 0;
    long repeats = 0;
    std::string notes;
    for (int s = 0; s < runs_per_case; ++s) {
      const Run& r = runs[c * runs_per_case + s];
      ++counts[static_cast<int>(r.outcome)];
      longest = std::max(longest, r.seconds);
      total += r.seconds;
      repeats += r.repeats;
      const char* what = r.outcome == Outcome::failed       ? "failed as reported: "
                         : r.outcome == Outcome::wrong      ? "WRONG: "
                         : r.outcome == Outcome::unreported ? "UNREPORTED: "
                         : r.outcome == Outcome::hung       ? "HUNG"
                         : r.outcome == Outcome::broken     ? "BROKEN: "
                                                            : nullptr;
      if (what != nullptr) {
        notes += "    seed " + std::to_string(s + 1) + ": " + what + r.failure + r.detail + "\n";
      }
      if (r.outcome == Outcome::broken) result = 1;
    }
    std::printf(
        "  %-36s %2d of %d arrived intact, %d failed as reported, %d WRONG, %d UNREPORTED, %d "
        "HUNG; %ld blocks repeated in all; %.1f s a transfer on average, %.1f s the longest\n",
        cases[c].name, counts[0], runs_per_case, counts[1], counts[2], counts[3], counts[4],
        repeats, total / runs_per_case, longest);
    std::fputs(notes.c_str(), stdout);
  }
  return result;
}
