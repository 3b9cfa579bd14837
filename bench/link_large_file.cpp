// Moves a sparse file of 5 GiB between two processes of the program over a pseudo-terminal on
// the extended link (the classic link refuses files of 4 GiB and more), then checks that the
// copy has the same size and bytes. Prints the rate.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/process.h"
#include "tests/support.h"

namespace {

// Both files, compared a mebibyte at a time.
bool same_files(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
      return false;
  }
  return fa.eof() && fb.eof();
}

}  // namespace

int main() {
  constexpr long long size = 5LL << 30;
  test::TempDir dir_a, dir_b;
  dir_a.write("HUGE.BIN", "");
  if (truncate(dir_a.file("HUGE.BIN").c_str(), size) != 0) return 1;
  dir_b.write("RUN.CMD", "g huge.bin\r|s");
  test::Process a({QUORLINK_BINARY, "--line", "pty"}, dir_a.path());
  if (!a.wait_for_output("A=>")) return 1;
  std::smatch m;
  if (!std::regex_search(a.out, m, std::regex("Line: (/dev/pts/[0-9]+)"))) return 1;
  const double start = bench::now_seconds();
  test::Process b({QUORLINK_BINARY, "--line", m[1].str(), "run.cmd"}, dir_b.path());
  while (!b.poll_exit(20)) {
    a.poll_exit(0);
    // The consoles' progress lines are not kept: only their ends are looked at.
    if (a.out.size() > (1 << 20)) a.out.erase(0, a.out.size() - 4096);
    if (b.out.size() > (1 << 20)) b.out.erase(0, b.out.size() - 4096);
  }
  const int status = b.wait_exit(1);
  const double elapsed = bench::now_seconds() - start;
  const bool received = b.out.find("       1 File(s) received.") != std::string::npos;
  const bool same = received && same_files(dir_a.file("HUGE.BIN"), dir_b.file("HUGE.BIN"));
  a.type("q\r");
  a.wait_exit();
  std::printf("link_large_file: %.2f MB/s for a sparse %lld-byte file over a pty (%.1f s, %s)\n",
              double(size) / elapsed / 1e6, size, elapsed,
              status == 0 && same ? "file identical" : "TRANSFER FAILED");
  if (!same) std::fprintf(stderr, "%s\n", b.out.c_str());
  return status == 0 && same ? 0 : 1;
}
