// Prints the CPU seconds the program uses while it idles 10 seconds at its prompt on a
// pseudo-terminal line (target: below 0.05 s), and 10 seconds in the word editor with no key
// pressed (target: at most 0.01 s).
#include <unistd.h>

#include <cstdio>

#include "bench/bench_support.h"
#include "tests/process.h"
#include "tests/support.h"

namespace {

// The CPU seconds of 10 idle seconds.
double idle_seconds(test::Process& p) {
  // The program runs under "sh -c exec", so the pid is the program's own.
  const double before = bench::cpu_time(p.pid());
  sleep(10);
  return bench::cpu_time(p.pid()) - before;
}

}  // namespace

int main() {
  test::TempDir dir;
  test::Process p({QUORLINK_BINARY, "--line", "pty"}, dir.path());
  if (!p.wait_for_output("A=>")) {
    std::fprintf(stderr, "the program did not show its prompt\n");
    return 1;
  }
  const double prompt = idle_seconds(p);
  p.type("w\r");
  if (!p.wait_for_output("INSERT OFF")) {
    std::fprintf(stderr, "the program did not show the editor\n");
    return 1;
  }
  const double editor = idle_seconds(p);
  p.type("\x11q\r");
  p.wait_exit();
  std::printf("idle_cpu: %.3f CPU seconds in 10 s at the prompt (target < 0.05)\n", prompt);
  std::printf("idle_cpu: %.3f CPU seconds in 10 s in the editor (target <= 0.01)\n", editor);
  return 0;
}
