// YMODEM batches, XMODEM-CRC and XMODEM-1K (xmodem/batch.h) against lrzsz's sb, rb, sx and rx
// through the line simulator, on noisy lines, cancelled from either side, and on a virtual
// clock for the time-outs; YMODEM's block 0 codec alone.
//
// What lrzsz does, as these tests found it: sb sends 128-byte blocks unless given -k, then
// 1024-byte ones with a 128-byte block for a tail of at most 128 bytes; it fills with ^Z and
// its block 0 reads "name NUL size mtime-octal mode-octal 0 files-left bytes-left". rb asks
// with 'C' and ACKs the first EOT once the line has been quiet a second (a second EOT inside
// that second is a bad header); it cuts the file to block 0's size and sets its date from it;
// it ACKs the empty block 0 that ends a batch. sb answers a NAK of its EOT with EOT again,
// as sx does. rx asks for CRC blocks with -c (else checksums), takes 1024-byte ones too, and
// keeps every block's fill: a file from us keeps our ^Z padding, as one from sx kept by us.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/cable.h"
#include "tests/process.h"
#include "tests/support.h"
#include "tests/transfer_support.h"
#include "transfer/crc16.h"
#include "xmodem/batch.h"
#include "xmodem/block_zero.h"
#include "xmodem/crc_block.h"

