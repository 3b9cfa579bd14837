// ZMODEM's receiving session against lrzsz's sz on a pty pair (the line simulator): a batch with
// its names and dates, a resume checked by ZCRC, noise both ways, cancels from either end; and
// its time-outs and the sender's cancel on a virtual clock against a scripted sender.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/cable.h"
#include "tests/process.h"
#include "tests/support.h"
#include "tests/transfer_support.h"
#include "zmodem/codec.h"
#include "zmodem/session.h"

namespace {

using test::data_of;

std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}
std::string text_of(const std::vector<std::uint8_t>& v) {
  return {v.begin(), v.end()};
}

// Our end of the line on the real clock. The test cancels as the operator would, and a guard
// cancels a session that has run too long (marked hung).
class LinePort : public transfer::Port {
 public:
  LinePort(const std::string& path, int guard_seconds)
      : line_(path), guard_us_(test::monotonic_us() + guard_seconds * 1'000'000LL) {}
  bool ok() const { return line_.ok(); }
  void send(const std::uint8_t* data, std::size_t count) override { line_.send(data, count); }
  std::size_t receive(std::uint8_t* buffer, std::size_t max, std::int64_t deadline_us) override {
    if (cancel_requested()) return 0;
    return line_.receive(buffer, max, std::min({deadline_us, guard_us_, cancel_at_us_}));
  }
  std::int64_t now_us() override { return test::monotonic_us(); }
  unsigned bits_per_second() override { return 0; }
  std::size_t output_queued() override { return line_.output_queued(); }
  void wait_for_room(std::size_t below, std::int64_t deadline_us) override {
    line_.wait_for_room(below, deadline_us);
  }
  void discard_output() override { line_.discard_output(); }
  bool cancel_requested() override {
    const std::int64_t now = test::monotonic_us();
    if (now >= guard_us_) hung = true;
    return hung || now >= cancel_at_us_;
  }
  void cancel_in(int ms) { cancel_at_us_ = test::monotonic_us() + ms * 1000LL; }

  bool hung = false;

 private:
  test::FdPort line_;
  std::int64_t guard_us_;
  std::int64_t cancel_at_us_ = INT64_MAX;
};

// The screen, with a hook on progress.
struct WatchScreen : test::RecordingScreen {
  void progress(std::uint64_t bytes, std::uint32_t errors) override {
    RecordingScreen::progress(bytes, errors);
    most_errors = std::max(most_errors, errors);
    if (on_progress) on_progress(bytes);
  }
  std::function<void(std::uint64_t)> on_progress;
  std::uint32_t most_errors = 0;
};

// The directory sink, keeping the offers and their placements.
struct OfferSink : test::DirSink {
  using DirSink::DirSink;
  Placement open(const transfer::Offer& offer, const PrefixCheck* check) override {
    offers.push_back(offer);
    places.push_back(DirSink::open(offer, check));
    return places.back();
  }
  std::vector<transfer::Offer> offers;
  std::vector<Placement> places;
};

// sz on end B of a line, our session on end A (opened first, so that nothing sz sends meets a
// cooked terminal).
struct SzLine {
  SzLine(const std::vector<std::string>& line, const std::vector<std::string>& sz_args,
         const std::string& dir, int guard_seconds = 30)
      : cable(line) {
    if (!cable.ok()) return;
    port = std::make_unique<LinePort>(cable.a, guard_seconds);
    // sz's stderr goes to a file: a pipe nobody reads while the session runs would stop it.
    std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$@\" < \"$0\" > \"$0\" 2>> sz.err",
                                        cable.b, "sz"};
    command.insert(command.end(), sz_args.begin(), sz_args.end());
    sz = std::make_unique<test::Process>(command, dir);
  }
  bool ok() const { return cable.ok() && port && port->ok(); }
  transfer::Outcome receive(transfer::Sink& sink, transfer::Screen& screen) {
    return zmodem::receive(*port, sink, screen);
  }
  test::Cable cable;
  std::unique_ptr<LinePort> port;
  std::unique_ptr<test::Process> sz;
};

long carried(const std::string& report, const char* direction) {
  std::smatch m;
  if (!std::regex_search(report, m, std::regex(std::string(direction) + ": ([0-9]+) bytes in"))) {
    return -1;
  }
  return std::stol(m[1].str());
}

