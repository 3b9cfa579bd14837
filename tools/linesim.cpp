// linesim: a null-modem cable between two new pseudo-terminals, for tests and benchmarks.
// Relays bytes both ways without translation, optionally paced to a bit rate (8N1), delayed,
// and faulted with seeded bit flips and drops per direction, or one flip at a chosen byte. Ends on
// SIGTERM, SIGINT or the end of its standard input, and then reports what each direction carried.

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// Read from a source only while less than this is waiting for its destination, so a stalled
// reader makes the kernel hold the rest and, in the end, blocks the writer.
constexpr std::size_t kBufferBound = std::size_t{1} << 20;
// What one queued chunk costs beyond its bytes: many one-byte reads count against the bound too.
constexpr std::size_t kChunkOverhead = 64;
constexpr std::size_t kReadSize = 65536;
// Paced output is written in batches at most this often, so a fast rate does not wake us per byte.
constexpr std::int64_t kGranularityNs = 1'000'000;
// The credit an idle or stalled line may bank: after a stall the backlog is paced, not burst.
constexpr std::int64_t kBurstNs = 2'000'000;
constexpr std::uint64_t kMaxRate = 1'000'000'000;
constexpr std::uint64_t kMaxDelayMs = 86'400'000;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp =
    "usage: linesim [--rate BPS] [--delay MS] [--flip-ab P] [--flip-ba P]\n"
    "               [--flip-at-ab N] [--flip-at-ba N] [--drop-ab P] [--drop-ba P]\n"
    "               [--seed N] [--link-a PATH] [--link-b PATH]\n"
    "\n"
    "Joins two new pseudo-terminals like a null-modem cable and prints their paths,\n"
    "\"A PATH\" and \"B PATH\". It runs until its standard input ends (what it reads\n"
    "there is thrown away) or SIGTERM, SIGINT or SIGHUP comes, then reports on\n"
    "standard error what each way carried. So </dev/null ends it at once, and so\n"
    "does & in a script, whose background jobs read /dev/null: keep its input open,\n"
    "as in `sleep infinity | linesim &`. In a terminal of its own Ctrl-D or Ctrl-C\n"
    "ends it.\n"
    "\n"
    "  --rate BPS     each way paced to BPS bit/s, 10 bits a byte (default: unpaced)\n"
    "  --delay MS     each byte arrives MS milliseconds after it was sent\n"
    "  --flip-ab P    one bit of each byte from A to B flipped with probability P\n"
    "  --flip-ba P    the same from B to A\n"
    "  --flip-at-ab N the lowest bit of the Nth byte from A to B flipped (the first\n"
    "                 is 1; none if that byte is dropped), the other faults unchanged\n"
    "  --flip-at-ba N the same from B to A\n"
    "  --drop-ab P    each byte from A to B lost with probability P (0 to 1)\n"
    "  --drop-ba P    the same from B to A\n"
    "  --seed N       the seed of the flips and drops (default: 1)\n"
    "  --link-a PATH  a symbolic link at PATH to A's path, removed at the end\n"
    "  --link-b PATH  the same for B";

volatile sig_atomic_t g_stop = 0;

void on_stop_signal(int) {
  g_stop = 1;
}

struct Options {
  std::uint64_t rate = 0;  // bits per second; 0: as fast as possible
  std::uint64_t delay_ms = 0;
  double flip[2] = {0, 0};  // [0] ab, [1] ba
  double drop[2] = {0, 0};
  std::uint64_t flip_at[2] = {0, 0};  // the byte's number from 1; 0: none
  std::uint64_t seed = 1;
  std::string link[2];  // [0] A, [1] B
  bool help = false;
};

