// Prints the CPU seconds the program uses while it idles 10 seconds at its prompt on a
// pseudo-terminal line (target: below 0.05 s).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/process.h"
#include "tests/support.h"

namespace {

double cpu_seconds(pid_t pid) {
  // The program runs under "sh -c exec", so the pid is the program's own.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::size_t close = stat.rfind(')');
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main() {
  test::TempDir dir;
  test::Process p({QUORLINK_BINARY, "--line", "pty"}, dir.path());
  if (!p.wait_for_output("A=>")) {
    std::fprintf(stderr, "the program did not show its prompt\n");
    return 1;
  }
  double before = cpu_seconds(p.pid());
  sleep(10);
  double after = cpu_seconds(p.pid());
  p.type("q\r");
  p.wait_exit();
  std::printf("idle_cpu: %.3f CPU seconds in 10 s at the prompt (target < 0.05)\n", after - before);
  return 0;
}
