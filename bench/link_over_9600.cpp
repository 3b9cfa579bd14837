// Prints how much of a 9600 bit/s line a file transfer uses: two processes of the program
// joined by the line simulator throttled to 9600 bit/s (8N1, 960 bytes a second at most).
#include <time.h>

#include <cstdio>
#include <regex>
#include <string>

#include "bench/bench_support.h"
#include "tests/process.h"
#include "tests/support.h"

namespace {

using bench::now_seconds;

}  // namespace

int main() {
  constexpr std::size_t size = 10240;
  const std::string binary = QUORLINK_BINARY;
  const std::string linesim = binary.substr(0, binary.rfind('/')) + "/linesim";
  test::TempDir dir_a, dir_b, dir_sim;
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + (i >> 8));
  dir_a.write("DATA.BIN", data);
  dir_b.write("RUN.CMD", "g data.bin\r|s");
  test::Process sim({linesim, "--rate", "9600"}, dir_sim.path());
  std::smatch m;
  if (!sim.wait_for_output("\nB /dev/") || !sim.wait_for_output("\n", 5) ||
      !std::regex_search(sim.out, m, std::regex("A (/dev/pts/[0-9]+)\nB (/dev/pts/[0-9]+)"))) {
    return 1;
  }
  test::Process a({binary, "--line", m[1].str()}, dir_a.path());
  if (!a.wait_for_output("A=>")) return 1;
  double start = now_seconds();
  test::Process b({binary, "--line", m[2].str(), "run.cmd"}, dir_b.path());
  while (!b.poll_exit(20)) a.poll_exit(0);
  double elapsed = now_seconds() - start;
  bool ok = b.wait_exit(1) == 0 && dir_b.read("DATA.BIN") == data;
  a.type("q\r");
  a.wait_exit();
  sim.close_input();
  sim.wait_exit();
  std::printf(
      "link_over_9600: %.0f bytes/s for a %zu-byte file at 9600 bit/s (%.0f%% of the "
      "line's 960 bytes/s; %.2f s in all with start-up and typing, %s)\n",
      double(size) / elapsed, size, 100.0 * double(size) / elapsed / 960.0, elapsed,
      ok ? "file identical" : "TRANSFER FAILED");
  return ok ? 0 : 1;
}