bool parse_uint(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool parse_probability(std::string_view text, double& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The comparison also refuses nan.
  return ec == std::errc() && end == text.data() + text.size() && out >= 0.0 && out <= 1.0;
}

// Fills `opt`, or returns the one-line complaint about the arguments.
std::string parse_arguments(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      opt.help = true;
      continue;
    }
    if (arg.substr(0, 2) != "--") return "unexpected argument '" + std::string(arg) + "'";
    std::string_view name = arg;
    std::string_view value;
    bool has_value = false;
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    static constexpr std::string_view kKnown[] = {
        "--rate",    "--delay",   "--flip-ab", "--flip-ba", "--flip-at-ab", "--flip-at-ba",
        "--drop-ab", "--drop-ba", "--seed",    "--link-a",  "--link-b"};
    if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown)) {
      return "unknown option '" + std::string(name) + "'";
    }
    if (!has_value) {
      if (i + 1 >= argc) return std::string(name) + " needs a value";
      value = argv[++i];
    }
    const std::string bad = "bad value '" + std::string(value) + "' for " + std::string(name);
    if (name == "--rate") {
      if (!parse_uint(value, opt.rate) || opt.rate == 0 || opt.rate > kMaxRate) {
        return bad + " (bits per second, 1.." + std::to_string(kMaxRate) + ")";
      }
    } else if (name == "--delay") {
      if (!parse_uint(value, opt.delay_ms) || opt.delay_ms > kMaxDelayMs) {
        return bad + " (milliseconds, 0.." + std::to_string(kMaxDelayMs) + ")";
      }
    } else if (name == "--seed") {
      if (!parse_uint(value, opt.seed)) return bad + " (an unsigned integer)";
    } else if (name == "--flip-at-ab" || name == "--flip-at-ba") {
      std::uint64_t& n = opt.flip_at[name.ends_with("-ab") ? 0 : 1];
      if (!parse_uint(value, n) || n == 0) return bad + " (a byte's number, from 1)";
    } else if (name == "--link-a" || name == "--link-b") {
      if (value.empty()) return bad + " (a path)";
      opt.link[name == "--link-a" ? 0 : 1] = std::string(value);
    } else {
      const int dir = name.ends_with("-ab") ? 0 : 1;
      double& p = name.starts_with("--flip") ? opt.flip[dir] : opt.drop[dir];
      if (!parse_probability(value, p)) return bad + " (a probability, 0..1)";
    }
  }
  return {};
}

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

struct Pty {
  int master = -1;
  int slave = -1;  // held open so the master never reports a hang-up while nobody else has it
  std::string path;
};

std::string open_pty(Pty& pty) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pty.master < 0) return errno_text("posix_openpt");
  if (grantpt(pty.master) != 0) return errno_text("grantpt");
  if (unlockpt(pty.master) != 0) return errno_text("unlockpt");
  const char* name = ptsname(pty.master);
  if (name == nullptr) return errno_text("ptsname");
  pty.path = name;
  pty.slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pty.slave < 0) return errno_text(pty.path);
  termios tio{};
  if (tcgetattr(pty.slave, &tio) != 0) return errno_text(pty.path);
  cfmakeraw(&tio);
  if (tcsetattr(pty.slave, TCSANOW, &tio) != 0) return errno_text(pty.path);
  return {};
}

