// Prints how much of a 9600 bit/s line a file transfer uses: two processes of the program
// joined by the line simulator throttled to 9600 bit/s (8N1, 960 bytes a second at most), and
// beside it the rate that line itself was measured to carry.
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "tests/process.h"
#include "tests/support.h"

int main() {
  using namespace bench;
  constexpr std::size_t size = 10240;
  const std::vector<std::string> line_options = {"--rate", "9600"};
  // The throttle alone first, on a linesim of its own: two seconds of bytes streamed one way.
  const LineFigures line = measure_line(line_options, make_data(2 * 960, 3), 0);
  test::TempDir dir_a, dir_b;
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + (i >> 8));
  dir_a.write("DATA.BIN", data);
  dir_b.write("RUN.CMD", "g data.bin\r|s");
  Cable cable(line_options);
  if (!cable.ok()) return 1;
  test::Process a({binary, "--line", cable.a}, dir_a.path());
  if (!a.wait_for_output("A=>")) return 1;
  double start = now_seconds();
  test::Process b({binary, "--line", cable.b, "run.cmd"}, dir_b.path());
  while (!b.poll_exit(20)) a.poll_exit(0);
  double elapsed = now_seconds() - start;
  bool ok = b.wait_exit(1) == 0 && dir_b.read("DATA.BIN") == data;
  a.type("q\r");
  a.wait_exit();
  cable.stop();
  char measured[64] = "NOT MEASURED";
  if (line.raw >= 0) std::snprintf(measured, sizeof measured, "%.1f bytes/s", line.raw);
  std::printf(
      "link_over_9600: %.0f bytes/s for a %zu-byte file at 9600 bit/s (%.0f%% of the "
      "line's 960 bytes/s, the line measured %s; %.2f s in all with start-up and typing, %s)\n",
      double(size) / elapsed, size, 100.0 * double(size) / elapsed / 960.0, measured, elapsed,
      ok ? "file identical" : "TRANSFER FAILED");
  return ok ? 0 : 1;
}