namespace {

using test::data_of;
using test::TempDir;
using xmodem::Batch;

bool lrzsz_installed() {
  return test::installed("sb") && test::installed("rb") && test::installed("sx") &&
         test::installed("rx");
}

// A recording screen whose progress another thread may watch.
class WatchedScreen : public test::RecordingScreen {
 public:
  void progress(std::uint64_t b, std::uint32_t e) override {
    RecordingScreen::progress(b, e);
    bytes = b;
    if (on_progress) on_progress(b);
  }
  std::atomic<std::uint64_t> bytes{0};
  std::function<void(std::uint64_t)> on_progress;
};

// A line whose operator's cancel another thread may give (the test's stand-in for ESC, and
// its guard against a session that does not end).
class CancellablePort : public transfer::Port {
 public:
  explicit CancellablePort(transfer::Port& line) : line_(line) {}
  void send(const std::uint8_t* data, std::size_t count) override { line_.send(data, count); }
  // As FdPort's: what has arrived is still given after a cancel.
  std::size_t receive(std::uint8_t* buffer, std::size_t max, std::int64_t deadline_us) override {
    for (;;) {
      if (cancel) return line_.receive(buffer, max, 0);
      const std::int64_t step = std::min(deadline_us, line_.now_us() + 50'000);
      const std::size_t n = line_.receive(buffer, max, step);
      cans += static_cast<int>(std::count(buffer, buffer + n, std::uint8_t{0x18}));
      if (n > 0 || step >= deadline_us) return n;
    }
  }
  std::int64_t now_us() override { return line_.now_us(); }
  unsigned bits_per_second() override { return line_.bits_per_second(); }
  std::size_t output_queued() override { return line_.output_queued(); }
  void wait_for_room(std::size_t below, std::int64_t deadline_us) override {
    line_.wait_for_room(below, deadline_us);
  }
  void discard_output() override { line_.discard_output(); }
  bool cancel_requested() override { return cancel || line_.cancel_requested(); }
  std::atomic<bool> cancel{false};
  // CAN bytes received so far (before a cancel).
  std::atomic<int> cans{0};

 private:
  transfer::Port& line_;
};

struct PeerRun {
  transfer::Outcome outcome;
  bool ended = false;         // our session ended within the guard
  int peer_status = -1;       // -1: still running after its grace
  std::int64_t peer_ms = -1;  // from our session's end to the peer's
  std::string peer_said;
};

// Our session on the cable's end a (in a thread of its own), the peer on b in peer_dir.
// The side that waits starts first (once it says ready, when given). during, if given, runs
// while both are going.
PeerRun run_with_peer(test::Cable& cable, const std::vector<std::string>& peer_argv,
                      const std::string& peer_dir, bool peer_first,
                      const std::function<transfer::Outcome(transfer::Port&)>& ours,
                      const std::function<void(test::Process&, CancellablePort&)>& during = {},
                      int guard_s = 15, const std::string& ready = {}) {
  PeerRun r;
  test::FdPort line(cable.a);
  CancellablePort port(line);
  std::unique_ptr<test::Process> peer;
  if (peer_first) {
    peer = std::make_unique<test::Process>(test::on_line(cable.b, peer_argv), peer_dir);
    const std::int64_t give_up = test::now_ms() + 10'000;
    while (!ready.empty() && peer->err.find(ready) == std::string::npos &&
           test::now_ms() < give_up && !peer->poll_exit(20)) {
    }
  }
  std::atomic<bool> done{false};
  std::thread session([&] {
    r.outcome = ours(port);
    line.drain(test::now_ms() * 1000 + 2'000'000);
    done = true;
  });
  if (!peer_first) {
    peer = std::make_unique<test::Process>(test::on_line(cable.b, peer_argv), peer_dir);
  }
  const std::int64_t give_up = test::now_ms() + guard_s * 1000;
  while (!done && test::now_ms() < give_up) {
    peer->poll_exit(20);
    if (during) during(*peer, port);
  }
  r.ended = done;
  port.cancel = true;
  session.join();
  const std::int64_t ended_at = test::now_ms();
  r.peer_status = peer->wait_exit(15);
  r.peer_ms = test::now_ms() - ended_at;
  r.peer_said = peer->err;
  return r;
}

}  // namespace

namespace {

enum class Way : std::uint8_t { our_receive, our_send };

constexpr std::int64_t file_date = 981173106;  // 2001-02-03 04:05:06 UTC

void set_date(const std::string& path, std::int64_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct BatchCase {
  const char* label;
  Way way;
  std::vector<std::pair<std::string, std::size_t>> files;
  bool long_blocks;  // sb -k
};

class YmodemBatch : public ::testing::TestWithParam<BatchCase> {
 protected:
  void SetUp() override {
    if (!lrzsz_installed()) GTEST_SKIP() << "lrzsz is not installed";
  }
};

// Each file arrives byte for byte (no fill kept) with its date, both ways.
TEST_P(YmodemBatch, EveryFileArrivesWholeWithItsDate) {
  const BatchCase& c = GetParam();
  TempDir ours, peer;
  const bool we_send = c.way == Way::our_send;
  TempDir& from = we_send ? ours : peer;
  TempDir& to = we_send ? peer : ours;
  std::vector<std::string> paths, names;
  unsigned seed = 7;
  for (const auto& [name, size] : c.files) {
    from.write(name, data_of(size, seed++));
    set_date(from.file(name), file_date + seed);
    paths.push_back(from.file(name));
    names.push_back(name);
  }
  // rb empties its input right after each ACK: a block of ours already there would be lost (and
  // asked for again only 6 s later), so the line to it has a millisecond's delay each way.
  test::Cable cable(we_send ? std::vector<std::string>{"--delay", "1"}
                            : std::vector<std::string>{});
  ASSERT_TRUE(cable.ok());
  test::RecordingScreen screen;
  PeerRun r;
  if (we_send) {
    test::PathSource source(paths);
    r = run_with_peer(cable, {"rb", "-q"}, peer.path(), true, [&](transfer::Port& port) {
      return xmodem::batch_send(port, source, screen, Batch::ymodem);
    });
  } else {
    std::vector<std::string> argv = {"sb", "-q"};
    if (c.long_blocks) argv.push_back("-k");
    argv.insert(argv.end(), names.begin(), names.end());
    test::DirSink sink(ours.path());
    r = run_with_peer(cable, argv, peer.path(), true, [&](transfer::Port& port) {
      return xmodem::batch_receive(port, sink, screen, Batch::ymodem);
    });
  }
  std::string shown;
  for (const auto& l : screen.lines) shown += l + "\n";
  ASSERT_TRUE(r.ended) << shown << r.peer_said << cable.stop();
  EXPECT_TRUE(r.outcome.ok()) << r.outcome.why << "\n" << r.peer_said;
  EXPECT_EQ(r.outcome.files_done, c.files.size());
  EXPECT_EQ(r.peer_status, 0) << r.peer_said;
  for (const auto& name : names) {
    ASSERT_TRUE(to.exists(name)) << name;
    EXPECT_TRUE(to.read(name) == from.read(name)) << name;
    EXPECT_EQ(to.time_of(name), from.time_of(name)) << name;
  }
}

const std::vector<std::pair<std::string, std::size_t>> small_files = {
    {"a b.txt", 3072}, {"one", 1}, {"empty", 0}, {"tail", 1100}};

const BatchCase batch_cases[] = {
    {"OurReceiveSmall", Way::our_receive, small_files, false},
    {"OurReceiveSmall1K", Way::our_receive, small_files, true},
    {"OurReceiveOneMiB", Way::our_receive, {{"big.bin", 1 << 20}}, true},
    {"OurSendSmall", Way::our_send, small_files, true},
    {"OurSendOneMiB", Way::our_send, {{"big.bin", 1 << 20}}, true},
};

INSTANTIATE_TEST_SUITE_P(Lrzsz, YmodemBatch, ::testing::ValuesIn(batch_cases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

struct XmodemCase {
  const char* label;
  Way way;
  Batch protocol;
  std::size_t block;  // the data blocks the sender sends while more than 128 bytes are left
};

// What a receiver of data keeps when every block's fill is kept: 1024-byte blocks while more
// than 128 bytes are left (when block is 1024), then 128-byte ones, each filled with ^Z.
std::string kept_with_fill(const std::string& data, std::size_t block) {
  std::size_t at = 0;
  std::string kept;
  while (at < data.size()) {
    const std::size_t size = block == 1024 && data.size() - at > 128 ? 1024 : 128;
    const std::string part = data.substr(at, size);
    kept += part + std::string(size - part.size(), '\x1a');
    at += part.size();
  }
  return kept;
}

class XmodemCrc : public ::testing::TestWithParam<std::tuple<XmodemCase, std::size_t>> {
 protected:
  void SetUp() override {
    if (!lrzsz_installed()) GTEST_SKIP() << "lrzsz is not installed";
  }
};

// One file, sent by sx (asked with 'C', -k for 1024-byte blocks) to our XMODEM-CRC receive, or
// by ours to rx -c; the receiver keeps the last block's ^Z fill.
TEST_P(XmodemCrc, TheFileArrivesWithTheLastBlocksFill) {
  const auto& [c, size] = GetParam();
  TempDir ours, peer;
  const std::string data = data_of(size, static_cast<unsigned>(size));
  // rx, like rb, empties its input right after each ACK: a block that is there before rx has
  // done so (a loaded machine slows rx) is thrown away and asked for only seconds later. These
  // files are a few blocks: 20 ms each way keeps ours behind rx's purge.
  test::Cable cable(c.way == Way::our_send ? std::vector<std::string>{"--delay", "20"}
                                           : std::vector<std::string>{});
  ASSERT_TRUE(cable.ok());
  test::RecordingScreen screen;
  PeerRun r;
  std::string kept;
  if (c.way == Way::our_send) {
    ours.write("src.bin", data);
    test::PathSource source({ours.file("src.bin")});
    r = run_with_peer(
        cable, {"rx", "-q", "-c", "got.bin"}, peer.path(), false,
        [&](transfer::Port& port) { return xmodem::batch_send(port, source, screen, c.protocol); });
    kept = peer.read("got.bin");
  } else {
    peer.write("src.bin", data);
    std::vector<std::string> argv = {"sx"};
    if (c.block == 1024) argv.push_back("-k");
    argv.push_back("src.bin");
    test::DirSink sink(ours.path());
    r = run_with_peer(
        cable, argv, peer.path(), true,
        [&](transfer::Port& port) {
          return xmodem::batch_receive(port, sink, screen, c.protocol, "got.bin");
        },
        {}, 15, "Give your local XMODEM receive command now.");
    kept = ours.read("got.bin");
  }
  ASSERT_TRUE(r.ended) << r.peer_said;
  EXPECT_TRUE(r.outcome.ok()) << r.outcome.why << "\n" << r.peer_said;
  EXPECT_EQ(r.outcome.files_done, 1u);
  EXPECT_EQ(r.peer_status, 0) << r.peer_said;
  EXPECT_TRUE(kept == kept_with_fill(data, c.block))
      << kept.size() << " bytes kept of " << data.size();
}

const XmodemCase xmodem_cases[] = {
    {"OurSend1K", Way::our_send, Batch::xmodem_1k, 1024},
    {"OurSendCrc", Way::our_send, Batch::xmodem_crc, 128},
    {"OurReceive1K", Way::our_receive, Batch::xmodem_crc, 1024},
    {"OurReceiveCrc", Way::our_receive, Batch::xmodem_crc, 128},
};

INSTANTIATE_TEST_SUITE_P(Lrzsz, XmodemCrc,
                         ::testing::Combine(::testing::ValuesIn(xmodem_cases),
                                            ::testing::Values(0, 1100, 3000)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) + "Size" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace

namespace {

struct NoiseCase {
  Way way;
  const char* fault;  // linesim's option, for both directions
  const char* rate;
  int seed;
};

class YmodemNoise : public ::testing::TestWithParam<NoiseCase> {
 protected:
  void SetUp() override {
    if (!lrzsz_installed()) GTEST_SKIP() << "lrzsz is not installed";
  }
};

// Flipped or dropped bytes both ways: the file arrives intact or the session says it failed;
// it never says ok of a different file, and it ends.
TEST_P(YmodemNoise, EndsIntactOrSaysItFailed) {
  const NoiseCase n = GetParam();
  const bool light = std::string(n.rate) == "1e-5";
  const std::string data = data_of(light ? 200'000 : 40'000, static_cast<unsigned>(n.seed));
  const std::string fault = n.fault;
  test::Cable cable(
      {fault + "-ab", n.rate, fault + "-ba", n.rate, "--seed", std::to_string(n.seed)});
  ASSERT_TRUE(cable.ok());
  TempDir ours, peer;
  test::RecordingScreen screen;
  PeerRun r;
  std::string kept;
  if (n.way == Way::our_send) {
    ours.write("noise.bin", data);
    test::PathSource source({ours.file("noise.bin")});
    r = run_with_peer(
        cable, {"rb", "-q"}, peer.path(), true,
        [&](transfer::Port& port) {
          return xmodem::batch_send(port, source, screen, Batch::ymodem);
        },
        {}, 60);
    kept = peer.read("noise.bin");
  } else {
    peer.write("noise.bin", data);
    test::DirSink sink(ours.path());
    r = run_with_peer(
        cable, {"sb", "-q", "-k", "noise.bin"}, peer.path(), true,
        [&](transfer::Port& port) {
          return xmodem::batch_receive(port, sink, screen, Batch::ymodem);
        },
        {}, 60);
    kept = ours.read("noise.bin");
  }
  ASSERT_TRUE(r.ended) << "no end within 60 s\n" << cable.stop();
  if (r.outcome.ok()) {
    EXPECT_EQ(r.outcome.files_done, 1u);
    EXPECT_TRUE(kept == data) << kept.size() << " bytes kept\n" << cable.stop();
  } else {
    EXPECT_TRUE(r.outcome.files_failed > 0 || !r.outcome.why.empty() || r.outcome.cancelled);
  }
}

const NoiseCase noise_cases[] = {
    {Way::our_receive, "--flip", "1e-5", 1}, {Way::our_receive, "--flip", "1e-4", 2},
    {Way::our_receive, "--drop", "1e-5", 3}, {Way::our_receive, "--drop", "1e-4", 4},
    {Way::our_send, "--flip", "1e-5", 5},    {Way::our_send, "--flip", "1e-4", 6},
    {Way::our_send, "--drop", "1e-5", 7},    {Way::our_send, "--drop", "1e-4", 8},
};

INSTANTIATE_TEST_SUITE_P(Lrzsz, YmodemNoise, ::testing::ValuesIn(noise_cases),
                         [](const auto& info) {
                           const NoiseCase& n = info.param;
                           std::string rate = n.rate;
                           return std::string(n.way == Way::our_send ? "OurSend" : "OurReceive") +
                                  (n.fault[2] == 'f' ? "Flips" : "Drops") +
                                  (rate == "1e-5" ? "Light" : "Heavy");
                         });

class YmodemCancel : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    if (!lrzsz_installed()) GTEST_SKIP() << "lrzsz is not installed";
  }
};

// The operator cancels a quarter of the way: the session ends cancelled, the file received so
// far is kept as incomplete, and the peer gives up within seconds.
TEST_P(YmodemCancel, OurCancelEndsThePeerToo) {
  const bool we_send = GetParam() == Way::our_send;
  const std::string data = data_of(128 * 1024, 11);
  test::Cable cable({"--rate", "115200"});
  ASSERT_TRUE(cable.ok());
  TempDir ours, peer;
  WatchedScreen screen;
  test::DirSink sink(ours.path());
  (we_send ? ours : peer).write("c.bin", data);
  test::PathSource source({ours.file("c.bin")});
  const PeerRun r =
      run_with_peer(cable,
                    we_send ? std::vector<std::string>{"rb", "-q"}
                            : std::vector<std::string>{"sb", "-q", "-k", "c.bin"},
                    peer.path(), true, [&](transfer::Port& port) {
                      auto& cancellable = static_cast<CancellablePort&>(port);
                      screen.on_progress = [&](std::uint64_t bytes) {
                        if (bytes >= data.size() / 4) cancellable.cancel = true;
                      };
                      return we_send ? xmodem::batch_send(port, source, screen, Batch::ymodem)
                                     : xmodem::batch_receive(port, sink, screen, Batch::ymodem);
                    });
  ASSERT_TRUE(r.ended);
  EXPECT_TRUE(r.outcome.cancelled) << r.outcome.why << "\n" << r.peer_said;
  EXPECT_NE(r.peer_status, -1) << "the peer still ran 15 s later";
  EXPECT_NE(r.peer_status, 0);
  EXPECT_LT(r.peer_ms, 10'000);
  if (!we_send) {
    EXPECT_EQ(sink.incomplete.size(), 1u);
    EXPECT_TRUE(sink.completed.empty());
  }
}

// The arguments that run command on the line at path with its output through a pipe: lrzsz
// interrupted writes its cancel, waits for it to drain and empties the line both ways, and a
// pseudo-terminal's drain does not wait for the far end to read it: on the line itself the
// cancel is mostly thrown away before it leaves.
std::vector<std::string> on_line_piped(const std::string& path,
                                       const std::vector<std::string>& command) {
  std::vector<std::string> args = {"/bin/sh", "-c", "\"$@\" < \"$0\" | cat > \"$0\"", path};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// The child of the peer's shell running program (by its id), or -1.
pid_t child_named(pid_t parent, const std::string& program) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  pid_t child;
  while (children >> child) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    if (comm >> name && name == program) return child;
  }
  return -1;
}

// The peer is interrupted a quarter of the way: lrzsz cancels on its way out, and our session
// ends cancelled at once rather than after its time-outs.
TEST_P(YmodemCancel, PeerInterruptedEndsOurs) {
  const bool we_send = GetParam() == Way::our_send;
  const std::string data = data_of(128 * 1024, 11);
  test::Cable cable({"--rate", "115200"});
  ASSERT_TRUE(cable.ok());
  TempDir ours, peer;
  WatchedScreen screen;
  test::DirSink sink(ours.path());
  (we_send ? ours : peer).write("c.bin", data);
  test::PathSource source({ours.file("c.bin")});
  const std::string program = we_send ? "rb" : "sb";
  const std::vector<std::string> command =
      we_send ? std::vector<std::string>{"rb", "-q"}
              : std::vector<std::string>{"sb", "-q", "-k", "c.bin"};
  std::atomic<bool> interrupted{false};
  std::atomic<std::int64_t> interrupted_at{0};
  int cans_before = 0;
  std::int64_t ended_at = 0;
  test::FdPort fd_line(cable.a);
  CancellablePort line(fd_line);
  std::thread session;
  transfer::Outcome outcome;
  bool ended = false;
  {
    test::Process p(on_line_piped(cable.b, command), peer.path());
    std::atomic<bool> done{false};
    session = std::thread([&] {
      outcome = we_send ? xmodem::batch_send(line, source, screen, Batch::ymodem)
                        : xmodem::batch_receive(line, sink, screen, Batch::ymodem);
      ended_at = test::now_ms();
      done = true;
    });
    const std::int64_t give_up = test::now_ms() + 30'000;
    while (!done && test::now_ms() < give_up) {
      p.poll_exit(20);
      if (!interrupted && screen.bytes >= data.size() / 4) {
        const pid_t child = child_named(p.pid(), program);
        cans_before = line.cans;
        if (child > 0 && kill(child, SIGINT) == 0) {
          interrupted = true;
          interrupted_at = test::now_ms();
        }
      }
    }
    ended = done;
    line.cancel = true;
    session.join();
  }
  // lrzsz empties its line right after writing its cancel: on a loaded machine the cancel may
  // never leave. Without it our side can only wait out its time-outs, which is not this test.
  if (!ended && interrupted && line.cans - cans_before < 2) {
    GTEST_SKIP() << program << "'s cancel was lost in its own purge of the line";
  }
  ASSERT_TRUE(ended) << "no end 30 s in";
  ASSERT_TRUE(interrupted);
  EXPECT_TRUE(outcome.cancelled) << outcome.why;
  EXPECT_LT(ended_at - interrupted_at, 5'000);
  if (!we_send) {
    EXPECT_EQ(sink.incomplete.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, YmodemCancel, ::testing::Values(Way::our_receive, Way::our_send),
                         [](const auto& info) {
                           return std::string(info.param == Way::our_send ? "OurSend"
                                                                          : "OurReceive");
                         });

}  // namespace

namespace {

using Bytes = std::vector<std::uint8_t>;

// A line on a virtual clock: what the peer sends arrives at the times scripted (or as the
// answer to what the session sent), and the clock jumps to a deadline when nothing is due.
class ScriptPort : public transfer::Port {
 public:
  void send(const std::uint8_t* data, std::size_t count) override {
    sent.push_back({now, Bytes(data, data + count)});
    if (answer) answer(Bytes(data, data + count));
  }
  std::size_t receive(std::uint8_t* buffer, std::size_t max, std::int64_t deadline_us) override {
    if (!due.empty() && due.front().first <= deadline_us) {
      now = std::max(now, due.front().first);
      Bytes& b = due.front().second;
      const std::size_t n = std::min(max, b.size());
      std::copy_n(b.begin(), n, buffer);
      b.erase(b.begin(), b.begin() + static_cast<long>(n));
      if (b.empty()) due.pop_front();
      return n;
    }
    now = std::max(now, deadline_us);
    return 0;
  }
  std::int64_t now_us() override { return now; }
  unsigned bits_per_second() override { return bps; }
  std::size_t output_queued() override { return 0; }
  void wait_for_room(std::size_t, std::int64_t) override {}
  void discard_output() override {}
  bool cancel_requested() override { return false; }

  // Bytes from the peer at when (after what is already due).
  void arrive(std::int64_t when, Bytes bytes) { due.push_back({when, std::move(bytes)}); }
  // The times at which the session sent something starting with lead.
  std::vector<std::int64_t> times_of(std::uint8_t lead) const {
    std::vector<std::int64_t> t;
    for (const auto& [when, bytes] : sent) {
      if (!bytes.empty() && bytes[0] == lead) t.push_back(when);
    }
    return t;
  }

  std::int64_t now = 0;
  unsigned bps = 0;
  std::deque<std::pair<std::int64_t, Bytes>> due;
  std::vector<std::pair<std::int64_t, Bytes>> sent;
  std::function<void(const Bytes&)> answer;
};

// Files in memory: the offers, the data written, and how each was closed.
class MemorySink : public transfer::Sink {
 public:
  Placement open(const transfer::Offer& offer, const PrefixCheck*) override {
    offers.push_back(offer);
    Placement p;
    p.verdict = verdict;
    p.shown_name = offer.name;
    if (verdict == Verdict::fail) p.reason = "no room";
    return p;
  }
  bool write(const std::uint8_t* data, std::size_t count) override {
    written.append(reinterpret_cast<const char*>(data), count);
    return true;
  }
  bool close(bool complete) override {
    closes.push_back(complete);
    return true;
  }
  Verdict verdict = Verdict::write;
  std::vector<transfer::Offer> offers;
  std::string written;
  std::vector<bool> closes;
};

Bytes block(std::uint8_t number, const std::string& data, std::size_t size = 128) {
  Bytes out;
  xmodem::build_crc_block(
      number, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), size,
      0x1A, out);
  return out;
}

Bytes header(const std::string& name, std::uint64_t size) {
  xmodem::BlockZero zero;
  zero.name = name;
  zero.size = size;
  zero.mtime = file_date;
  const auto data = xmodem::encode_block_zero(zero);
  Bytes out;
  xmodem::build_crc_block(0, data, data.size(), 0, out);
  return out;
}

constexpr std::int64_t s = 1'000'000;

// Nobody sends: a 'C' every 3 s, ten of them, then the cancel.
TEST(YmodemClock, ReceiverAsksTenTimesThreeSecondsApart) {
  ScriptPort port;
  MemorySink sink;
  test::RecordingScreen screen;
  const auto outcome = xmodem::batch_receive(port, sink, screen, Batch::ymodem);
  std::vector<std::int64_t> expected;
  for (int i = 0; i < 10; ++i) expected.push_back(i * 3 * s);
  EXPECT_EQ(port.times_of('C'), expected);
  EXPECT_EQ(port.times_of(0x18), std::vector<std::int64_t>{30 * s});
  EXPECT_FALSE(outcome.ok());
  EXPECT_FALSE(outcome.why.empty());
  EXPECT_TRUE(sink.offers.empty());
}

// The sender stops after the first block: a NAK 10 s after each silence, and after ten the
// cancel; the file is kept as far as it came.
TEST(YmodemClock, ReceiverNaksASilentSenderThenGivesUp) {
  ScriptPort port;
  MemorySink sink;
  test::RecordingScreen screen;
  port.arrive(0, header("f.bin", 1000));
  port.arrive(1000, block(1, std::string(128, 'x')));
  const auto outcome = xmodem::batch_receive(port, sink, screen, Batch::ymodem);
  // The block arrived at 1 ms and was acknowledged then.
  std::vector<std::int64_t> naks;
  for (int i = 1; i < 10; ++i) naks.push_back(1000 + i * 10 * s);
  EXPECT_EQ(port.times_of(0x15), naks);
  EXPECT_EQ(port.times_of(0x18), std::vector<std::int64_t>{1000 + 100 * s});
  ASSERT_EQ(sink.offers.size(), 1u);
  EXPECT_EQ(sink.offers[0].size, 1000u);
  EXPECT_EQ(sink.offers[0].mtime, file_date);
  EXPECT_EQ(sink.written, std::string(128, 'x'));
  EXPECT_EQ(sink.closes, std::vector<bool>{false});
  EXPECT_EQ(outcome.files_failed, 1u);
}

// A repeated block is acknowledged and not written again; a first EOT is NAKed, the second
// ACKed; the file is cut to its size; a skipped file's data is thrown away; an empty block 0
// ends the batch.
TEST(YmodemClock, RepeatsEotsSkipsAndTheEndOfTheBatch) {
  ScriptPort port;
  MemorySink sink;
  test::RecordingScreen screen;
  std::string wire;  // what the receiver sent, one letter a byte
  // The answer to each thing the receiver sends, in turn (none: nothing).
  const std::vector<std::optional<Bytes>> replies = {header("a", 200),
                                                     block(1, std::string(128, 'a')),
                                                     block(1, std::string(128, 'a')),
                                                     block(2, std::string(72, 'b')),
                                                     Bytes{0x04},
                                                     Bytes{0x04},
                                                     std::nullopt,
                                                     header("skipped", 5),
                                                     block(1, "12345"),
                                                     Bytes{0x04},
                                                     Bytes{0x04},
                                                     std::nullopt,
                                                     block(0, std::string(128, '\0'))};
  std::size_t turn = 0;
  port.answer = [&](const Bytes& b) {
    for (std::uint8_t c : b) wire += c == 'C' ? 'C' : c == 0x06 ? 'A' : c == 0x15 ? 'N' : '?';
    if (turn == 7) sink.verdict = transfer::Sink::Verdict::skip;
    if (turn < replies.size() && replies[turn]) port.arrive(port.now + 1000, *replies[turn]);
    ++turn;
  };
  const auto outcome = xmodem::batch_receive(port, sink, screen, Batch::ymodem);
  EXPECT_EQ(wire, "CACAAANACACANACA");
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  EXPECT_EQ(outcome.files_done, 1u);
  EXPECT_EQ(sink.written, std::string(128, 'a') + std::string(72, 'b'));
  EXPECT_EQ(sink.closes, std::vector<bool>{true});
  EXPECT_EQ(screen.lines.back(), "failed");  // the skip: no reason
}

class SenderClock : public ::testing::TestWithParam<unsigned> {};

// The receiver asks once and then says nothing: block 0 goes ten times, each 10 s after it
// could have left the line, then the cancel.
TEST_P(SenderClock, BlockZeroRepeatsTenSecondsAfterItLeft) {
  ScriptPort port;
  port.bps = GetParam();
  TempDir dir;
  dir.write("f", "data");
  test::PathSource source({dir.file("f")});
  test::RecordingScreen screen;
  port.arrive(0, {'C'});
  const auto outcome = xmodem::batch_send(port, source, screen, Batch::ymodem);
  const std::int64_t on_line = port.bps ? 133LL * 10 * s / port.bps : 0;
  std::vector<std::int64_t> expected;
  for (int i = 0; i < 10; ++i) expected.push_back(i * (on_line + 10 * s));
  EXPECT_EQ(port.times_of(0x01), expected);
  EXPECT_EQ(port.times_of(0x18), std::vector<std::int64_t>{10 * (on_line + 10 * s)});
  EXPECT_EQ(outcome.files_failed, 1u);
  EXPECT_FALSE(outcome.ok());
}

INSTANTIATE_TEST_SUITE_P(Rates, SenderClock, ::testing::Values(0u, 9600u));

// The sender's blocks on the line: block 0, 1024-byte blocks while more than 128 bytes are
// left, a 128-byte tail, EOT until ACKed, and the empty block 0 when the receiver asks again.
TEST(YmodemClock, SenderBlocksOnTheLine) {
  ScriptPort port;
  TempDir dir;
  const std::string data = data_of(1100, 3);
  dir.write("t.bin", data);
  set_date(dir.file("t.bin"), file_date);
  test::PathSource source({dir.file("t.bin")});
  test::RecordingScreen screen;
  std::vector<Bytes> got;
  int eots = 0;
  port.answer = [&](const Bytes& b) {
    got.push_back(b);
    if (b.size() == 1 && b[0] == 0x04) {
      // The first EOT NAKed; after the second, the request for the next file.
      port.arrive(port.now + 1000, ++eots == 1 ? Bytes{0x15} : Bytes{0x06, 'C'});
    } else if (b[0] == 0x01 && b[1] == 0) {
      port.arrive(port.now + 1000, {0x06, 'C'});
    } else {
      port.arrive(port.now + 1000, {0x06});
    }
  };
  port.arrive(0, {'C'});
  const auto outcome = xmodem::batch_send(port, source, screen, Batch::ymodem);
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].size(), 133u);
  const auto zero = xmodem::decode_block_zero(std::span(got[0]).subspan(3, 128));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->name, "t.bin");
  EXPECT_EQ(zero->size, 1100u);
  EXPECT_EQ(zero->mtime, file_date);
  EXPECT_EQ(got[1], block(1, data.substr(0, 1024), 1024));
  EXPECT_EQ(got[2], block(2, data.substr(1024), 128));
  EXPECT_EQ(got[3], Bytes{0x04});
  EXPECT_EQ(got[4], Bytes{0x04});
  EXPECT_EQ(got[5], block(0, std::string(128, '\0')));
}

struct ZeroCase {
  const char* label;
  std::string data;  // before the zero fill to 128
  bool decodes;
  std::string name;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime;
  std::optional<std::uint32_t> mode;
};

class BlockZeroDecode : public ::testing::TestWithParam<ZeroCase> {};

TEST_P(BlockZeroDecode, SaysWhatTheBlockSays) {
  const ZeroCase& c = GetParam();
  Bytes data(c.data.begin(), c.data.end());
  data.resize(std::max<std::size_t>(128, data.size()), 0);
  const auto z = xmodem::decode_block_zero(data);
  ASSERT_EQ(z.has_value(), c.decodes);
  if (!z) return;
  EXPECT_EQ(z->name, c.name);
  EXPECT_EQ(z->size, c.size);
  EXPECT_EQ(z->mtime, c.mtime);
  EXPECT_EQ(z->mode, c.mode);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockZeroDecode,
    ::testing::Values(ZeroCase{"Lrzsz",
                               "a b.txt\0"s
                               "12 13654461131 100644 0 1 12",
                               true, "a b.txt", 12, 1588748889, 0100644},
                      ZeroCase{"NameAlone", "f\0"s, true, "f", {}, {}, {}},
                      ZeroCase{"SizeAlone",
                               "f\0"s
                               "5",
                               true,
                               "f",
                               5,
                               {},
                               {}},
                      ZeroCase{"DateZeroIsUnknown",
                               "f\0"s
                               "5 0 644",
                               true,
                               "f",
                               5,
                               {},
                               0644},
                      ZeroCase{"EndOfBatch", ""s, true, "", {}, {}, {}},
                      ZeroCase{"NoNul", std::string(128, 'a'), false, "", {}, {}, {}},
                      ZeroCase{"NoNulLong", std::string(1024, 'a'), false, "", {}, {}, {}},
                      ZeroCase{"HugeSize",
                               "f\0"s
                               "99999999999999999999999 1 1",
                               true,
                               "f",
                               {},
                               {},
                               {}},
                      ZeroCase{"SizeJustTooBig",
                               "f\0"s
                               "9223372036854775808",
                               true,
                               "f",
                               {},
                               {},
                               {}},
                      ZeroCase{"SizeLargest",
                               "f\0"s
                               "9223372036854775807",
                               true,
                               "f",
                               9223372036854775807u,
                               {},
                               {}},
                      ZeroCase{"HugeDate",
                               "f\0"s
                               "1 7777777777777777777777",
                               true,
                               "f",
                               1,
                               {},
                               {}},
                      ZeroCase{"HugeMode",
                               "f\0"s
                               "1 1 77777777777",
                               true,
                               "f",
                               1,
                               1,
                               {}},
                      ZeroCase{"NotOctal",
                               "f\0"s
                               "5 19 644",
                               true,
                               "f",
                               5,
                               {},
                               {}},
                      ZeroCase{"NotDigits",
                               "f\0"s
                               "abc 1 1",
                               true,
                               "f",
                               {},
                               {},
                               {}},
                      ZeroCase{"DigitsThenLetters",
                               "f\0"s
                               "12abc",
                               true,
                               "f",
                               {},
                               {},
                               {}},
                      ZeroCase{"Negative",
                               "f\0"s
                               "-1",
                               true,
                               "f",
                               {},
                               {},
                               {}},
                      ZeroCase{"ExtraSpaces",
                               "f\0"s
                               "  7   10  ",
                               true,
                               "f",
                               7,
                               8,
                               {}},
                      ZeroCase{"FieldsStopAtNul",
                               "f\0"s
                               "7\0"
                               "10",
                               true,
                               "f",
                               7,
                               {},
                               {}},
                      ZeroCase{"ControlInName",
                               "\x1b[2J\0"s
                               "1",
                               true,
                               "\x1b[2J",
                               1,
                               {},
                               {}}),
    [](const auto& info) { return std::string(info.param.label); });

// Encoded, then decoded: the same; 128 bytes while it fits, else 1024; a name too long even
// for that is cut.
TEST(BlockZero, EncodesWhatItDecodes) {
  xmodem::BlockZero z{"name with spaces", 1234567, file_date, 0100600};
  auto data = xmodem::encode_block_zero(z);
  EXPECT_EQ(data.size(), 128u);
  std::string text(data.begin(), data.begin() + 48);
  EXPECT_EQ(text.substr(0, text.find_last_not_of('\0') + 1),
            "name with spaces\0"s
            "1234567 7236701562 100600");
  auto back = xmodem::decode_block_zero(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, z.name);
  EXPECT_EQ(back->size, z.size);
  EXPECT_EQ(back->mtime, z.mtime);
  EXPECT_EQ(back->mode, z.mode);

  z.name = std::string(120, 'n');
  data = xmodem::encode_block_zero(z);
  EXPECT_EQ(data.size(), 1024u);
  EXPECT_EQ(xmodem::decode_block_zero(data)->name, z.name);

  z.name = std::string(5000, 'n');
  data = xmodem::encode_block_zero(z);
  ASSERT_EQ(data.size(), 1024u);
  back = xmodem::decode_block_zero(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size, z.size);
  EXPECT_GT(back->name.size(), 900u);

  EXPECT_EQ(xmodem::encode_block_zero({}), Bytes(128, 0));
}

}  // namespace