class ZmodemReceiveSz : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::installed("sz")) GTEST_SKIP() << "lrzsz (sz) is not installed";
    std::filesystem::create_directory(root.file("src"));
    std::filesystem::create_directory(root.file("work"));
    std::filesystem::create_directory(root.file("out"));
  }
  void put(const std::string& name, const std::string& bytes, std::time_t mtime = 0) {
    root.write("src/" + name, bytes);
    if (mtime) {
      const timespec times[2] = {{mtime, 0}, {mtime, 0}};
      utimensat(AT_FDCWD, root.file("src/" + name).c_str(), times, 0);
    }
  }
  test::TempDir root;
};

// Names as sz sends them with -f (a path relative to its directory, or absolute) land as their
// last component in ours; nothing appears beside it. Each file arrives whole with its date.
TEST_F(ZmodemReceiveSz, ABatchArrivesWholeWithItsDatesWhateverItsNames) {
  struct File {
    std::string name;
    std::string data;
    std::time_t mtime;
  };
  const std::vector<File> files = {
      {"empty", "", 1'000'000'000},
      {"one", "x", 1'100'000'000},
      {"big", data_of(1 << 20, 1), 1'200'000'000},
      {"k3", data_of(3072, 2), 1'300'000'000},
      {"a name with spaces", data_of(5000, 3), 1'400'000'000},
  };
  std::vector<std::string> args = {"-f"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    put(files[i].name, files[i].data, files[i].mtime);
    // One by an absolute path, the others by one that climbs out of sz's directory.
    args.push_back(i == 3 ? root.file("src/" + files[i].name) : "../src/" + files[i].name);
  }
  SzLine line({}, args, root.file("work"));
  ASSERT_TRUE(line.ok());
  OfferSink sink(root.file("out"));
  WatchScreen screen;
  const transfer::Outcome outcome = line.receive(sink, screen);
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  EXPECT_EQ(outcome.files_done, files.size());
  EXPECT_FALSE(line.port->hung);
  EXPECT_EQ(line.sz->wait_exit(10), 0) << line.sz->err;

  ASSERT_EQ(sink.offers.size(), files.size());
  std::vector<std::string> expected_lines;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    EXPECT_EQ(sink.offers[i].name, args[i + 1]);
    EXPECT_EQ(sink.offers[i].size, f.data.size());
    EXPECT_EQ(sink.offers[i].mtime, f.mtime);
    EXPECT_FALSE(sink.offers[i].resume_asked);
    EXPECT_TRUE(root.read("out/" + f.name) == f.data) << f.name;
    EXPECT_EQ(root.time_of("out/" + f.name), f.mtime) << f.name;
    expected_lines.push_back("begins " + f.name + " " + std::to_string(f.data.size()) + " from 0");
    expected_lines.push_back("ok");
  }
  EXPECT_EQ(screen.lines, expected_lines);
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(root.path())) {
    ++entries;
    EXPECT_TRUE(e.path().filename() == "src" || e.path().filename() == "work" ||
                e.path().filename() == "out")
        << e.path();
  }
  EXPECT_EQ(entries, 3u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.file("out")), {}),
            static_cast<long>(files.size()));
}

// A file whose disk fails half-way, and one that cannot be created: each is reported failed,
// sz is told to skip it and goes on with the next, which arrives whole.
TEST_F(ZmodemReceiveSz, AFailedFileIsSkippedAndTheBatchGoesOn) {
  struct FailingSink : OfferSink {
    using OfferSink::OfferSink;
    Placement open(const transfer::Offer& offer, const PrefixCheck* check) override {
      if (offer.name == "refused") {
        offers.push_back(offer);
        Placement p;
        p.verdict = Verdict::fail;
        p.shown_name = "refused";
        p.reason = "no room";
        return p;
      }
      written = 0;
      return OfferSink::open(offer, check);
    }
    bool write(const std::uint8_t* data, std::size_t count) override {
      written += count;
      return (offers.back().name != "full" || written <= 100'000) && DirSink::write(data, count);
    }
    std::size_t written = 0;
  };
  put("full", data_of(1 << 20, 21));
  put("refused", data_of(5000, 22));
  put("last", data_of(300'000, 23));
  SzLine line({}, {root.file("src/full"), root.file("src/refused"), root.file("src/last")},
              root.file("work"));
  ASSERT_TRUE(line.ok());
  FailingSink sink(root.file("out"));
  WatchScreen screen;
  const transfer::Outcome outcome = line.receive(sink, screen);
  EXPECT_EQ(outcome.files_done, 1u);
  EXPECT_EQ(outcome.files_failed, 2u);
  EXPECT_TRUE(outcome.why.empty()) << outcome.why;
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(screen.lines,
            (std::vector<std::string>{"begins full 1048576 from 0", "failed: the disk failed",
                                      "begins refused 5000 from 0", "failed: no room",
                                      "begins last 300000 from 0", "ok"}));
  EXPECT_TRUE(root.read("out/last") == root.read("src/last"));
  EXPECT_FALSE(root.exists("out/refused"));
  EXPECT_EQ(line.sz->wait_exit(10), 0);
}

// sz killed half-way leaves a prefix; sz -r then resumes it after the ZCRC check (sz's CRC-32
// of its first bytes matches ours), sending only the rest. Kept bytes that differ are no
// prefix: the file comes again from byte 0.
TEST_F(ZmodemReceiveSz, AKeptPrefixIsResumedOnlyWhenItsCrcMatches) {
  const std::string data = data_of(1 << 20, 7);
  put("big", data);
  std::uint64_t kept = 0;
  {
    SzLine line({"--rate", "1000000"}, {root.file("src/big")}, root.file("work"));
    ASSERT_TRUE(line.ok());
    OfferSink sink(root.file("out"));
    WatchScreen screen;
    screen.on_progress = [&](std::uint64_t bytes) {
      if (bytes >= 300'000 && line.port) {
        line.sz->signal(SIGKILL);
        // What happens next is a time-out of 10 s at a time: the operator does not wait.
        line.port->cancel_in(500);
        screen.on_progress = nullptr;
      }
    };
    const transfer::Outcome outcome = line.receive(sink, screen);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(line.port->hung);
    ASSERT_EQ(sink.incomplete.size(), 1u);
    const std::string piece = root.read("out/big");
    kept = piece.size();
    ASSERT_GE(kept, 300'000u);
    ASSERT_LT(kept, data.size());
    ASSERT_TRUE(piece == data.substr(0, kept));
  }
  const std::string prefix = root.read("out/big");
  for (const bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "damaged" : "intact");
    std::string piece = prefix;
    if (damaged) piece[kept / 2] ^= 0x10;
    root.write("out/big", piece);
    SzLine line({}, {"-r", root.file("src/big")}, root.file("work"));
    ASSERT_TRUE(line.ok());
    OfferSink sink(root.file("out"));
    WatchScreen screen;
    const transfer::Outcome outcome = line.receive(sink, screen);
    EXPECT_TRUE(outcome.ok()) << outcome.why;
    EXPECT_EQ(line.sz->wait_exit(10), 0) << line.sz->err;
    ASSERT_EQ(sink.offers.size(), 1u);
    EXPECT_TRUE(sink.offers[0].resume_asked);
    EXPECT_TRUE(root.read("out/big") == data);
    const std::uint64_t from = damaged ? 0 : kept;
    EXPECT_EQ(screen.lines,
              (std::vector<std::string>{"begins big 1048576 from " + std::to_string(from), "ok"}));
    // What sz sent us: the rest, escaped, and a little more.
    const long sent = carried(line.cable.stop(), "ba");
    EXPECT_GE(sent, static_cast<long>(data.size() - from));
    EXPECT_LT(sent, static_cast<long>((data.size() - from) * 21 / 20));
  }
}

// Flips and drops either way, on a line as fast as the pty (on a slow one, the simulator's
// deep buffer holds all sz sent by the time our ZRPOS reaches it): each file arrives whole or is
// reported failed, never reported whole but different; the session always ends.
class ZmodemReceiveNoise
    : public ZmodemReceiveSz,
      public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(ZmodemReceiveNoise, EveryFileIsWholeOrReportedFailed) {
  const auto [fault, probability] = GetParam();
  const std::vector<std::string> names = {"first", "second"};
  std::vector<std::string> args;
  for (std::size_t i = 0; i < names.size(); ++i) {
    put(names[i], data_of(200 * 1024 + i * 77, 11 + static_cast<unsigned>(i)));
    args.push_back(root.file("src/" + names[i]));
  }
  SzLine line({fault, probability, "--seed", "5"}, args, root.file("work"), 60);
  ASSERT_TRUE(line.ok());
  OfferSink sink(root.file("out"));
  WatchScreen screen;
  const transfer::Outcome outcome = line.receive(sink, screen);
  EXPECT_FALSE(line.port->hung);
  std::size_t oks = 0;
  for (const auto& l : screen.lines) oks += l == "ok";
  EXPECT_EQ(oks, sink.completed.size());
  EXPECT_EQ(outcome.files_done, sink.completed.size());
  for (const std::string& path : sink.completed) {
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_TRUE(root.read("out/" + name) == root.read("src/" + name)) << name;
  }
  // Damage we can see and recover from (what sz sends us) is no reason to give up.
  if (std::string(fault).ends_with("-ba")) {
    EXPECT_TRUE(outcome.ok()) << outcome.why;
    EXPECT_EQ(sink.completed.size(), names.size());
    // Some forty faults at that rate: the recovery was tried.
    if (std::string(probability) == "1e-4") {
      EXPECT_GT(screen.most_errors, 0u);
    }
  }
  line.sz->signal(SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Faults, ZmodemReceiveNoise,
                         ::testing::Combine(::testing::Values("--flip-ab", "--flip-ba", "--drop-ab",
                                                              "--drop-ba"),
                                            ::testing::Values("1e-5", "1e-4")));

// The operator's cancel half-way: sz hears it and gives up at once; what is kept is a prefix.
TEST_F(ZmodemReceiveSz, TheOperatorsCancelStopsTheSender) {
  const std::string data = data_of(1 << 20, 9);
  put("big", data);
  SzLine line({"--rate", "1000000"}, {root.file("src/big")}, root.file("work"));
  ASSERT_TRUE(line.ok());
  OfferSink sink(root.file("out"));
  WatchScreen screen;
  screen.on_progress = [&](std::uint64_t bytes) {
    if (bytes >= 200'000) line.port->cancel_in(0);
  };
  const transfer::Outcome outcome = line.receive(sink, screen);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_FALSE(line.port->hung);
  EXPECT_GT(line.sz->wait_exit(5), 0) << "sz did not give up";
  ASSERT_EQ(sink.incomplete.size(), 1u);
  const std::string piece = root.read("out/big");
  EXPECT_GE(piece.size(), 200'000u);
  EXPECT_TRUE(piece == data.substr(0, piece.size()));
  EXPECT_EQ(screen.lines.back(), "failed: cancelled");
}

// SIGINT only pauses sz: it stops sending and waits for us. After a quiet time-out our ZRPOS
// at the place we reached sets it going again, and the file arrives whole.
TEST_F(ZmodemReceiveSz, ASenderPausedBySigintGoesOnAfterOurTimeOut) {
  const std::string data = data_of(4 << 20, 12);
  put("big", data);
  SzLine line({}, {root.file("src/big")}, root.file("work"));
  ASSERT_TRUE(line.ok());
  OfferSink sink(root.file("out"));
  WatchScreen screen;
  screen.on_progress = [&](std::uint64_t bytes) {
    if (bytes < 200'000) return;
    line.sz->signal(SIGINT);
    screen.on_progress = nullptr;
  };
  const transfer::Outcome outcome = line.receive(sink, screen);
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  EXPECT_TRUE(root.read("out/big") == data);
  EXPECT_GE(screen.most_errors, 1u);
  EXPECT_EQ(line.sz->wait_exit(10), 0) << line.sz->err;
}

// A sender scripted on a virtual clock: what arrives when; receive jumps to its deadline when
// nothing is due.
class ScriptPort : public transfer::Port {
 public:
  struct Sent {
    std::int64_t us;
    std::string bytes;
  };
  void at(std::int64_t us, const std::vector<std::uint8_t>& bytes) {
    arrivals_.push_back({us, text_of(bytes)});
  }
  void send(const std::uint8_t* data, std::size_t count) override {
    sent.push_back({now_, std::string(data, data + count)});
  }
  std::size_t receive(std::uint8_t* buffer, std::size_t max, std::int64_t deadline_us) override {
    if (next_ < arrivals_.size() && arrivals_[next_].us <= deadline_us) {
      auto& a = arrivals_[next_];
      now_ = std::max(now_, a.us);
      const std::size_t n = std::min(max, a.bytes.size());
      std::copy_n(a.bytes.begin(), n, buffer);
      a.bytes.erase(0, n);
      if (a.bytes.empty()) ++next_;
      return n;
    }
    now_ = std::max(now_, deadline_us);
    return 0;
  }
  std::int64_t now_us() override { return now_; }
  unsigned bits_per_second() override { return 0; }
  std::size_t output_queued() override { return 0; }
  void wait_for_room(std::size_t, std::int64_t) override {}
  void discard_output() override {}
  bool cancel_requested() override { return false; }

  std::vector<Sent> sent;

 private:
  struct Arrival {
    std::int64_t us;
    std::string bytes;
  };
  std::vector<Arrival> arrivals_;
  std::size_t next_ = 0;
  std::int64_t now_ = 0;
};

std::string hex(const zmodem::Header& h) {
  std::vector<std::uint8_t> out;
  zmodem::Escaper e;
  zmodem::append_header(out, zmodem::Form::hex, h, e);
  return text_of(out);
}

std::vector<std::uint8_t> frame(const zmodem::Header& h, const std::string& data = {},
                                zmodem::End end = zmodem::End::crcw, bool with_data = false) {
  std::vector<std::uint8_t> out;
  zmodem::Escaper e;
  zmodem::append_header(out, zmodem::Form::bin32, h, e);
  if (with_data || !data.empty()) {
    zmodem::append_subpacket(out, bytes_of(data), end, true, e);
  }
  return out;
}

const std::string cancel_sequence = std::string(10, '\x18') + std::string(10, '\x08');
const zmodem::Header zrinit = zmodem::Header::flags(zmodem::Type::zrinit, 0x23);

// Nobody answers: ZRINIT every 10 s counted from the last byte heard (one stray byte at 5 s),
// ten tries, then the cancel sequence.
TEST(ZmodemReceiveClock, ASilentSenderIsAskedTenTimesThenCancelled) {
  ScriptPort port;
  port.at(5'000'000, {'x'});
  test::TempDir dir;
  test::DirSink sink(dir.path());
  test::RecordingScreen screen;
  const transfer::Outcome outcome = zmodem::receive(port, sink, screen);
  EXPECT_FALSE(outcome.ok());
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(outcome.why, "no answer from the sender");
  ASSERT_EQ(port.sent.size(), 11u);
  EXPECT_EQ(port.sent[0].bytes.substr(0, 14),
            "**\x18"
            "B0100000023");
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(port.sent[i].us, i == 0 ? 0 : 5'000'000 + static_cast<std::int64_t>(i) * 10'000'000);
    EXPECT_EQ(port.sent[i].bytes, hex(zrinit)) << i;
  }
  EXPECT_EQ(port.sent[10].us, 105'000'000);
  EXPECT_EQ(port.sent[10].bytes, cancel_sequence);
  EXPECT_TRUE(screen.lines.empty());
}

// A sender that goes quiet in the middle of a file: ZRPOS at our place every 10 s after the last
// byte, ten tries, then the cancel sequence; what came is kept.
TEST(ZmodemReceiveClock, ASenderQuietInAFileIsAskedAgainFromOurPlace) {
  using zmodem::Header;
  using zmodem::Type;
  ScriptPort port;
  port.at(1'000'000, frame(Header::flags(Type::zfile, zmodem::zcbin), std::string("f\0"
                                                                                  "5 0",
                                                                                  5)));
  port.at(2'000'000, frame(Header::at(Type::zdata, 0), "abc", zmodem::End::crcg));
  test::TempDir dir;
  test::DirSink sink(dir.path());
  test::RecordingScreen screen;
  const transfer::Outcome outcome = zmodem::receive(port, sink, screen);
  EXPECT_EQ(outcome.why, "no answer from the sender");
  EXPECT_EQ(outcome.files_failed, 1u);
  std::vector<std::pair<std::int64_t, std::string>> expected = {
      {0, hex(zrinit)}, {1'000'000, hex(Header::at(Type::zrpos, 0))}};
  for (int i = 1; i < 10; ++i) {
    expected.push_back({2'000'000 + i * 10'000'000LL, hex(Header::at(Type::zrpos, 3))});
  }
  expected.push_back({102'000'000, cancel_sequence});
  std::vector<std::pair<std::int64_t, std::string>> sent;
  for (const auto& s : port.sent) sent.push_back({s.us, s.bytes});
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(dir.read("f"), "abc");
  EXPECT_EQ(sink.incomplete.size(), 1u);
  EXPECT_EQ(screen.lines,
            (std::vector<std::string>{"begins f 5 from 0", "failed: no answer from the sender"}));
}

// The sender's cancel (five CAN) in the middle of a subpacket ends the session at once; what
// came before it is kept. (sz killed by SIGTERM writes its cancel and then at once throws away
// all its line has not taken yet, the cancel too: on a pty it hardly ever arrives.)
TEST(ZmodemReceiveClock, TheSendersCancelInASubpacketEndsTheSession) {
  using zmodem::Header;
  using zmodem::Type;
  ScriptPort port;
  port.at(1000, frame(Header::flags(Type::zfile, zmodem::zcbin), std::string("f\0"
                                                                             "9",
                                                                             3)));
  std::vector<std::uint8_t> data = frame(Header::at(Type::zdata, 0), "abc", zmodem::End::crcg);
  for (const char c : "de" + cancel_sequence) data.push_back(static_cast<std::uint8_t>(c));
  port.at(2000, data);
  test::TempDir dir;
  test::DirSink sink(dir.path());
  test::RecordingScreen screen;
  const transfer::Outcome outcome = zmodem::receive(port, sink, screen);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(outcome.why, "cancelled by the sender");
  EXPECT_EQ(outcome.files_failed, 1u);
  EXPECT_EQ(dir.read("f"), "abc");
  EXPECT_EQ(sink.incomplete.size(), 1u);
  ASSERT_EQ(port.sent.size(), 2u);
  EXPECT_EQ(port.sent[1].bytes, hex(Header::at(Type::zrpos, 0)));
  EXPECT_EQ(port.now_us(), 2000);
  EXPECT_EQ(screen.lines.back(), "failed: cancelled by the sender");
}

// ZFILE's file information, whatever of it is there: the size in decimal, the date in octal;
// a field that does not fit or is no number is not there. The file is skipped and the batch
// ends.
struct OfferCase {
  std::string subpacket;
  std::string name;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime;
};

class ZmodemReceiveOffer : public ::testing::TestWithParam<OfferCase> {};

struct SkipSink : transfer::Sink {
  Placement open(const transfer::Offer& offer, const PrefixCheck*) override {
    offers.push_back(offer);
    Placement p;
    p.verdict = Verdict::skip;
    p.shown_name = "shown";
    return p;
  }
  bool write(const std::uint8_t*, std::size_t) override { return false; }
  bool close(bool) override { return false; }
  std::vector<transfer::Offer> offers;
};

TEST_P(ZmodemReceiveOffer, TheOfferCarriesWhatTheSenderTold) {
  using zmodem::Header;
  using zmodem::Type;
  const OfferCase& c = GetParam();
  ScriptPort port;
  port.at(0,
          frame(Header::flags(Type::zfile, zmodem::zcresum), c.subpacket, zmodem::End::crcw, true));
  port.at(1000, bytes_of(hex(Header::at(Type::zfin, 0))));
  port.at(2000, {'O', 'O'});
  SkipSink sink;
  test::RecordingScreen screen;
  const transfer::Outcome outcome = zmodem::receive(port, sink, screen);
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  ASSERT_EQ(sink.offers.size(), 1u);
  EXPECT_EQ(sink.offers[0].name, c.name);
  EXPECT_EQ(sink.offers[0].size, c.size);
  EXPECT_EQ(sink.offers[0].mtime, c.mtime);
  EXPECT_TRUE(sink.offers[0].resume_asked);
  ASSERT_EQ(port.sent.size(), 3u);
  EXPECT_EQ(port.sent[1].bytes, hex(Header::at(Type::zskip, 0)));
  EXPECT_EQ(port.sent[2].bytes, hex(Header::at(Type::zfin, 0)));
  EXPECT_EQ(port.sent[2].us, 1000);
  const std::string size = c.size ? std::to_string(*c.size) : "?";
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"begins shown " + size + " from 0", "failed"}));
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(Fields, ZmodemReceiveOffer,
                         ::testing::Values(OfferCase{"plain"s, "plain", std::nullopt, std::nullopt},
                                           OfferCase{"a/b\x01\xff\0"s, "a/b\x01\xff", std::nullopt,
                                                     std::nullopt},
                                           OfferCase{"n\0"
                                                     "123"s,
                                                     "n", 123, std::nullopt},
                                           OfferCase{"n\0"
                                                     "123 17 100644 0 1 123\0junk"s,
                                                     "n", 123, 15},
                                           OfferCase{"n\0"
                                                     "18446744073709551616 17"s,
                                                     "n", std::nullopt, std::nullopt},
                                           OfferCase{"n\0"
                                                     "12 1777777777777777777777"s,
                                                     "n", 12, std::nullopt},
                                           OfferCase{"n\0"
                                                     "12 0"s,
                                                     "n", 12, std::nullopt},
                                           OfferCase{"n\0"
                                                     "12x 17"s,
                                                     "n", std::nullopt, std::nullopt},
                                           OfferCase{"n\0"
                                                     "  7   10"s,
                                                     "n", 7, 8}));

}  // namespace
