// Prints the CPU seconds the program uses while it idles 10 seconds at its prompt on a
// pseudo-terminal line (target: below 0.05 s).
#include <unistd.h>

#include <cstdio>

#include "bench/bench_support.h"
#include "tests/process.h"
#include "tests/support.h"

int main() {
  test::TempDir dir;
  test::Process p({QUORLINK_BINARY, "--line", "pty"}, dir.path());
  if (!p.wait_for_output("A=>")) {
    std::fprintf(stderr, "the program did not show its prompt\n");
    return 1;
  }
  // The program runs under "sh -c exec", so the pid is the program's own.
  double before = bench::cpu_time(p.pid());
  sleep(10);
  double after = bench::cpu_time(p.pid());
  p.type("q\r");
  p.wait_exit();
  std::printf("idle_cpu: %.3f CPU seconds in 10 s at the prompt (target < 0.05)\n", after - before);
  return 0;
}
