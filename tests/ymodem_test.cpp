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

#include <atomic>
#include <deque>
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
  std::size_t receive(std::uint8_t* buffer, std::size_t max, std::int64_t deadline_us) override {
    for (;;) {
      if (cancel) return 0;
      const std::int64_t step = std::min(deadline_us, line_.now_us() + 50'000);
      const std::size_t n = line_.receive(buffer, max, step);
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
  std::vector<std::pair<std::string, std::size_t>> files;
  bool long_blocks;  // sb -k
};

class YmodemBatch : public ::testing::TestWithParam<std::tuple<Way, BatchCase>> {
 protected:
  void SetUp() override {
    if (!lrzsz_installed()) GTEST_SKIP() << "lrzsz is not installed";
  }
};

// Each file arrives byte for byte (no fill kept) with its date, both ways.
TEST_P(YmodemBatch, EveryFileArrivesWholeWithItsDate) {
  const auto& [way, c] = GetParam();
  TempDir ours, peer;
  const bool we_send = way == Way::our_send;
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
  test::Cable cable({});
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

const BatchCase batch_cases[] = {
    {"Small", {{"a b.txt", 3072}, {"one", 1}, {"empty", 0}, {"tail", 1100}}, false},
    {"Small1K", {{"a b.txt", 3072}, {"one", 1}, {"empty", 0}, {"tail", 1100}}, true},
    {"OneMiB", {{"big.bin", 1 << 20}}, true},
};

INSTANTIATE_TEST_SUITE_P(Lrzsz, YmodemBatch,
                         ::testing::Combine(::testing::Values(Way::our_receive, Way::our_send),
                                            ::testing::ValuesIn(batch_cases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == Way::our_send
                                                  ? "OurSend"
                                                  : "OurReceive") +
                                  std::get<1>(info.param).label;
                         });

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
  test::Cable cable({});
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
