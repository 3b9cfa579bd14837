// Prints what noise on both directions of the line does to link transfers: for a few bit-flip
// rates, transfers of one file between two processes of the program through the line simulator
// (the same flip rate each way, a seed of its own per transfer), each counted as intact, ended
// with an error, completed but wrong, or hung (killed at its guard time). The counts are printed,
// never judged: only a run that could not be set up fails the benchmark.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/process.h"
#include "tests/support.h"

namespace {

constexpr std::size_t file_size = 200'000;
constexpr int runs_per_rate = 20;
constexpr const char* flip_rates[] = {"1e-5", "3e-5", "1e-4", "3e-4"};
// The getter's guard: a few of the program's 10-second time-outs and then some.
constexpr int guard_seconds = 90;
// How long the server may take to show its prompt again once the getter has gone: its own
// time-out, if it was left waiting, and a margin.
constexpr int server_return_seconds = 30;

using namespace bench;

enum class Outcome { intact, error, wrong, hung, broken };

struct Run {
  Outcome outcome = Outcome::broken;
  std::string error_kind;  // for an error: which message the getter showed
  bool server_stuck = false;
  long flips = 0;
  long checksum_errors = 0;
  double seconds = 0;
  std::string detail;
};

long count(const std::string& text, const std::string& needle) {
  long n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// Where a received file differs from what was sent, with each place's offset in its 1024-byte
// buffer: the four bytes after a buffer's last checksum are not covered by one.
std::string difference(const std::string& got, const std::string& data) {
  std::string text;
  if (got.size() != data.size()) {
    text = std::to_string(got.size()) + " bytes instead of " + std::to_string(data.size()) + "; ";
  }
  std::size_t n = std::min(got.size(), data.size()), differing = 0;
  std::string places;
  for (std::size_t i = 0; i < n; ++i) {
    if (got[i] == data[i]) continue;
    if (++differing <= 5) {
      places += (places.empty() ? "" : ", ") + std::to_string(i) + " (" + std::to_string(i % 1024) +
                " in its buffer)";
    }
  }
  text += std::to_string(differing) + " byte(s) differ";
  if (!places.empty()) text += ", at " + places + (differing > 5 ? ", ..." : "");
  return text;
}

Run run_one(const std::string& rate, int seed, const std::string& data) {
  Run r;
  Cable cable({"--flip-ab", rate, "--flip-ba", rate, "--seed", std::to_string(seed)});
  if (!cable.ok()) {
    r.detail = "the line simulator did not start";
    return r;
  }
  test::TempDir dir_a, dir_b;
  dir_a.write("DATA.BIN", data);
  dir_b.write("RUN.CMD", "g data.bin\r|s");
  auto a = spawn({binary, "--line", cable.a}, dir_a.path());
  if (!a->wait_for_output("A=>")) {
    r.detail = "the server showed no prompt";
    return r;
  }
  std::size_t served_from = a->out.size();
  double start = now_seconds();
  auto b = spawn({binary, "--line", cable.b, "run.cmd"}, dir_b.path());
  bool hung = false;
  // Both consoles are read all along: a console nobody reads stalls its program.
  while (!b->poll_exit(20)) {
    a->poll_exit(0);
    if (now_seconds() - start > guard_seconds) {
      hung = true;
      b->signal(SIGKILL);
      b->wait_exit(5);
      break;
    }
  }
  r.seconds = now_seconds() - start;
  // A key typed while the server is still in a transfer would be taken as the operator's: it
  // is told to quit only once it shows its prompt again.
  double back_by = now_seconds() + server_return_seconds;
  while (a->out.find("A=>", served_from) == std::string::npos && now_seconds() < back_by) {
    if (a->poll_exit(50)) break;
  }
  if (a->out.find("A=>", served_from) != std::string::npos) {
    a->type("q\r");
    r.server_stuck = a->wait_exit(10) == -1;
  } else {
    r.server_stuck = true;
  }
  if (r.server_stuck) {
    a->signal(SIGKILL);
    a->wait_exit(5);
  }
  r.flips = flips_in(cable.stop());
  r.checksum_errors = count(b->out, "CHECKSUM ERROR!");

  const bool exists = dir_b.exists("DATA.BIN");
  const bool same = exists && dir_b.read("DATA.BIN") == data;
  const bool reported = b->out.find("1 File(s) received.") != std::string::npos;
  if (hung) {
    r.outcome = Outcome::hung;
  } else if (same) {
    r.outcome = Outcome::intact;
  } else if (reported) {
    r.outcome = Outcome::wrong;
    r.detail = exists ? "reported received, but " + difference(dir_b.read("DATA.BIN"), data)
                      : "reported received, but there is no file";
  } else {
    r.outcome = Outcome::error;
    if (b->out.find("Aborted owing to too many errors!") != std::string::npos) {
      r.error_kind = "too many errors";
    } else if (b->out.find("* TIME-OUT *") != std::string::npos) {
      r.error_kind = "time-out";
    } else if (b->out.find("^Z Aborted.") != std::string::npos) {
      r.error_kind = "^Z aborted";
    } else {
      r.error_kind = "other";
      r.detail = std::string(exists ? "file differs" : "no file") +
                 ", no abort shown; getter's last output: " + tail(b->out, 200);
    }
  }
  if (hung) r.detail = "getter killed after " + std::to_string(guard_seconds) + " s";
  return r;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string data = make_data(file_size, 7);
  std::printf(
      "link_noise: %zu-byte file, %d transfers per flip rate between two processes through "
      "linesim, unthrottled, the same flip rate each way (--flip-ab P --flip-ba P), a seed per "
      "transfer; the transfers of one rate run side by side\n",
      data.size(), runs_per_rate);
  std::printf(
      "  flip rate  intact  error (too many errors/time-out/other)  wrong  hung  | flips applied "
      " checksum errors  server stuck  longest s\n");
  int result = 0;
  int seed_base = 1000;
  for (const char* rate : flip_rates) {
    std::vector<Run> runs(runs_per_rate);
    {
      std::vector<std::thread> threads;
      for (int i = 0; i < runs_per_rate; ++i) {
        threads.emplace_back([&, i] { runs[i] = run_one(rate, seed_base + i, data); });
      }
      for (auto& t : threads) t.join();
    }
    seed_base += 1000;
    int intact = 0, errors = 0, wrong = 0, hung = 0, broken = 0, too_many = 0, timeouts = 0,
        other = 0, stuck = 0;
    long flips = 0, checksum_errors = 0;
    double longest = 0;
    std::vector<std::string> details;
    for (int i = 0; i < runs_per_rate; ++i) {
      const Run& r = runs[i];
      switch (r.outcome) {
        case Outcome::intact:
          ++intact;
          break;
        case Outcome::error:
          ++errors;
          if (r.error_kind == "too many errors") {
            ++too_many;
          } else if (r.error_kind == "time-out") {
            ++timeouts;
          } else {
            ++other;
          }
          break;
        case Outcome::wrong:
          ++wrong;
          break;
        case Outcome::hung:
          ++hung;
          break;
        case Outcome::broken:
          ++broken;
          break;
      }
      stuck += r.server_stuck;
      flips += r.flips;
      checksum_errors += r.checksum_errors;
      longest = std::max(longest, r.seconds);
      std::string note = r.detail;
      if (r.error_kind == "^Z aborted") note = "ended with ^Z Aborted.";
      if (r.server_stuck) {
        note += std::string(note.empty() ? "" : "; ") + "the server did not quit within " +
                std::to_string(server_return_seconds) + " s of the getter's end";
      }
      if (!note.empty()) {
        details.push_back("seed " + std::to_string(seed_base - 1000 + i) + ": " + note);
      }
    }
    char error_cell[64];
    std::snprintf(error_cell, sizeof error_cell, "%d (%d/%d/%d)", errors, too_many, timeouts,
                  other);
    std::printf("  %-9s  %6d  %-38s  %5d  %4d  | %13ld  %15ld  %12d  %9.1f\n", rate, intact,
                error_cell, wrong, hung, flips, checksum_errors, stuck, longest);
    for (const auto& d : details) std::printf("      %s\n", d.c_str());
    if (broken > 0) {
      std::printf("      BROKEN: %d runs could not be set up\n", broken);
      result = 1;
    }
  }
  std::printf(
      "  (the bytes at 1020..1023 of each 1024-byte buffer come after its fourth and last "
      "checksum and are covered by none)\n");
  return result;
}
