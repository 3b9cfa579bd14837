// Prints terminal mode's display rate for a host that sends 20 MB of text as fast as it is read
// (pausing at XOFF until XON), beside picocom showing the same stream on the same kind of
// pseudo-terminal; the rate with download capture on and whether the capture file holds the
// stream exactly; and the CPU terminal mode uses idling with nothing arriving. Each program's
// standard output is a pipe the benchmark reads, its standard input a pseudo-terminal that types
// nothing. The figures are printed, never judged: only a broken run of ours fails the benchmark.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support.h"

extern char** environ;

namespace {

using bench::now_seconds;
using bench::tail;

constexpr std::size_t stream_size = 20'000'000;
constexpr int rounds = 3;
constexpr int idle_seconds = 10;
constexpr int guard_seconds = 120;
constexpr char marker[] = "#### end of the stream ####\r\n";
constexpr std::uint8_t xon = 0x11;
constexpr std::uint8_t xoff = 0x13;

// Printable lines of 0 to 119 characters, each ending in CR LF, then the marker line; no byte the
// terminal drops or acts on, and no '#' before the marker.
std::string make_stream() {
  std::string s;
  s.reserve(stream_size);
  std::uint64_t x = 0x2545F4914F6CDD1Dull;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const std::size_t body = stream_size - (sizeof marker - 1);
  while (s.size() < body) {
    const std::size_t left = body - s.size();
    std::size_t length = next() % 120;
    // The last line takes what is left: no room is left too small for a CR LF.
    if (length + 2 > left || left - length - 2 == 1) length = left - 2;
    for (std::size_t i = 0; i < length; ++i) {
      const char c = static_cast<char>(0x20 + next() % 95);
      s.push_back(c == '#' ? '+' : c);
    }
    s += "\r\n";
  }
  s += marker;
  return s;
}

// A pseudo-terminal pair: the benchmark holds the master, a program opens the slave path. The
// slave stays open here too, so that the master never reads as hung up between programs.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    path = ptsname(master);
    slave = bench::open_raw(path);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  bool ok() const { return slave >= 0; }
  int master = -1;
  int slave = -1;
  std::string path;
};

