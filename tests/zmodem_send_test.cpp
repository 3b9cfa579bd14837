// ZMODEM's sending session against lrzsz's rz on a pseudo-terminal (through the line
// simulator, clean, noisy or paced), and on a virtual clock against a scripted line: the
// files arrive byte for byte with their dates, a receiver's resume starts where it asks,
// damage never passes as success, cancels end both sides, and waits count from when the bytes
// could have left the line.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/cable.h"
#include "tests/process.h"
#include "tests/support.h"
#include "tests/transfer_support.h"
#include "zmodem/codec.h"
#include "zmodem/session.h"

namespace {

constexpr int rz_guard_seconds = 30;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// The bytes linesim carried one way ("ab": A to B), from its report.
long carried(const std::string& report, const char* direction) {
  std::smatch m;
  if (!std::regex_search(report, m, std::regex(std::string(direction) + ": ([0-9]+) bytes in"))) {
    return -1;
  }
  return std::stol(m[1].str());
}

// A recording screen that also lets a test act at a point of the progress.
class HookScreen : public test::RecordingScreen {
 public:
  void progress(std::uint64_t bytes, std::uint32_t errors) override {
    RecordingScreen::progress(bytes, errors);
    if (on_progress) on_progress(bytes);
  }
  std::function<void(std::uint64_t)> on_progress;
};

class ZmodemSendToRz : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::installed("rz")) GTEST_SKIP() << "lrzsz (rz) is not installed";
  }
  // Writes the files in the source directory, each dated a fixed day, and gives their paths.
  std::vector<std::string> make_files(const std::vector<std::pair<std::string, std::string>>& f) {
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : f) {
      src_.write(name, bytes);
      src_.set_time(name, 2019, 6, 15, 12, 30, 45);
      paths.push_back(src_.file(name));
    }
    return paths;
  }
  // Runs rz (with options) in the receiving directory on the cable's B end and our send on A.
  transfer::Outcome run(test::Cable& cable, const std::vector<std::string>& paths,
                        HookScreen& screen, const std::vector<std::string>& rz_options = {},
                        unsigned bps = 0) {
    std::vector<std::string> command = {"rz"};
    command.insert(command.end(), rz_options.begin(), rz_options.end());
    rz_ = std::make_unique<test::Process>(test::on_line(cable.b, command), dst_.path());
    port_ = std::make_unique<test::FdPort>(cable.a, bps);
    EXPECT_TRUE(port_->ok());
    test::PathSource source(paths);
    const transfer::Outcome outcome = zmodem::send(*port_, source, screen);
    port_->drain(test::monotonic_us() + 5'000'000);
    return outcome;
  }

  test::TempDir src_, dst_;
  std::unique_ptr<test::Process> rz_;
  std::unique_ptr<test::FdPort> port_;
};

TEST_F(ZmodemSendToRz, OneBatchArrivesByteForByteWithItsDates) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""},
      {"one", "x"},
      {"big.bin", random_bytes(1 << 20, 1)},
      {"three", random_bytes(3072, 2)},
      {"with spaces.txt", random_bytes(5000, 3)},
  };
  test::Cable cable({});
  ASSERT_TRUE(cable.ok());
  HookScreen screen;
  const auto outcome = run(cable, make_files(files), screen);
  EXPECT_EQ(rz_->wait_exit(rz_guard_seconds), 0) << rz_->err;
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  EXPECT_EQ(outcome.files_done, files.size());
  std::vector<std::string> expected;
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(dst_.read(name) == bytes) << name;
    EXPECT_EQ(dst_.time_of(name), src_.time_of(name)) << name;
    expected.push_back("begins " + name + " " + std::to_string(bytes.size()) + " from 0");
    expected.push_back("ok");
  }
  EXPECT_EQ(screen.lines, expected);
  EXPECT_EQ(screen.last_errors, 0u);
}

