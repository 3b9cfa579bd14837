// Tests of the line simulator tool: real pseudo-terminals, the tool as a child process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Waits this long for anything to move before a test gives up: a guard against hangs only.
constexpr int kGuardMs = 20000;

std::string linesim_path() {
  std::string program(QUORLINK_BINARY);
  return program.substr(0, program.rfind('/')) + "/linesim";
}

// Reads what `fd` has into `into`; false at end of file or on an error.
bool read_some(int fd, std::string& into) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

std::string read_to_end(int fd) {
  std::string text;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kGuardMs) <= 0) break;
    std::size_t before = text.size();
    if (!read_some(fd, text) || text.size() == before) break;
  }
  return text;
}

// The tool as a child with its standard streams on pipes.
class Linesim {
 public:
  explicit Linesim(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    std::string path = linesim_path();
    std::vector<char*> argv{path.data()};
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }

  ~Linesim() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
      if (fd >= 0) close(fd);
    }
  }

  // Reads the two lines naming the slave ends; false if they do not come as expected.
  bool read_paths() {
    std::string text;
    while (std::count(text.begin(), text.end(), '\n') < 2) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, kGuardMs) <= 0 || !read_some(stdout_, text)) return false;
    }
    std::size_t nl = text.find('\n');
    std::string line_a = text.substr(0, nl);
    std::string line_b = text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1);
    if (line_a.rfind("A /dev/", 0) != 0 || line_b.rfind("B /dev/", 0) != 0) return false;
    a = line_a.substr(2);
    b = line_b.substr(2);
    return true;
  }

  // Ends the tool by closing its standard input (or by `sig`); returns its wait status.
  int finish(int sig = 0) {
    if (sig != 0) {
      kill(pid_, sig);
    } else {
      close(stdin_);
      stdin_ = -1;
    }
    int status = -1;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    out = read_to_end(stdout_);
    err = read_to_end(stderr_);
    return status;
  }

  std::string a, b;      // slave paths
  std::string out, err;  // what remained on stdout, and all of stderr, after finish()

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
};

// One end of the cable as a program would use it: raw, non-blocking.
class End {
 public:
  explicit End(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    termios tio{};
    if (fd < 0 || tcgetattr(fd, &tio) != 0) {
      ADD_FAILURE() << path << ": " << std::strerror(errno);
      return;
    }
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
  }
  ~End() {
    if (fd >= 0) close(fd);
  }
  bool has_input() const {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  int fd;
};

// Bytes written on one end and read on the other.
struct Flow {
  Flow(int from_fd, std::string bytes, int to_fd, std::size_t expect_n, std::size_t write_n = 4096)
      : from(from_fd), send(std::move(bytes)), to(to_fd), expect(expect_n), max_write(write_n) {}
  int from;
  std::string send;
  int to;
  std::size_t expect;  // bytes to wait for on `to`
  std::size_t max_write;
  std::string got;
  std::size_t sent = 0;
};

// Moves all flows at once until each has sent everything and received what it expects;
// false if nothing moved for the guard time or an end failed.
bool pump(const std::vector<Flow*>& flows) {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::pair<Flow*, bool>> who;  // the flow and whether the entry is its writer
    for (Flow* f : flows) {
      if (f->sent < f->send.size()) {
        fds.push_back({f->from, POLLOUT, 0});
        who.emplace_back(f, true);
      }
      if (f->got.size() < f->expect) {
        fds.push_back({f->to, POLLIN, 0});
        who.emplace_back(f, false);
      }
    }
    if (fds.empty()) return true;
    if (poll(fds.data(), fds.size(), kGuardMs) <= 0) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Flow* f = who[i].first;
      if (who[i].second) {
        std::size_t n = std::min(f->max_write, f->send.size() - f->sent);
        ssize_t w = write(f->from, f->send.data() + f->sent, n);
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (w > 0) f->sent += static_cast<std::size_t>(w);
      } else if (!read_some(f->to, f->got)) {
        return false;
      }
    }
  }
}