// A stale link from an earlier run is replaced; anything else at the path is left alone.
std::string make_link(const std::string& at, const std::string& target) {
  struct stat st {};
  if (lstat(at.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return at + ": exists and is not a symbolic link";
    if (unlink(at.c_str()) != 0) return errno_text(at);
  }
  if (symlink(target.c_str(), at.c_str()) != 0) return errno_text(at);
  return {};
}

void remove_link(const std::string& at, const std::string& target) {
  char buf[PATH_MAX];
  ssize_t n = readlink(at.c_str(), buf, sizeof buf);
  if (n >= 0 && std::string_view(buf, static_cast<std::size_t>(n)) == target) unlink(at.c_str());
}

struct Chunk {
  std::int64_t due_ns;  // read time plus the delay
  std::vector<unsigned char> bytes;
  std::size_t off = 0;
};

// One way along the cable: from one master to the other.
struct Direction {
  const char* name = "";
  int src = -1;
  int dst = -1;
  double flip_p = 0;
  double drop_p = 0;
  std::uint64_t flip_at = 0;  // the one byte flipped whatever the odds, counted from 1
  std::int64_t byte_ns = 0;   // time one 8N1 character takes; 0: unpaced
  std::int64_t delay_ns = 0;
  std::mt19937_64 rng;
  std::deque<Chunk> queue;
  std::size_t cost = 0;                       // queued bytes plus chunk overheads
  std::int64_t line_free_ns = INT64_MIN / 2;  // when the previous character finished
  bool blocked = false;                       // the destination refused; wait for POLLOUT
  std::uint64_t in = 0, out = 0, flipped = 0, dropped = 0;

  double unit() { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

  // Faults are decided per byte in the order bytes pass, so how the input happened to be
  // chunked does not change the outcome.
  void take(const unsigned char* data, std::size_t n, std::int64_t read_ns) {
    const std::uint64_t first = in + 1;
    in += n;
    Chunk chunk{read_ns + delay_ns, {}, 0};
    chunk.bytes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char b = data[i];
      if (drop_p > 0 && unit() < drop_p) {
        ++dropped;
        continue;
      }
      if (flip_p > 0 && unit() < flip_p) {
        b = static_cast<unsigned char>(b ^ (1u << (rng() >> 61)));
        ++flipped;
      }
      // Apart from the seeded draws, so the chosen flip leaves every other fault where it was.
      if (first + i == flip_at) {
        b = static_cast<unsigned char>(b ^ 1u);
        ++flipped;
      }
      chunk.bytes.push_back(b);
    }
    if (chunk.bytes.empty()) return;
    cost += chunk.bytes.size() + kChunkOverhead;
    queue.push_back(std::move(chunk));
  }

  // Writes every byte that is due by `now`; returns an error text if the destination failed.
  std::string flush(std::int64_t now) {
    if (blocked) return {};
    if (byte_ns > 0) line_free_ns = std::max(line_free_ns, now - kBurstNs);
    while (!queue.empty()) {
      Chunk& c = queue.front();
      if (c.due_ns > now) break;
      const std::size_t left = c.bytes.size() - c.off;
      std::size_t n = left;
      const std::int64_t start = std::max(line_free_ns, c.due_ns);
      if (byte_ns > 0) {
        if (start > now) break;
        n = std::min<std::size_t>(left, static_cast<std::size_t>((now - start) / byte_ns) + 1);
      }
      ssize_t w = write(dst, c.bytes.data() + c.off, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          blocked = true;
          return {};
        }
        return errno_text(std::string("write (") + name + ")");
      }
      const auto written = static_cast<std::size_t>(w);
      c.off += written;
      out += written;
      cost -= written;
      if (byte_ns > 0) line_free_ns = start + static_cast<std::int64_t>(written) * byte_ns;
      if (c.off == c.bytes.size()) {
        cost -= kChunkOverhead;
        queue.pop_front();
      }
      if (written < n) {
        blocked = true;  // the kernel took what it had room for
        return {};
      }
      if (byte_ns > 0 && n < left) break;  // the rest of this chunk is not due yet
    }
    return {};
  }

  // When the next byte is due, or -1 if nothing is waiting that we could write.
  std::int64_t next_due(std::int64_t now) const {
    if (blocked || queue.empty()) return -1;
    std::int64_t t = queue.front().due_ns;
    if (byte_ns > 0) t = std::max({t, line_free_ns, now + kGranularityNs});
    return t;
  }

  void report() const {
    std::fprintf(stderr, "%s: %llu bytes in, %llu out, %llu flipped, %llu dropped\n", name,
                 static_cast<unsigned long long>(in), static_cast<unsigned long long>(out),
                 static_cast<unsigned long long>(flipped),
                 static_cast<unsigned long long>(dropped));
  }
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t w = write(fd, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// Reads what one master has for its direction; returns an error text if the master failed.
std::string read_source(Direction& d, std::vector<unsigned char>& buf) {
  ssize_t n = read(d.src, buf.data(), buf.size());
  if (n > 0) {
    d.take(buf.data(), static_cast<std::size_t>(n), now_ns());
    return {};
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return {};
  if (n == 0) return std::string("read (") + d.name + "): end of file";
  return errno_text(std::string("read (") + d.name + ")");
}

// Relays until asked to stop; returns an error text if a master failed.
std::string relay(Direction (&dirs)[2], const sigset_t& wait_mask) {
  std::vector<unsigned char> buf(kReadSize);
  bool watch_stdin = true;
  while (!g_stop) {
    std::int64_t now = now_ns();
    for (Direction& d : dirs) {
      if (std::string err = d.flush(now); !err.empty()) return err;
    }

    // [0] stdin, [1] source of ab (master A), [2] source of ba (master B).
    pollfd fds[3] = {
        {watch_stdin ? STDIN_FILENO : -1, POLLIN, 0}, {dirs[0].src, 0, 0}, {dirs[1].src, 0, 0}};
    for (int i = 0; i < 2; ++i) {
      // Master A is the source of ab and the destination of ba, and the other way round.
      if (dirs[i].cost < kBufferBound) fds[1 + i].events |= POLLIN;
      if (dirs[1 - i].blocked) fds[1 + i].events |= POLLOUT;
    }

    std::int64_t wake = -1;
    for (const Direction& d : dirs) {
      std::int64_t t = d.next_due(now);
      if (t >= 0 && (wake < 0 || t < wake)) wake = t;
    }
    timespec timeout{};
    if (wake >= 0) {
      std::int64_t wait = std::max<std::int64_t>(0, wake - now);
      timeout.tv_sec = static_cast<time_t>(wait / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(wait % 1'000'000'000);
    }
    int ready = ppoll(fds, 3, wake >= 0 ? &timeout : nullptr, &wait_mask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno_text("ppoll");
    }
    if (ready == 0) continue;

    for (int i = 0; i < 2; ++i) {
      const short rev = fds[1 + i].revents;
      if (rev & POLLOUT) dirs[1 - i].blocked = false;
      if (rev & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) {
        if (rev & POLLNVAL) return std::string("master of ") + dirs[i].name + " is not open";
        if (dirs[i].cost < kBufferBound) {
          if (std::string err = read_source(dirs[i], buf); !err.empty()) return err;
        } else if (rev & (POLLERR | POLLHUP)) {
          return std::string("master of ") + dirs[i].name + " hung up";
        }
      }
    }

    if (const short rev = fds[0].revents; rev != 0) {
      if (rev & POLLNVAL) {
        watch_stdin = false;  // no standard input at all: only a signal ends us
      } else {
        char sink[4096];
        ssize_t n = read(STDIN_FILENO, sink, sizeof sink);
        if (n == 0) break;
        if (n < 0 && errno != EINTR && errno != EAGAIN) watch_stdin = false;
      }
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (std::string err = parse_arguments(argc, argv, opt); !err.empty()) {
    std::fprintf(stderr, "linesim: %s\n", err.c_str());
    return kExitUsage;
  }
  if (opt.help) {
    std::printf("%s\n", kHelp);
    return 0;
  }

  // The stop signals are held back except inside ppoll, so none can slip in between the check
  // of the flag and the wait.
  sigset_t stop_signals, wait_mask;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask);
  sigdelset(&wait_mask, SIGTERM);
  sigdelset(&wait_mask, SIGINT);
  sigdelset(&wait_mask, SIGHUP);
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed stdout or stderr must not kill us
  signal(SIGTTIN, SIG_IGN);  // a background job's read of the terminal fails instead of stopping

  Pty pty[2];
  std::string err;
  for (Pty& p : pty) {
    if (err.empty()) err = open_pty(p);
  }
  bool linked[2] = {false, false};
  for (int i = 0; i < 2 && err.empty(); ++i) {
    if (opt.link[i].empty()) continue;
    err = make_link(opt.link[i], pty[i].path);
    linked[i] = err.empty();
  }

  Direction dirs[2];
  if (err.empty()) {
    const std::int64_t byte_ns =
        opt.rate == 0 ? 0 : static_cast<std::int64_t>(10'000'000'000ULL / opt.rate);
    for (int i = 0; i < 2; ++i) {
      Direction& d = dirs[i];
      d.name = i == 0 ? "ab" : "ba";
      d.src = pty[i].master;
      d.dst = pty[1 - i].master;
      d.flip_p = opt.flip[i];
      d.drop_p = opt.drop[i];
      d.flip_at = opt.flip_at[i];
      d.byte_ns = byte_ns;
      d.delay_ns = static_cast<std::int64_t>(opt.delay_ms) * 1'000'000;
      std::seed_seq seq{static_cast<std::uint32_t>(opt.seed),
                        static_cast<std::uint32_t>(opt.seed >> 32), static_cast<std::uint32_t>(i)};
      d.rng.seed(seq);
    }
    write_all(STDOUT_FILENO, "A " + pty[0].path + "\nB " + pty[1].path + "\n");
    err = relay(dirs, wait_mask);
    for (const Direction& d : dirs) d.report();
  }

  for (int i = 0; i < 2; ++i) {
    if (linked[i]) remove_link(opt.link[i], pty[i].path);
  }
  for (Pty& p : pty) {
    if (p.slave >= 0) close(p.slave);
    if (p.master >= 0) close(p.master);
  }
  if (!err.empty()) {
    std::fprintf(stderr, "linesim: %s\n", err.c_str());
    return kExitFailure;
  }
  return 0;
}
