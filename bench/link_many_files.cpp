// Prints how a batch of many small files goes between two processes of the program over a
// pseudo-terminal: one copy serves, the other runs a command file whose "g f*.dat" gets 250,
// 500, 1000 and 2000 files of 1 KiB. Files/s and ms a file show whether a file's cost grows
// with the batch. lrzsz's "sz f*.dat" into "rz" on a socat pty pair is the anchor, when both
// are installed. The figures are printed, never judged; a batch that does not arrive whole
// fails the benchmark.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "bench/bench_support.h"
#include "tests/process.h"
#include "tests/support.h"

namespace {

using bench::now_seconds;

constexpr int counts[] = {250, 500, 1000, 2000};
constexpr std::size_t file_size = 1024;

void write_files(const test::TempDir& dir, int count) {
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.dat", i);
    dir.write(name, bench::make_data(file_size, static_cast<std::uint64_t>(i)));
  }
}

// Whether dir holds count files of the batch, each as sent (names in either case).
bool arrived(const test::TempDir& dir, int count) {
  for (int i = 0; i < count; ++i) {
    char lower[16], upper[16];
    std::snprintf(lower, sizeof lower, "f%04d.dat", i);
    std::snprintf(upper, sizeof upper, "F%04d.DAT", i);
    const std::string name = dir.exists(upper) ? upper : lower;
    if (dir.read(name) != bench::make_data(file_size, static_cast<std::uint64_t>(i))) return false;
  }
  return true;
}

void report(const char* who, int count, double seconds, bool whole) {
  std::printf("link_many_files: %-16s %5d files: %8.1f files/s, %7.2f ms a file (%.2f s)%s\n", who,
              count, count / seconds, seconds * 1000 / count, seconds,
              whole ? "" : "  BATCH INCOMPLETE");
}

// Seconds from "Receiving file(s)" on the getter's console to its quitting; -1 on failure.
double run_ours(int count) {
  test::TempDir dir_a, dir_b;
  write_files(dir_a, count);
  dir_b.write("RUN.CMD", "g f*.dat\r|s");
  test::Process a({QUORLINK_BINARY, "--line", "pty"}, dir_a.path());
  if (!a.wait_for_output("A=>")) return -1;
  std::smatch m;
  if (!std::regex_search(a.out, m, std::regex("Line: (/dev/pts/[0-9]+)"))) return -1;
  test::Process b({QUORLINK_BINARY, "--line", m[1].str(), "run.cmd"}, dir_b.path());
  double start = -1;
  // Both consoles are read all along: a console nobody reads stalls its program.
  while (!b.poll_exit(5)) {
    a.poll_exit(0);
    if (start < 0 && b.out.find("Receiving file(s)") != std::string::npos) start = now_seconds();
  }
  const double end = now_seconds();
  const int status = b.wait_exit(1);
  a.type("q\r");
  if (a.wait_exit(10) == -1) a.signal(SIGKILL);
  const bool whole = status == 0 && arrived(dir_b, count);
  if (start < 0) start = end;
  report("ours (g f*.dat)", count, end - start, whole);
  return whole ? end - start : -1;
}

// lrzsz's batch on a socat pty pair; false when it could not be set up.
bool run_lrzsz(int count) {
  test::TempDir dir_a, dir_b, links;
  write_files(dir_a, count);
  const std::string x = links.file("x"), y = links.file("y");
  test::Process pair({"socat", "pty,raw,echo=0,link=" + x, "pty,raw,echo=0,link=" + y},
                     links.path());
  for (int i = 0; i < 200 && !(std::filesystem::exists(x) && std::filesystem::exists(y)); ++i)
    pair.poll_exit(10);
  if (!std::filesystem::exists(x) || !std::filesystem::exists(y)) return false;
  const double start = now_seconds();
  test::Process recv({"/bin/sh", "-c", "exec rz -q -b < \"$0\" > \"$0\"", y}, dir_b.path());
  test::Process send({"/bin/sh", "-c", "exec sz -q -b f*.dat < \"$0\" > \"$0\"", x}, dir_a.path());
  // sz ends once rz has confirmed the last file; rz itself lingers in its closing wait.
  while (!send.poll_exit(5)) recv.poll_exit(0);
  const double end = now_seconds();
  if (recv.wait_exit(40) == -1) recv.signal(SIGKILL);
  pair.signal(SIGTERM);
  pair.wait_exit(5);
  report("lrzsz (sz / rz)", count, end - start, arrived(dir_b, count));
  return true;
}

}  // namespace

int main() {
  bool ok = true;
  for (int count : counts) ok = run_ours(count) >= 0 && ok;
  if (test::installed("sz") && test::installed("rz") && test::installed("socat")) {
    for (int count : counts) run_lrzsz(count);
  } else {
    std::printf("link_many_files: lrzsz or socat not installed, no anchor\n");
  }
  return ok ? 0 : 1;
}