std::string every_byte_value(int times = 1) {
  std::string s;
  for (int t = 0; t < times; ++t) {
    for (int v = 0; v < 256; ++v) s.push_back(static_cast<char>(v));
  }
  return s;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::string stats(const char* dir, std::size_t in, std::size_t out, std::size_t flipped,
                  std::size_t dropped) {
  return std::string(dir) + ": " + std::to_string(in) + " bytes in, " + std::to_string(out) +
         " out, " + std::to_string(flipped) + " flipped, " + std::to_string(dropped) + " dropped\n";
}

TEST(LinesimTest, RelaysEveryByteValueAndABurstBothWaysInOrder) {
  Linesim sim({});
  ASSERT_TRUE(sim.read_paths());
  End a(sim.a), b(sim.b);
  Flow ab{a.fd, every_byte_value() + random_bytes(200 * 1024, 1), b.fd, 0};
  Flow ba{b.fd, random_bytes(200 * 1024, 2) + every_byte_value(), a.fd, 0};
  ab.expect = ab.send.size();
  ba.expect = ba.send.size();
  ASSERT_TRUE(pump({&ab, &ba}));
  EXPECT_TRUE(ab.got == ab.send) << "a to b: " << ab.got.size() << " bytes differ";
  EXPECT_TRUE(ba.got == ba.send) << "b to a: " << ba.got.size() << " bytes differ";

  int status = sim.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::size_t n = ab.send.size();
  EXPECT_EQ(sim.err, stats("ab", n, n, 0, 0) + stats("ba", n, n, 0, 0));
}

enum class Effect { same, one_bit_flipped, gone };

struct FaultCase {
  std::vector<std::string> args;
  Effect ab, ba;
};

class LinesimFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(LinesimFaultTest, CertainFaultsHitEveryByteOfTheirDirectionOnly) {
  const FaultCase& fc = GetParam();
  Linesim sim(fc.args);
  ASSERT_TRUE(sim.read_paths());
  End a(sim.a), b(sim.b);
  const std::string data = every_byte_value(4);
  const std::size_t n = data.size();
  Flow ab{a.fd, data, b.fd, fc.ab == Effect::gone ? 0 : n};
  Flow ba{b.fd, data, a.fd, fc.ba == Effect::gone ? 0 : n};
  // A direction that delivers nothing goes first: the other one's delivery then shows that
  // the tool has long read it.
  std::vector<Flow*> order{&ab, &ba};
  if (fc.ba == Effect::gone) std::swap(order[0], order[1]);
  for (Flow* f : order) ASSERT_TRUE(pump({f}));

  std::string expected_stats;
  for (auto [flow, effect, name] : {std::tuple{&ab, fc.ab, "ab"}, std::tuple{&ba, fc.ba, "ba"}}) {
    switch (effect) {
      case Effect::same:
        EXPECT_TRUE(flow->got == data) << name;
        expected_stats += stats(name, n, n, 0, 0);
        break;
      case Effect::one_bit_flipped:
        ASSERT_EQ(flow->got.size(), n) << name;
        for (std::size_t i = 0; i < n; ++i) {
          unsigned diff = static_cast<unsigned char>(flow->got[i] ^ data[i]);
          ASSERT_EQ(std::popcount(diff), 1) << name << " byte " << i;
        }
        expected_stats += stats(name, n, n, n, 0);
        break;
      case Effect::gone:
        EXPECT_FALSE(flow == &ab ? b.has_input() : a.has_input()) << name;
        expected_stats += stats(name, n, 0, 0, n);
        break;
    }
  }
  sim.finish();
  EXPECT_EQ(sim.err, expected_stats);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LinesimFaultTest,
    testing::Values(FaultCase{{"--drop-ab", "1.0"}, Effect::gone, Effect::same},
                    FaultCase{{"--drop-ba=1"}, Effect::same, Effect::gone},
                    FaultCase{{"--flip-ab", "1.0"}, Effect::one_bit_flipped, Effect::same},
                    FaultCase{{"--flip-ba", "1"}, Effect::same, Effect::one_bit_flipped},
                    FaultCase{{"--flip-ab", "1", "--drop-ba", "1", "--seed", "9"},
                              Effect::one_bit_flipped,
                              Effect::gone}));

TEST(LinesimTest, AFlipAtAByteChangesThatByteOfItsDirectionAndNoOther) {
  Linesim sim({"--flip-at-ab", "300", "--flip-at-ba=1"});
  ASSERT_TRUE(sim.read_paths());
  End a(sim.a), b(sim.b);
  const std::string data = every_byte_value(4);
  const std::size_t n = data.size();
  Flow ab{a.fd, data, b.fd, n, 7};
  Flow ba{b.fd, data, a.fd, n};
  ASSERT_TRUE(pump({&ab, &ba}));
  for (auto [flow, at, name] : {std::tuple{&ab, 299u, "ab"}, std::tuple{&ba, 0u, "ba"}}) {
    ASSERT_EQ(flow->got.size(), n) << name;
    for (std::size_t i = 0; i < n; ++i) {
      const auto diff = static_cast<unsigned char>(flow->got[i] ^ data[i]);
      ASSERT_EQ(diff, i == at ? 1u : 0u) << name << " byte " << i;
    }
  }
  sim.finish();
  EXPECT_EQ(sim.err, stats("ab", n, n, 1, 0) + stats("ba", n, n, 1, 0));
}

// The first bytes that come out of a faulty a-to-b line for a fixed input.
std::string faulty_output(const std::string& seed, std::size_t write_size) {
  Linesim sim({"--flip-ab", "0.2", "--drop-ab", "0.2", "--seed", seed});
  if (!sim.read_paths()) return "no paths";
  End a(sim.a), b(sim.b);
  // 4000 bytes minus a fifth dropped leave far more than the 1000 compared; the seed fixes
  // exactly how many.
  Flow ab{a.fd, random_bytes(4000, 3), b.fd, 1000, write_size};
  if (!pump({&ab})) return "stalled";
  return ab.got.substr(0, 1000);
}

TEST(LinesimTest, SameSeedAndInputGiveTheSameFaultsWhateverTheChunking) {
  const std::string first = faulty_output("42", 4096);
  ASSERT_EQ(first.size(), 1000u) << first;
  EXPECT_EQ(faulty_output("42", 7), first);
  EXPECT_NE(faulty_output("43", 4096), first);
  EXPECT_NE(first, random_bytes(4000, 3).substr(0, 1000));
}

struct PacingCase {
  std::vector<std::string> args;
  std::size_t bytes;
};

// A paced line holds bytes back but neither loses nor reorders them. How fast they come is
// shown by the benchmarks that run over a throttled line.
class LinesimPacingTest : public testing::TestWithParam<PacingCase> {};

TEST_P(LinesimPacingTest, EveryByteArrivesInOrder) {
  const PacingCase& pc = GetParam();
  Linesim sim(pc.args);
  ASSERT_TRUE(sim.read_paths());
  End a(sim.a), b(sim.b);
  Flow ab{a.fd, random_bytes(pc.bytes, 4), b.fd, pc.bytes};
  ASSERT_TRUE(pump({&ab}));
  EXPECT_TRUE(ab.got == ab.send);
}

INSTANTIATE_TEST_SUITE_P(Pacing, LinesimPacingTest,
                         testing::Values(PacingCase{{"--rate", "9600"}, 2000},
                                         PacingCase{{"--delay", "400"}, 16}));

TEST(LinesimTest, AStalledReaderHoldsBackTheWriterAndLosesNothing) {
  Linesim sim({});
  ASSERT_TRUE(sim.read_paths());
  End a(sim.a), b(sim.b);
  // Write without reading until the writer is refused for a while: the tool's buffer and the
  // kernel's are full. Unbounded buffering would run past the cap.
  const std::string data = random_bytes(16 << 20, 5);
  std::size_t sent = 0;
  for (;;) {
    pollfd p{a.fd, POLLOUT, 0};
    if (sent == data.size() || poll(&p, 1, 300) == 0) break;
    ssize_t w = write(a.fd, data.data() + sent, std::min<std::size_t>(65536, data.size() - sent));
    if (w > 0) sent += static_cast<std::size_t>(w);
  }
  ASSERT_LT(sent, data.size()) << "the writer was never held back";
  Flow rest{a.fd, "", b.fd, sent};
  ASSERT_TRUE(pump({&rest}));
  EXPECT_TRUE(rest.got == data.substr(0, sent)) << rest.got.size() << " of " << sent;
}

TEST(LinesimTest, LinksNameTheEndsAndGoAwayWhenTerminated) {
  char tmpl[] = "/tmp/linesim_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, link_a = dir + "/a", link_b = dir + "/b";
  {
    Linesim sim({"--link-a", link_a, "--link-b=" + link_b});
    ASSERT_TRUE(sim.read_paths());
    for (auto [link, target] : {std::pair{link_a, sim.a}, std::pair{link_b, sim.b}}) {
      char buf[PATH_MAX];
      ssize_t n = readlink(link.c_str(), buf, sizeof buf);
      ASSERT_GT(n, 0) << link;
      EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), target);
    }
    End a(link_a), b(link_b);
    Flow ab{a.fd, "hello", b.fd, 5};
    ASSERT_TRUE(pump({&ab}));
    EXPECT_EQ(ab.got, "hello");

    int status = sim.finish(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(sim.err, stats("ab", 5, 5, 0, 0) + stats("ba", 0, 0, 0, 0));
  }
  struct stat st {};
  EXPECT_NE(lstat(link_a.c_str(), &st), 0);
  EXPECT_NE(lstat(link_b.c_str(), &st), 0);
  rmdir(dir.c_str());
}

class LinesimBadArgumentsTest : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(LinesimBadArgumentsTest, ExitsWithUsageErrorAndOneLine) {
  Linesim sim(GetParam());
  int status = sim.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(sim.out, "");
  ASSERT_FALSE(sim.err.empty());
  EXPECT_EQ(sim.err.find('\n'), sim.err.size() - 1) << sim.err;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, LinesimBadArgumentsTest,
    testing::Values(
        std::vector<std::string>{"--rate"}, std::vector<std::string>{"--rate", "0"},
        std::vector<std::string>{"--rate", "12x"}, std::vector<std::string>{"--delay", "-5"},
        std::vector<std::string>{"--flip-ab", "1.5"}, std::vector<std::string>{"--drop-ba", "abc"},
        std::vector<std::string>{"--flip-ba", "nan"}, std::vector<std::string>{"--seed", "-1"},
        std::vector<std::string>{"--flip-at-ab", "0"},
        std::vector<std::string>{"--flip-at-ba", "x"}, std::vector<std::string>{"--link-a="},
        std::vector<std::string>{"--frobnicate"}, std::vector<std::string>{"stray"}));

}  // namespace