// rz -r keeps what it has of a file (in whole kilobytes) and asks for the rest with ZRPOS.
TEST_F(ZmodemSendToRz, ResumesWhereTheReceiverAsks) {
  const std::string data = random_bytes(200'000, 4);
  const auto paths = make_files({{"kept", data}});
  dst_.write("kept", data.substr(0, 120'000));
  test::Cable cable({});
  ASSERT_TRUE(cable.ok());
  HookScreen screen;
  const auto outcome = run(cable, paths, screen, {"-r"});
  EXPECT_EQ(rz_->wait_exit(rz_guard_seconds), 0) << rz_->err;
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  EXPECT_TRUE(dst_.read("kept") == data);
  ASSERT_EQ(screen.lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(screen.lines[0], m, std::regex("begins kept 200000 from ([0-9]+)")))
      << screen.lines[0];
  const long from = std::stol(m[1].str());
  EXPECT_GT(from, 100'000);
  EXPECT_LE(from, 120'000);
  EXPECT_EQ(screen.lines[1], "ok");
  const long sent = carried(cable.stop(), "ab");
  EXPECT_GT(sent, 200'000 - from);
  EXPECT_LT(sent, (200'000 - from) * 21 / 20 + 2000);
}

// A file the receiver has already (rz protects it by default) is skipped, neither done nor
// failed, and the batch goes on.
TEST_F(ZmodemSendToRz, AFileTheReceiverSkipsIsNeitherDoneNorFailed) {
  const auto paths = make_files({{"there", "new bytes"}, {"next", random_bytes(10'000, 5)}});
  dst_.write("there", "old");
  test::Cable cable({});
  ASSERT_TRUE(cable.ok());
  HookScreen screen;
  const auto outcome = run(cable, paths, screen);
  EXPECT_EQ(rz_->wait_exit(rz_guard_seconds), 0) << rz_->err;
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  EXPECT_EQ(outcome.files_done, 1u);
  EXPECT_EQ(dst_.read("there"), "old");
  EXPECT_TRUE(dst_.read("next") == src_.read("next"));
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"failed: skipped by the receiver",
                                                    "begins next 10000 from 0", "ok"}));
}

// A line that takes a megabyte ahead (linesim at 19200 bit/s) and a file that needs more than
// the ten seconds of a wait to cross: the waits count from when its bytes could have left.
TEST_F(ZmodemSendToRz, APacedLineThatTakesMuchAheadTimesNothingOut) {
  const std::string data = random_bytes(20'480, 6);
  const auto paths = make_files({{"paced", data}});
  test::Cable cable({"--rate", "19200"});
  ASSERT_TRUE(cable.ok());
  HookScreen screen;
  const auto outcome = run(cable, paths, screen, {}, 19200);
  EXPECT_EQ(rz_->wait_exit(rz_guard_seconds), 0) << rz_->err;
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  EXPECT_TRUE(dst_.read("paced") == data);
  EXPECT_EQ(screen.last_errors, 0u);
  const long sent = carried(cable.stop(), "ab");
  EXPECT_LT(sent, 20'480 + 20'480 / 10 + 1000);
}

TEST_F(ZmodemSendToRz, OperatorCancelEndsBothSides) {
  const auto paths = make_files({{"big", random_bytes(4 << 20, 7)}});
  test::Cable cable({});
  ASSERT_TRUE(cable.ok());
  HookScreen screen;
  screen.on_progress = [&](std::uint64_t bytes) {
    if (bytes >= (1 << 20)) port_->cancel();
  };
  const auto outcome = run(cable, paths, screen);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_FALSE(outcome.ok());
  const int status = rz_->wait_exit(5);
  EXPECT_NE(status, -1) << "rz still runs";
  EXPECT_NE(status, 0);
  EXPECT_NE(dst_.read("big").size(), std::size_t{4} << 20);
  ASSERT_FALSE(screen.lines.empty());
  EXPECT_EQ(screen.lines.back(), "failed: cancelled");
}

// rz sends no cancel when a signal ends it (it just exits), but it does when it cannot go on:
// here its disk is full past 1 MB (its file size limit, with SIGXFSZ ignored).
TEST_F(ZmodemSendToRz, TheReceiversCancelEndsOurSessionAtOnce) {
  const auto paths = make_files({{"big", random_bytes(4 << 20, 8)}});
  test::Cable cable({});
  ASSERT_TRUE(cable.ok());
  rz_ = std::make_unique<test::Process>(
      test::on_line(cable.b, {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1000; exec rz"}),
      dst_.path());
  test::FdPort port(cable.a);
  test::PathSource source(paths);
  HookScreen screen;
  const std::int64_t began = test::now_ms();
  const auto outcome = zmodem::send(port, source, screen);
  EXPECT_TRUE(outcome.cancelled) << outcome.why;
  EXPECT_LT(test::now_ms() - began, 5'000);
  EXPECT_NE(rz_->wait_exit(5), -1);
  ASSERT_FALSE(screen.lines.empty()) << rz_->err;
  EXPECT_EQ(screen.lines.back(), "failed: cancelled by the receiver") << rz_->err;
}

// Flips and drops both ways on a fast line: each file arrives intact or is reported failed;
// never reported sent with other bytes at the receiver, and nothing hangs.
struct Noise {
  const char* name;
  const char* probability;
  unsigned seed;
};

class ZmodemSendNoise : public ZmodemSendToRz, public ::testing::WithParamInterface<Noise> {};

TEST_P(ZmodemSendNoise, EachFileIntactOrReportedFailed) {
  const Noise noise = GetParam();
  const auto paths = make_files(
      {{"n1", random_bytes(200'000, noise.seed)}, {"n2", random_bytes(200'000, noise.seed + 1)}});
  test::Cable cable({"--flip-ab", noise.probability, "--flip-ba", noise.probability, "--drop-ab",
                     noise.probability, "--drop-ba", noise.probability, "--seed",
                     std::to_string(noise.seed)});
  ASSERT_TRUE(cable.ok());
  HookScreen screen;
  const auto outcome = run(cable, paths, screen);
  if (rz_->wait_exit(rz_guard_seconds) == -1) {
    rz_->signal(SIGKILL);
    ADD_FAILURE() << "rz still runs";
  }
  // The screen's lines, file by file: "begins NAME ..." then "ok" or "failed: ...".
  std::string current;
  std::size_t ok = 0;
  for (const auto& line : screen.lines) {
    if (line.rfind("begins ", 0) == 0) {
      current = line.substr(7, 2);
    } else if (line == "ok") {
      ++ok;
      EXPECT_TRUE(dst_.read(current) == src_.read(current)) << current << " differs";
    }
  }
  EXPECT_EQ(ok, outcome.files_done);
  EXPECT_GE(outcome.files_done, 1u) << outcome.why << " " << cable.stop();
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, ZmodemSendNoise,
                         ::testing::Values(Noise{"Light", "1e-5", 11}, Noise{"Heavy", "1e-4", 12},
                                           Noise{"HeavyAgain", "1e-4", 13}),
                         [](const auto& info) { return std::string(info.param.name); });

// Our send to our own receive. A kept file is resumed only when the receiver's ZCRC of its
// length finds the same CRC-32 at our end (the first length bytes, as sz answers it).
struct Kept {
  const char* name;
  std::size_t length;  // 0: nothing kept
  bool same;           // the kept bytes begin the file
};

class ZmodemSendToOurs : public ::testing::TestWithParam<Kept> {};

TEST_P(ZmodemSendToOurs, KeptPartResumedOnlyWhenItsCrcMatches) {
  const Kept kept = GetParam();
  test::TempDir src, dst;
  const std::string data = random_bytes(300'000, 21);
  src.write("f", data);
  src.write("g", random_bytes(1000, 22));
  if (kept.length > 0) {
    std::string part = data.substr(0, kept.length);
    if (!kept.same) part[kept.length / 2] ^= 1;
    dst.write("f", part);
  }
  test::Cable cable({});
  ASSERT_TRUE(cable.ok());
  transfer::Outcome received;
  test::RecordingScreen their_screen;
  std::thread receiver([&] {
    test::FdPort port(cable.b);
    test::DirSink sink(dst.path());
    received = zmodem::receive(port, sink, their_screen);
  });
  test::FdPort port(cable.a);
  test::PathSource source({src.file("f"), src.file("g")});
  test::RecordingScreen screen;
  const auto outcome = zmodem::send(port, source, screen);
  port.drain(test::monotonic_us() + 5'000'000);
  receiver.join();
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  EXPECT_TRUE(received.ok()) << received.why;
  EXPECT_EQ(received.files_done, 2u);
  EXPECT_TRUE(dst.read("f") == data);
  EXPECT_TRUE(dst.read("g") == src.read("g"));
  const std::size_t from = kept.same ? kept.length : 0;
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"begins f 300000 from " + std::to_string(from),
                                                    "ok", "begins g 1000 from 0", "ok"}));
}

INSTANTIATE_TEST_SUITE_P(Ours, ZmodemSendToOurs,
                         ::testing::Values(Kept{"NothingKept", 0, true},
                                           Kept{"SamePrefix", 123'457, true},
                                           Kept{"OtherPrefix", 123'457, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a scripted line on a virtual clock ---------------------------------------------------

// A line whose clock jumps to the deadline when nothing is due. What the session sends leaves
// at bits_per_second (the port itself takes it all at once, like a line simulator's buffer);
// a receiver stands at the other end when answer is set, given each piece at the time its
// last byte arrives.
class ScriptedLine : public transfer::Port {
 public:
  explicit ScriptedLine(unsigned bps) : bps_(bps) {}
  void send(const std::uint8_t* data, std::size_t count) override {
    const std::int64_t start = std::max(now_, line_free_);
    line_free_ = start + (bps_ ? static_cast<std::int64_t>(count) * 10'000'000 / bps_ : 0);
    pieces_.push_back({line_free_, std::vector<std::uint8_t>(data, data + count)});
    sent_.insert(sent_.end(), data, data + count);
    sends_.push_back({now_, std::vector<std::uint8_t>(data, data + count)});
  }
  std::size_t receive(std::uint8_t* buffer, std::size_t max, std::int64_t deadline_us) override {
    while (replies_.empty() && next_piece_ < pieces_.size() &&
           pieces_[next_piece_].arrives <= deadline_us) {
      const Piece& p = pieces_[next_piece_++];
      now_ = std::max(now_, p.arrives);
      if (answer) answer(p.bytes, replies_);
    }
    if (replies_.empty()) {
      now_ = std::max(now_, deadline_us);
      return 0;
    }
    const std::size_t n = std::min(max, replies_.size());
    std::copy(replies_.begin(), replies_.begin() + static_cast<long>(n), buffer);
    replies_.erase(replies_.begin(), replies_.begin() + static_cast<long>(n));
    return n;
  }
  std::int64_t now_us() override { return now_; }
  unsigned bits_per_second() override { return bps_; }
  std::size_t output_queued() override { return 0; }
  void wait_for_room(std::size_t, std::int64_t) override {}
  void discard_output() override {}
  bool cancel_requested() override { return false; }

  // Gets what arrived and appends the receiver's answer.
  std::function<void(const std::vector<std::uint8_t>&, std::vector<std::uint8_t>&)> answer;
  struct Send {
    std::int64_t at;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Send> sends_;
  std::vector<std::uint8_t> sent_;

 private:
  struct Piece {
    std::int64_t arrives;
    std::vector<std::uint8_t> bytes;
  };
  unsigned bps_;
  std::int64_t now_ = 1'000'000;
  std::int64_t line_free_ = 0;
  std::vector<Piece> pieces_;
  std::size_t next_piece_ = 0;
  std::vector<std::uint8_t> replies_;
};

// One file, from memory.
class MemorySource : public transfer::Source {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t count() override { return 1; }
  bool open(std::size_t, File& file, std::string&) override {
    file.name = "mem";
    file.size = bytes_.size();
    file.mtime = 1'500'000'000;
    return true;
  }
  std::int64_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(count, bytes_.size() - offset);
    std::copy_n(bytes_.data() + offset, n, buffer);
    return static_cast<std::int64_t>(n);
  }
  void close() override {}

 private:
  std::string bytes_;
};

// The hex headers of one type among the bytes sent, by where they begin.
std::size_t count_hex(const std::vector<std::uint8_t>& bytes, zmodem::Type type) {
  char head[8];
  std::snprintf(head, sizeof head,
                "**\x18"
                "B%02x",
                static_cast<unsigned>(type));
  const std::string s(bytes.begin(), bytes.end());
  std::size_t n = 0;
  for (std::size_t at = s.find(head); at != std::string::npos; at = s.find(head, at + 1)) ++n;
  return n;
}

TEST(ZmodemSendTimeouts, NoAnswerRepeatsZrqinitEveryTenSecondsThenGivesUp) {
  ScriptedLine line(0);
  MemorySource source("abc");
  test::RecordingScreen screen;
  const auto outcome = zmodem::send(line, source, screen);
  EXPECT_FALSE(outcome.ok());
  EXPECT_FALSE(outcome.why.empty());
  EXPECT_EQ(outcome.files_done, 0u);
  std::vector<std::int64_t> times;
  for (const auto& s : line.sends_) {
    if (count_hex(s.bytes, zmodem::Type::zrqinit) == 1) times.push_back(s.at);
  }
  ASSERT_EQ(times.size(), 10u);
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_EQ(times[i] - times[i - 1], 10'000'000) << i;
  }
  // It ends with the cancel sequence, so that nothing waits for it.
  ASSERT_GE(line.sent_.size(), 10u);
  EXPECT_EQ(std::vector<std::uint8_t>(line.sent_.end() - 20, line.sent_.end() - 10),
            std::vector<std::uint8_t>(10, 0x18));
}

// A receiver that answers at once what reaches it: ZRINIT (CRC-32, no buffer), ZRPOS 0 to
// the ZFILE, ZACK to each ZCRCQ, ZRINIT to ZEOF, ZFIN to ZFIN; it keeps the data.
class InstantReceiver {
 public:
  void operator()(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
    std::size_t at = 0;
    while (at < in.size()) {
      zmodem::Event e;
      bool got = false;
      at += decoder_.feed(std::span<const std::uint8_t>(in.data() + at, in.size() - at), e, got);
      if (!got) continue;
      if (e.kind == zmodem::Event::Kind::header) {
        switch (e.header.type) {
          case zmodem::Type::zrqinit:
            reply(out, zrinit());
            break;
          case zmodem::Type::zfile:
            in_file_ = true;
            break;
          case zmodem::Type::zdata:
            ++frames;
            if (e.header.position() != data.size()) ++bad;
            break;
          case zmodem::Type::zeof:
            ++eofs;
            reply(out, zrinit());
            break;
          case zmodem::Type::zfin:
            reply(out, zmodem::Header::at(zmodem::Type::zfin, 0));
            break;
          default:
            break;
        }
      } else if (e.kind == zmodem::Event::Kind::data) {
        if (in_file_) {
          in_file_ = false;
          reply(out, zmodem::Header::at(zmodem::Type::zrpos, 0));
          continue;
        }
        const auto d = decoder_.data();
        data.append(d.begin(), d.end());
        if (d.size() > largest) largest = d.size();
        if (e.end == zmodem::End::crcq || e.end == zmodem::End::crcw) {
          reply(out,
                zmodem::Header::at(zmodem::Type::zack, static_cast<std::uint32_t>(data.size())));
        }
      } else {
        ++bad;
      }
    }
  }
  std::uint8_t caps = zmodem::canfdx | zmodem::canovio | zmodem::canfc32;
  std::uint16_t buffer = 0;  // the receiver's buffer size in its ZRINIT, 0: none
  std::string data;
  int bad = 0;
  int eofs = 0;
  int frames = 0;
  std::size_t largest = 0;

 private:
  zmodem::Header zrinit() const {
    zmodem::Header h = zmodem::Header::flags(zmodem::Type::zrinit, caps);
    h.p[0] = static_cast<std::uint8_t>(buffer & 0xff);
    h.p[1] = static_cast<std::uint8_t>(buffer >> 8);
    return h;
  }
  void reply(std::vector<std::uint8_t>& out, const zmodem::Header& h) {
    zmodem::append_header(out, zmodem::Form::hex, h, escaper_);
  }
  zmodem::Decoder decoder_;
  zmodem::Escaper escaper_;
  bool in_file_ = false;
};

// At 9600 bit/s a 20 KiB file needs about 21 s to leave, the port takes it all at once: no
// wait may end before the bytes it waits on could have arrived.
TEST(ZmodemSendTimeouts, WaitsCountFromWhenTheBytesCouldHaveLeft) {
  ScriptedLine line(9600);
  InstantReceiver receiver;
  line.answer = std::ref(receiver);
  const std::string data = random_bytes(20 * 1024, 9);
  MemorySource source(data);
  test::RecordingScreen screen;
  const auto outcome = zmodem::send(line, source, screen);
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  EXPECT_TRUE(receiver.data == data) << receiver.data.size();
  EXPECT_EQ(receiver.bad, 0);
  EXPECT_EQ(receiver.eofs, 1);
  EXPECT_EQ(count_hex(line.sent_, zmodem::Type::zrqinit), 1u);
  EXPECT_EQ(screen.last_errors, 0u);
  // The line was as slow as it says: the data alone took longer than one wait.
  EXPECT_GT(line.now_us() - 1'000'000, 20 * 1024 * 10'000'000LL / 9600);
}

// A receiver that asks for ESCCTL gets no control byte but ZDLE (and the XON after a ZCRCW)
// from the ZFILE on (the hex ZFIN at the end has its CR and LF), and gets the file.
TEST(ZmodemSendTimeouts, EscctlEscapesEveryControlByte) {
  ScriptedLine line(0);
  InstantReceiver receiver;
  receiver.caps |= zmodem::escctl;
  line.answer = std::ref(receiver);
  std::string data = random_bytes(20'000, 10);
  for (int c = 0; c < 32; ++c) data[static_cast<std::size_t>(c) * 100] = static_cast<char>(c);
  MemorySource source(data);
  test::RecordingScreen screen;
  const auto outcome = zmodem::send(line, source, screen);
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  EXPECT_TRUE(receiver.data == data);
  const std::string sent(line.sent_.begin(), line.sent_.end());
  const std::size_t zfile = line.sends_.at(0).bytes.size();  // after the hex ZRQINIT
  const std::size_t zfin = sent.rfind(
      "**\x18"
      "B08");
  ASSERT_NE(zfin, std::string::npos);
  ASSERT_LT(zfile, zfin);
  std::size_t raw = 0;
  for (std::size_t i = zfile; i < zfin; ++i) {
    const unsigned char c = static_cast<unsigned char>(sent[i]);
    if ((c & 0x7f) < 0x20 && c != 0x18 && c != 0x11) ++raw;
  }
  EXPECT_EQ(raw, 0u);
}

// A receiver that names a buffer of 4096 bytes gets frames of at most that much, each ended
// by ZCRCW and its ZACK awaited before the next ZDATA.
TEST(ZmodemSendTimeouts, AReceiversBufferSizeLimitsEachFrame) {
  ScriptedLine line(0);
  InstantReceiver receiver;
  receiver.caps = zmodem::canfdx | zmodem::canfc32;
  receiver.buffer = 4096;
  line.answer = std::ref(receiver);
  const std::string data = random_bytes(20'000, 11);
  MemorySource source(data);
  test::RecordingScreen screen;
  const auto outcome = zmodem::send(line, source, screen);
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  EXPECT_TRUE(receiver.data == data);
  EXPECT_EQ(receiver.bad, 0);
  EXPECT_EQ(receiver.frames, 5);  // 20000 bytes in frames of 4096
  EXPECT_LE(receiver.largest, 4096u);
}

}  // namespace
