// Prints the rate of a file transfer between two processes of the program over a
// pseudo-terminal: one copy serves, the other runs a command file that gets a 32 MiB file and
// quits. The figure includes start-up and the typing pace of the command file.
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
  constexpr std::size_t size = 32u << 20;
  test::TempDir dir_a, dir_b;
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  dir_a.write("BIG.BIN", data);
  dir_b.write("RUN.CMD", "g big.bin\r|s");
  test::Process a({QUORLINK_BINARY, "--line", "pty"}, dir_a.path());
  if (!a.wait_for_output("A=>")) return 1;
  std::smatch m;
  if (!std::regex_search(a.out, m, std::regex("Line: (/dev/pts/[0-9]+)"))) return 1;
  double start = now_seconds();
  test::Process b({QUORLINK_BINARY, "--line", m[1].str(), "run.cmd"}, dir_b.path());
  // Both consoles are read all along, as a terminal would: a console nobody reads stalls its
  // program.
  while (!b.poll_exit(20)) a.poll_exit(0);
  int status = b.wait_exit(1);
  double elapsed = now_seconds() - start;
  bool same = dir_b.read("BIG.BIN") == data;
  a.type("q\r");
  a.wait_exit();
  std::printf(
      "link_transfer: %.2f MB/s for a %zu-byte file between two processes over a pty "
      "(%.2f s in all, %s)\n",
      double(size) / elapsed / 1e6, size, elapsed,
      status == 0 && same ? "file identical" : "TRANSFER FAILED");
  if (status != 0 || !same)
    std::fprintf(stderr, "status %d, same %d\n%s\n", status, same,
                 b.out.substr(b.out.size() > 800 ? b.out.size() - 800 : 0).c_str());
  return status == 0 && same ? 0 : 1;
}