// A program with its standard input on a pseudo-terminal that the benchmark may type into, its
// standard output a pipe the benchmark reads, its standard error kept in a file, run in dir.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& dir) : err_file_(dir + "/.err") {
    int out[2];
    if (!keys_.ok() || pipe2(out, O_CLOEXEC) != 0) return;
    // Room for what a program writes in one go, so that a reader a moment late never holds it.
    fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, keys_.slave, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> full = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A group of its own: picocom, ending, signals its whole group.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, "/bin/sh", &fa, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    out_ = out[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void type(const std::string& keys) {
    if (write(keys_.master, keys.data(), keys.size()) < 0) return;
  }

  // Reads what the program has written, waiting up to timeout_ms for some; false once its
  // output has ended.
  bool pump(int timeout_ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    // The pseudo-terminal of the keys is read too: its echo of nothing must never fill up.
    char drain[256];
    while (read(keys_.master, drain, sizeof drain) > 0) {
    }
    for (;;) {
      const ssize_t n = read(out_, buffer_.data(), buffer_.size());
      if (n == 0) return false;
      if (n < 0) return true;
      out.append(buffer_.data(), static_cast<std::size_t>(n));
    }
  }

  // Reads until the output holds text after position from, or until the guard time passes.
  // Only what is new is searched, so that waiting costs the same whatever came before.
  bool wait_for(const std::string& text, std::size_t from = 0, double guard = 20) {
    const double end = now_seconds() + guard;
    for (;;) {
      if (out.find(text, from) != std::string::npos) return true;
      if (out.size() >= text.size()) from = std::max(from, out.size() - text.size() + 1);
      if (now_seconds() > end || !pump(20)) return out.find(text, from) != std::string::npos;
    }
  }

  // Waits for the end; the exit status, or -1 after the guard time.
  int wait_exit(double guard = 10) {
    const double end = now_seconds() + guard;
    while (now_seconds() < end) {
      pump(0);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10'000);
    }
    return -1;
  }

  void stop() {
    if (pid_ <= 0 || ended_) return;
    kill(pid_, SIGTERM);
    if (wait_exit(5) < 0) {
      kill(pid_, SIGKILL);
      wait_exit(5);
    }
  }

  std::string errors() const {
    std::ifstream in(err_file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string out;

 private:
  std::vector<char> buffer_ = std::vector<char>(1 << 16);
  Pty keys_;
  std::string err_file_;
  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
};

// The host: writes the stream into the master as fast as the other side takes it, stops at
// XOFF until XON, and reads on after the last byte (so that what the terminal sends never backs
// up) until told to stop.
class Host {
 public:
  Host(int master, const std::string& stream) : master_(master), stream_(stream) {}
  ~Host() { finish(); }
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double first_byte_at() const { return first_byte_at_; }
  int xoffs() const { return xoffs_; }
  bool all_written() const { return written_ == stream_.size(); }
  std::size_t written() const { return written_; }
  int xons() const { return xons_; }
  // Time spent stopped by an XOFF until the XON.
  double paused_seconds() const { return paused_seconds_; }

 private:
  void run() {
    bool paused = false;
    double paused_at = 0;
    std::uint8_t in[4096];
    while (!stop_) {
      const bool more = written_ < stream_.size();
      pollfd p{master_, static_cast<short>(POLLIN | (more && !paused ? POLLOUT : 0)), 0};
      if (poll(&p, 1, 20) <= 0) continue;
      if (p.revents & POLLIN) {
        const ssize_t n = read(master_, in, sizeof in);
        for (ssize_t i = 0; i < n; ++i) {
          if (in[i] == xoff) {
            if (!paused) paused_at = now_seconds();
            paused = true;
            ++xoffs_;
          } else if (in[i] == xon) {
            if (paused) paused_seconds_ = paused_seconds_ + (now_seconds() - paused_at);
            paused = false;
            ++xons_;
          }
        }
      }
      if ((p.revents & POLLOUT) && more && !paused) {
        const std::size_t left = std::min<std::size_t>(stream_.size() - written_, 1 << 16);
        const ssize_t n = write(master_, stream_.data() + written_, left);
        if (n > 0) {
          if (written_ == 0) first_byte_at_ = now_seconds();
          written_ += static_cast<std::size_t>(n);
        }
      }
      if (p.revents & (POLLHUP | POLLERR)) usleep(1000);
    }
  }

  int master_;
  const std::string& stream_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<double> first_byte_at_{-1};
  std::atomic<int> xoffs_{0};
  std::atomic<int> xons_{0};
  std::atomic<double> paused_seconds_{0};
  std::atomic<std::size_t> written_{0};
};

struct Run {
  bool shown = false;   // the whole stream reached the output, exactly as sent
  double seconds = -1;  // first byte written to the marker in the output
  int xoffs = 0;        // pauses the host was asked for
  double paused = 0;    // seconds the host spent paused
  bench::Cpu cpu;       // what the program used meanwhile
  std::string problem;
};

// Streams into a program that shows the line: it has been started on the line pty and has
// shown ready_text; the time runs from the host's first byte until the marker is in the output.
Run stream_through(Child& child, Pty& line, const std::string& stream,
                   const std::string& ready_text) {
  Run r;
  if (!child.wait_for(ready_text)) {
    r.problem = "it never showed \"" + ready_text + "\"; it said: " + child.errors();
    return r;
  }
  // Whatever the program shows on its way in has been shown.
  for (std::size_t seen = 0; seen != child.out.size();) {
    seen = child.out.size();
    if (!child.pump(200)) break;
  }
  const std::size_t from = child.out.size();
  // The programs run under "sh -c exec", so the pid is the program's own.
  const bench::Cpu before = bench::cpu_of(child.pid());
  Host host(line.master, stream);
  host.start();
  const bool got = child.wait_for(marker, from, guard_seconds);
  const double at = now_seconds();
  const bench::Cpu after = bench::cpu_of(child.pid());
  r.cpu = {after.user - before.user, after.system - before.system};
  host.finish();
  r.xoffs = host.xoffs();
  r.paused = host.paused_seconds();
  if (!got) {
    r.problem = std::string(host.all_written() ? "the marker never showed"
                                               : "the host could not write it all") +
                " (" + std::to_string(host.written()) + " bytes written, " +
                std::to_string(child.out.size() - from) + " shown, " +
                std::to_string(host.xoffs()) + " XOFFs, " + std::to_string(host.xons()) +
                " XONs); its last output: " + tail(child.out, 200);
    return r;
  }
  r.seconds = at - host.first_byte_at();
  r.shown = child.out.size() - from == stream.size() &&
            child.out.compare(from, stream.size(), stream) == 0;
  if (!r.shown) {
    r.problem = "the output is not the stream: " + std::to_string(child.out.size() - from) +
                " bytes shown of " + std::to_string(stream.size());
  }
  return r;
}

bool have(const char* program) {
  const std::string check = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(check.c_str()) == 0;
}

std::vector<std::string> picocom_args(const std::string& line) {
  // No lock file, no reset of the line at the end: it is the benchmark's pty.
  return {"picocom", "--nolock", "--noreset", "--baud", "115200", line};
}

const char* const picocom_ready = "Terminal ready";
const char* const our_ready = "Command file completed.";

Run run_ours(const std::string& stream) {
  test::TempDir dir;
  Pty line;
  dir.write("T.CMD", "t\r");
  Child ours({bench::binary, "--line", line.path, "T.CMD"}, dir.path());
  Run r = stream_through(ours, line, stream, our_ready);
  ours.type("\x16q");
  if (r.problem.empty() && !ours.wait_for("Returning to command mode.")) {
    r.problem = "Q did not return to the prompt";
  }
  ours.type("q\r");
  if (ours.wait_exit() != 0 && r.problem.empty()) r.problem = "it did not quit at the prompt";
  return r;
}

Run run_picocom(const std::string& stream) {
  test::TempDir dir;
  Pty line;
  Child pico(picocom_args(line.path), dir.path());
  Run r = stream_through(pico, line, stream, picocom_ready);
  pico.stop();
  return r;
}

struct Capture {
  Run run;
  bool identical = false;
  std::string note;
};

Capture run_capture(const std::string& stream) {
  Capture c;
  test::TempDir dir;
  Pty line;
  dir.write("T.CMD",
            "t\r\x16"
            "dCAPTURE.TXT\r");
  Child ours({bench::binary, "--line", line.path, "T.CMD"}, dir.path());
  c.run = stream_through(ours, line, stream, our_ready);
  ours.type("\x16z");
  if (!ours.wait_for("Download file closed.")) c.note = "Z did not close the file; ";
  ours.type("\x16q");
  ours.wait_for("Returning to command mode.");
  ours.type("q\r");
  if (ours.wait_exit() != 0) c.note += "it did not quit at the prompt; ";
  const std::string got = dir.read("CAPTURE.TXT");
  c.identical = got == stream + '\x1a';
  if (!c.identical) {
    const std::string expected = stream + '\x1a';
    auto diff = std::mismatch(got.begin(), got.begin() + std::min(got.size(), expected.size()),
                              expected.begin());
    c.note += "CAPTURE DIFFERS: " + std::to_string(got.size()) + " bytes, first difference at " +
              std::to_string(diff.first - got.begin());
  }
  return c;
}

// The run of median time among runs that worked, or null when none did.
const Run* median_run(std::vector<Run>& runs) {
  if (runs.empty()) return nullptr;
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return &runs[runs.size() / 2];
}

double rate(const Run& r) {
  return double(stream_size) / r.seconds / 1e6;
}

void print_runs(const char* who, std::vector<Run>& runs) {
  const Run* m = median_run(runs);
  if (m == nullptr) return;
  std::string all;
  for (const Run& r : runs) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.1f", all.empty() ? "" : " ", rate(r));
    all += buf;
  }
  std::printf(
      "terminal_throughput: %-7s %.3f s for %zu bytes shown, %.1f MB/s (runs: %s MB/s); CPU "
      "%.2f s user, %.2f s system",
      who, m->seconds, stream_size, rate(*m), all.c_str(), m->cpu.user, m->cpu.system);
  if (m->xoffs > 0) {
    std::printf("; %d XOFFs, the host stood %.3f s in all", m->xoffs, m->paused);
  }
  std::printf("\n");
}

// Idle in terminal mode with nothing arriving and nothing typed, picocom beside it when there.
bool measure_idle(bool picocom) {
  test::TempDir dir, pico_dir;
  Pty line, pico_line;
  dir.write("T.CMD", "t\r");
  Child ours({bench::binary, "--line", line.path, "T.CMD"}, dir.path());
  std::unique_ptr<Child> pico;
  if (picocom) pico = std::make_unique<Child>(picocom_args(pico_line.path), pico_dir.path());
  const bool ready = ours.wait_for(our_ready) && (!pico || pico->wait_for(picocom_ready));
  if (!ready) {
    std::printf("terminal_throughput: IDLE RUN FAILED: not in terminal mode\n");
    return false;
  }
  // Settled first: the start-up's own work is not idling.
  usleep(500'000);
  const double ours_before = bench::cpu_time(ours.pid());
  const double pico_before = pico ? bench::cpu_time(pico->pid()) : 0;
  const double end = now_seconds() + idle_seconds;
  while (now_seconds() < end) {
    ours.pump(100);
    if (pico) pico->pump(0);
  }
  std::printf(
      "terminal_throughput: idle in terminal mode %.4f CPU seconds in %d s (target <= 0.01)",
      bench::cpu_time(ours.pid()) - ours_before, idle_seconds);
  if (pico) std::printf("; picocom %.4f", bench::cpu_time(pico->pid()) - pico_before);
  std::printf("\n");
  ours.type("\x16q");
  ours.wait_for("Returning to command mode.");
  ours.type("q\r");
  ours.wait_exit();
  if (pico) pico->stop();
  return true;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string stream = make_stream();
  const bool picocom = have("picocom");
  bool failed = false;

  // Taken in turns, so that a change in the machine's load falls on both.
  std::vector<Run> ours, pico;
  for (int round = 0; round < rounds && !failed; ++round) {
    Run r = run_ours(stream);
    if (!r.problem.empty() || !r.shown) {
      std::printf("terminal_throughput: OUR RUN FAILED: %s\n", r.problem.c_str());
      failed = true;
    } else {
      ours.push_back(r);
    }
    if (!picocom) continue;
    Run p = run_picocom(stream);
    if (p.shown) {
      pico.push_back(p);
    } else {
      std::printf("terminal_throughput: picocom's run failed: %s\n", p.problem.c_str());
    }
  }
  print_runs("ours", ours);
  if (!picocom) {
    std::printf("terminal_throughput: picocom not installed\n");
  } else {
    print_runs("picocom", pico);
    if (!ours.empty() && !pico.empty()) {
      std::printf("terminal_throughput: ours at %.2f times picocom's rate (goal: at least 1)\n",
                  median_run(pico)->seconds / median_run(ours)->seconds);
    }
  }

  Capture c = run_capture(stream);
  if (c.run.shown) {
    std::printf(
        "terminal_throughput: with download capture %.3f s, %.1f MB/s; CPU %.2f s user, %.2f s "
        "system; capture file %s%s%s\n",
        c.run.seconds, rate(c.run), c.run.cpu.user, c.run.cpu.system,
        c.identical ? "identical to the stream (plus the closing ^Z)" : "NOT IDENTICAL",
        c.note.empty() ? "" : "; ", c.note.c_str());
  } else {
    std::printf("terminal_throughput: CAPTURE RUN FAILED: %s %s\n", c.run.problem.c_str(),
                c.note.c_str());
  }
  failed = failed || !c.identical || !c.run.shown;
  failed = !measure_idle(picocom) || failed;
  return failed ? 1 : 0;
}
