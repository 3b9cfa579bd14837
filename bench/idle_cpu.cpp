// Prints the CPU seconds the program uses while it idles 10 seconds at its prompt on a
// pseudo-terminal line (target: below 0.05 s), 10 seconds in the word editor with no key
// pressed (target: at most 0.01 s), and 10 seconds at the prompt while its device has gone
// away and is looked for again (target: below 0.05 s).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "tests/process.h"
#include "tests/support.h"
#include "tests/test_line.h"

namespace {

constexpr unsigned idle_seconds = 10;

// The CPU seconds p uses in idle_seconds from now.
double cpu_while_idle(test::Process& p) {
  // The program runs under "sh -c exec", so the pid is the program's own.
  const double before = bench::cpu_time(p.pid());
  sleep(idle_seconds);
  return bench::cpu_time(p.pid()) - before;
}

bool shows(test::Process& p, const char* text, const char* what) {
  if (p.wait_for_output(text)) return true;
  std::fprintf(stderr, "the program did not show %s\n", what);
  return false;
}

}  // namespace

int main() {
  test::TempDir dir;
  test::Process p({QUORLINK_BINARY, "--line", "pty"}, dir.path());
  if (!shows(p, "A=>", "its prompt")) return 1;
  const double prompt_cpu = cpu_while_idle(p);
  p.type("w\r");
  if (!shows(p, "INSERT OFF", "the editor")) return 1;
  const double editor_cpu = cpu_while_idle(p);
  p.type("\x11q\r");
  p.wait_exit();
  std::printf("idle_cpu: %.3f CPU seconds in %u s at the prompt (target < 0.05)\n", prompt_cpu,
              idle_seconds);
  std::printf("idle_cpu: %.3f CPU seconds in %u s in the editor (target <= 0.01)\n", editor_cpu,
              idle_seconds);

  // A device behind a link, pulled out: the link and the pseudo-terminal go.
  auto device = std::make_unique<test::TestLine>();
  test::TempDir locks;
  const std::string link = dir.file("device");
  if (symlink(device->path.c_str(), link.c_str()) != 0) return 1;
  test::Process q({QUORLINK_BINARY, "--line", link, "--lock-dir", locks.path()}, dir.path());
  if (!shows(q, "A=>", "its prompt")) return 1;
  unlink(link.c_str());
  device.reset();
  if (!shows(q, "went away", "that its device went")) return 1;
  const double away_cpu = cpu_while_idle(q);
  q.type("q\r");
  q.wait_exit();
  std::printf("idle_cpu: %.3f CPU seconds in %u s with the device away (target < 0.05)\n", away_cpu,
              idle_seconds);
  return 0;
}
