// The batch transfers of terminal mode against lrzsz: F1 R and F1 Y with ZMODEM, YMODEM,
// XMODEM-CRC and XMODEM-1K over a pty pair, driven by a command file; ZMODEM's auto-start from a
// shell behind telnetd (and --no-auto-zmodem leaving its bytes on the screen); received names
// kept inside the drive, a name that exists received under a new one, a kept part resumed; and
// a cancel from the keyboard that ends both sides while terminal mode goes on.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/cable.h"
#include "tests/process.h"
#include "tests/support.h"
#include "tests/telnet_server.h"
#include "tests/transfer_support.h"
#include "zmodem/session.h"

namespace {

using test::data_of;
using test::Process;

constexpr int guard_seconds = 15;

std::string read_path(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes linesim carried one way ("ba": B to A), from its report.
long carried(const std::string& report, const char* direction) {
  std::smatch m;
  if (!std::regex_search(report, m, std::regex(std::string(direction) + ": ([0-9]+) bytes in"))) {
    return -1;
  }
  return std::stol(m[1].str());
}

bool lrzsz_installed() {
  return test::installed("sz") && test::installed("rz");
}

// How the receiver keeps a file: as sent, or filled to whole 128-byte blocks with fill.
enum class Kept : std::uint8_t { exact, blocks_of_sub, blocks_any };

struct BatchCase {
  const char* name;
  std::string keys;               // what the command file types after "t\r"
  std::vector<std::string> peer;  // lrzsz's side, run in its directory
  bool we_send;
  const char* our_ready;   // our screen shows it before the peer starts ("": the peer first)
  const char* peer_ready;  // with the peer first: its standard error shows it ("": a pause)
  std::vector<std::string> files;    // the names sent
  std::vector<std::string> kept_as;  // the names the receiver keeps
  const char* done;                  // our last line
  Kept kept;
};

void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << c.name;
}

// Waits until text shows in what p wrote (out, or err when of_err), reading both.
bool wait_for(Process& p, const std::string& text, bool of_err, int seconds) {
  const std::int64_t give_up = test::now_ms() + seconds * 1000;
  while ((of_err ? p.err : p.out).find(text) == std::string::npos) {
    if (p.poll_exit(20) || test::now_ms() > give_up) {
      return (of_err ? p.err : p.out).find(text) != std::string::npos;
    }
  }
  return true;
}

std::vector<std::string> our_args(const test::TempDir& locks, const std::string& line,
                                  std::vector<std::string> more = {}) {
  std::vector<std::string> args = {QUORLINK_BINARY, "--lock-dir", locks.path(), "--line", line};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class LrzszBatch : public ::testing::TestWithParam<BatchCase> {
 protected:
  void SetUp() override {
    if (!lrzsz_installed()) GTEST_SKIP() << "lrzsz is not installed";
  }
};

TEST_P(LrzszBatch, FilesArriveWhole) {
  const BatchCase& c = GetParam();
  test::TempDir ours, peer, locks;
  const test::TempDir& sender = c.we_send ? ours : peer;
  const test::TempDir& receiver = c.we_send ? peer : ours;
  std::vector<std::string> data;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    data.push_back(data_of(i == 0 ? 20000 : 3001, static_cast<unsigned>(i + 7)));
    sender.write(c.files[i], data[i]);
  }
  ours.write("RUN.CMD", "t\r" + c.keys);
  test::Cable cable({"--delay", "5"});
  ASSERT_TRUE(cable.ok());
  std::unique_ptr<Process> us, them;
  const auto args = our_args(locks, cable.a, {"run.cmd"});
  if (*c.our_ready != '\0') {
    us = std::make_unique<Process>(args, ours.path());
    ASSERT_TRUE(wait_for(*us, c.our_ready, false, guard_seconds)) << us->out;
    them = std::make_unique<Process>(test::on_line(cable.b, c.peer), peer.path());
  } else {
    them = std::make_unique<Process>(test::on_line(cable.b, c.peer), peer.path());
    if (*c.peer_ready != '\0') {
      ASSERT_TRUE(wait_for(*them, c.peer_ready, true, guard_seconds)) << them->err;
    } else {
      them->poll_exit(500);
    }
    us = std::make_unique<Process>(args, ours.path());
  }
  const std::int64_t give_up = test::now_ms() + guard_seconds * 1000;
  bool ended = false;
  while (!(ended = us->poll_exit(20)) && test::now_ms() < give_up) them->poll_exit(0);
  ASSERT_TRUE(ended) << "still running:\n" << us->out << "\n" << them->err;
  EXPECT_EQ(us->wait_exit(1), 0) << us->out;
  EXPECT_EQ(them->wait_exit(5), 0) << them->err;
  EXPECT_NE(us->out.find(c.done), std::string::npos) << us->out;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    ASSERT_TRUE(receiver.exists(c.kept_as[i])) << c.kept_as[i] << "\n" << us->out;
    const std::string kept = receiver.read(c.kept_as[i]);
    if (c.kept == Kept::exact) {
      EXPECT_TRUE(kept == data[i]) << kept.size() << " bytes kept of " << data[i].size();
      continue;
    }
    ASSERT_GE(kept.size(), data[i].size());
    EXPECT_TRUE(kept.compare(0, data[i].size(), data[i]) == 0);
    EXPECT_EQ(kept.size() % 128, 0u);
    // The last block's fill: under 128 bytes, or under 1024 for a 1024-byte block.
    EXPECT_LT(kept.size() - data[i].size(), c.kept == Kept::blocks_of_sub ? 128u : 1024u);
    if (c.kept == Kept::blocks_of_sub) {
      EXPECT_EQ(kept.find_first_not_of('\x1a', data[i].size()), std::string::npos);
    }
  }
  // The transfer's own lines: a line for each file that ended.
  if (!c.we_send) {
    EXPECT_NE(us->out.find(c.kept_as[0] + "  " +
                           std::to_string(receiver.read(c.kept_as[0]).size()) + " bytes received"),
              std::string::npos)
        << us->out;
  }
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, LrzszBatch,
                         ::testing::Values(BatchCase{"ReceiveZmodemFromSz",
                                                     "|c022rz|s",
                                                     {"sz", "A.BIN", "b long name.dat"},
                                                     false,
                                                     "Receiving with ZMODEM",
                                                     "",
                                                     {"A.BIN", "b long name.dat"},
                                                     {"A.BIN", "b long name.dat"},
                                                     "2 files received.",
                                                     Kept::exact},
                                           BatchCase{"SendZmodemToRz",
                                                     "|c022yzA.BIN B*.DAT\r|s",
                                                     {"rz"},
                                                     true,
                                                     "Sending with ZMODEM",
                                                     "",
                                                     {"A.BIN", "B.DAT"},
                                                     {"A.BIN", "B.DAT"},
                                                     "2 files sent.",
                                                     Kept::exact},
                                           BatchCase{"ReceiveYmodemFromSb",
                                                     "|c022ry|s",
                                                     {"sb", "A.BIN", "B.DAT"},
                                                     false,
                                                     "",
                                                     "",
                                                     {"A.BIN", "B.DAT"},
                                                     {"A.BIN", "B.DAT"},
                                                     "2 files received.",
                                                     Kept::exact},
                                           BatchCase{"SendYmodemToRb",
                                                     "|c022yy*.BIN B.DAT\r|s",
                                                     {"rb"},
                                                     true,
                                                     "Sending with YMODEM",
                                                     "",
                                                     {"A.BIN", "B.DAT"},
                                                     {"A.BIN", "B.DAT"},
                                                     "2 files sent.",
                                                     Kept::exact},
                                           BatchCase{"SendXmodem1kToRx",
                                                     "|c022ykA.BIN\r|s",
                                                     {"rx", "-c", "GOT.BIN"},
                                                     true,
                                                     "Sending with XMODEM-1K",
                                                     "",
                                                     {"A.BIN"},
                                                     {"GOT.BIN"},
                                                     "1 file sent.",
                                                     Kept::blocks_any},
                                           BatchCase{"ReceiveXmodemCrcFromSx1k",
                                                     "|c022rcGOT.BIN\r|s",
                                                     {"sx", "-k", "A.BIN"},
                                                     false,
                                                     "",
                                                     "Give your local XMODEM receive command now.",
                                                     {"A.BIN"},
                                                     {"GOT.BIN"},
                                                     "1 file received.",
                                                     Kept::blocks_of_sub}),
                         [](const auto& info) { return std::string(info.param.name); });

// One ZMODEM receive of ours from sz, for the name and resume cases.
struct SzRun {
  std::string screen;
  int status = -1;
  int peer_status = -1;
  long to_us = -1;  // bytes the line carried from sz
};

SzRun receive_from_sz(const test::TempDir& ours, const test::TempDir& peer,
                      const std::vector<std::string>& sz) {
  SzRun r;
  test::TempDir locks;
  ours.write("RUN.CMD", "t\r|c022rz|s");
  test::Cable cable({"--delay", "5"});
  if (!cable.ok()) return r;
  Process us(our_args(locks, cable.a, {"run.cmd"}), ours.path());
  if (!wait_for(us, "Receiving with ZMODEM", false, guard_seconds)) {
    r.screen = us.out;
    return r;
  }
  Process them(test::on_line(cable.b, sz), peer.path());
  const std::int64_t give_up = test::now_ms() + guard_seconds * 1000;
  bool ended = false;
  while (!(ended = us.poll_exit(20)) && test::now_ms() < give_up) them.poll_exit(0);
  r.status = ended ? us.wait_exit(1) : -1;
  r.peer_status = them.wait_exit(5);
  r.screen = us.out;
  r.to_us = carried(cable.stop(), "ba");
  return r;
}

class ReceivedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lrzsz_installed()) GTEST_SKIP() << "lrzsz is not installed";
  }
  test::TempDir ours_, peer_;
};

// A name that exists, not the beginning of the offered file: the file is received beside it
// under the first free number, the one there untouched.
TEST_F(ReceivedNames, AnExistingNameGetsTheFirstFreeNumber) {
  const std::string data = data_of(5000, 3);
  peer_.write("REPORT.TXT", data);
  ours_.write("REPORT.TXT", "another file");
  ours_.write("REPORT.TXT.1", "and another");
  const SzRun r = receive_from_sz(ours_, peer_, {"sz", "REPORT.TXT"});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_NE(r.screen.find("REPORT.TXT exists: receiving as REPORT.TXT.2"), std::string::npos)
      << r.screen;
  EXPECT_EQ(ours_.read("REPORT.TXT"), "another file");
  EXPECT_EQ(ours_.read("REPORT.TXT.1"), "and another");
  EXPECT_TRUE(ours_.read("REPORT.TXT.2") == data);
}

// The kept part of the offered file, with a command file running: resumed without a
// question, and only the rest crosses.
TEST_F(ReceivedNames, AKeptPartIsResumedWhenNobodyIsAsked) {
  const std::string data = data_of(60000, 4);
  peer_.write("BIG.BIN", data);
  ours_.write("BIG.BIN", data.substr(0, 25000));
  const SzRun r = receive_from_sz(ours_, peer_, {"sz", "-r", "BIG.BIN"});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(r.screen.find("resume, overwrite, skip?"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("BIG.BIN: resumed at 25000 bytes"), std::string::npos) << r.screen;
  EXPECT_TRUE(ours_.read("BIG.BIN") == data);
  EXPECT_FALSE(ours_.exists("BIG.BIN.1"));
  // Only the rest crossed.
  EXPECT_GT(r.to_us, 35000);
  EXPECT_LT(r.to_us, 50000);
}

// At the keyboard the same kept part brings the question; o replaces the file.
TEST_F(ReceivedNames, AKeptPartAskedAtTheKeyboardIsOverwrittenOnO) {
  const std::string data = data_of(60000, 9);
  peer_.write("BIG.BIN", data);
  ours_.write("BIG.BIN", data.substr(0, 25000));
  test::TempDir locks;
  test::Cable cable({"--delay", "5"});
  ASSERT_TRUE(cable.ok());
  Process us(our_args(locks, cable.a), ours_.path());
  us.type("t\r\x16rz");
  ASSERT_TRUE(wait_for(us, "Receiving with ZMODEM", false, guard_seconds)) << us.out;
  Process them(test::on_line(cable.b, {"sz", "-r", "BIG.BIN"}), peer_.path());
  ASSERT_TRUE(
      wait_for(us, "Local file exists: resume, overwrite, skip? (r/o/s)", false, guard_seconds))
      << us.out;
  us.type("o");
  ASSERT_TRUE(wait_for(us, "1 file received.", false, guard_seconds)) << us.out;
  EXPECT_EQ(us.out.find("resumed at"), std::string::npos) << us.out;
  EXPECT_EQ(them.wait_exit(5), 0) << them.err;
  EXPECT_TRUE(ours_.read("BIG.BIN") == data);
  // All of it crossed again.
  EXPECT_GT(carried(cable.stop(), "ba"), 60000);
  us.signal(SIGTERM);
  us.wait_exit(5);
}

// A sender whose names climb out of the directory: the file lands in the drive under the
// last component, nothing beside the drive.
class ClimbingSource : public test::PathSource {
 public:
  using PathSource::PathSource;
  bool open(std::size_t index, File& file, std::string& reason) override {
    if (!PathSource::open(index, file, reason)) return false;
    file.name = (index == 0 ? "../../escape/" : "..\\..\\") + file.name;
    return true;
  }
};

TEST_F(ReceivedNames, ANameThatClimbsOutKeepsItsLastComponentInsideTheDrive) {
  const std::filesystem::path drive = std::filesystem::path(ours_.path()) / "DRIVE";
  std::filesystem::create_directory(drive);
  const std::string a = data_of(3000, 5), b = data_of(100, 6);
  peer_.write("x.dat", a);
  peer_.write(".profile", b);
  test::TempDir locks;
  ours_.write("DRIVE/RUN.CMD", "t\r|c022rz|s");
  test::Cable cable({"--delay", "5"});
  ASSERT_TRUE(cable.ok());
  Process us(our_args(locks, cable.a, {"run.cmd"}), drive.string());
  ASSERT_TRUE(wait_for(us, "Receiving with ZMODEM", false, guard_seconds)) << us.out;
  test::FdPort port(cable.b);
  ASSERT_TRUE(port.ok());
  ClimbingSource source({peer_.file("x.dat"), peer_.file(".profile")});
  test::RecordingScreen screen;
  const auto outcome = zmodem::send(port, source, screen);
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  EXPECT_EQ(us.wait_exit(guard_seconds), 0) << us.out;
  EXPECT_TRUE(read_path((drive / "x.dat").string()) == a);
  EXPECT_TRUE(read_path((drive / "profile").string()) == b);
  EXPECT_FALSE(std::filesystem::exists(drive.parent_path() / "escape"));
  EXPECT_FALSE(std::filesystem::exists(drive.parent_path() / "x.dat"));
  EXPECT_FALSE(std::filesystem::exists(drive.parent_path() / ".profile"));
}

// ESC, or Ctrl-X five times, at the keyboard in the middle of a receive: both sides end within
// seconds, the part is kept and said to be, and terminal mode goes on (F1 ? shows the help
// screen again). Other keys before them do nothing.
class KeyboardCancel : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!lrzsz_installed()) GTEST_SKIP() << "lrzsz is not installed";
  }
  test::TempDir ours_, peer_;
};

TEST_P(KeyboardCancel, EndsBothSidesAndTerminalModeGoesOn) {
  const std::string data = data_of(3'000'000, 8);
  peer_.write("HUGE.BIN", data);
  test::TempDir locks;
  // The file ends after the transfer: the keys typed after it go to terminal mode.
  ours_.write("RUN.CMD", "t\r|c022rz|.");
  test::Cable cable({"--rate", "200000", "--delay", "5"});
  ASSERT_TRUE(cable.ok());
  Process us(our_args(locks, cable.a, {"run.cmd"}), ours_.path());
  ASSERT_TRUE(wait_for(us, "Receiving with ZMODEM", false, guard_seconds)) << us.out;
  Process them(test::on_line(cable.b, {"sz", "HUGE.BIN"}), peer_.path());
  ASSERT_TRUE(wait_for(us, " of 3000000 bytes", false, guard_seconds)) << us.out;
  const std::size_t help_before = us.out.rfind("This help screen");
  us.type("q\x18\x18x");
  us.poll_exit(300);
  EXPECT_EQ(us.out.find("Transfer cancelled."), std::string::npos) << us.out;
  us.type(GetParam());
  ASSERT_TRUE(wait_for(us, "Transfer cancelled.", false, 5)) << us.out;
  EXPECT_NE(them.wait_exit(5), -1) << "sz still running:\n" << them.err;
  EXPECT_NE(us.out.find("HUGE.BIN kept incomplete: "), std::string::npos) << us.out;
  const auto kept = ours_.read("HUGE.BIN");
  EXPECT_LT(kept.size(), data.size());
  EXPECT_TRUE(data.compare(0, kept.size(), kept) == 0);
  // ESC stopped the command file; otherwise its end comes before the keys are typed (keys
  // typed while it runs ask whether to quit).
  if (GetParam()[0] != '\x1b') {
    ASSERT_TRUE(wait_for(us, "Command file completed.", false, 5)) << us.out;
  }
  us.type("\x16?");
  EXPECT_TRUE(wait_for(us, "This help screen", false, 5));
  EXPECT_NE(us.out.rfind("This help screen"), help_before) << us.out;
  us.signal(SIGTERM);
  us.wait_exit(5);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyboardCancel, ::testing::Values("\x1b", "\x18\x18\x18\x18\x18"),
                         [](const auto& info) {
                           return std::string(info.param[0] == 0x1b ? "Esc" : "FiveCtrlX");
                         });

// Auto-start: sz started from a shell behind a real telnet server; nothing is typed after the
// shell's command line, and the receive begins by itself.
class AutoZmodem : public test::TelnetServerTest {
 protected:
  void SetUp() override {
    if (!lrzsz_installed()) GTEST_SKIP() << "lrzsz is not installed";
    TelnetServerTest::SetUp();
  }
  std::unique_ptr<Process> start(std::vector<std::string> more,
                                 const std::string& host_command = "exec sz A.BIN B.BIN") {
    ours_.write("RUN.CMD", "t\r|w3stty raw -echo; cd " + dir_.path() + "; " + host_command + "\r");
    more.push_back("run.cmd");
    return std::make_unique<Process>(
        our_args(locks_, "telnet:127.0.0.1:" + std::to_string(port_), more), ours_.path());
  }
  test::TempDir ours_, locks_;
};

TEST_F(AutoZmodem, TheHostsSenderStartsTheReceive) {
  const std::string a = data_of(9000, 1), b = data_of(700, 2);
  dir_.write("A.BIN", a);
  dir_.write("B.BIN", b);
  auto us = start({});
  ASSERT_TRUE(wait_for(*us, "2 files received.", false, guard_seconds)) << us->out;
  EXPECT_NE(us->out.find("The host sends with ZMODEM."), std::string::npos);
  EXPECT_TRUE(ours_.read("A.BIN") == a);
  EXPECT_TRUE(ours_.read("B.BIN") == b);
  us->signal(SIGTERM);
  us->wait_exit(5);
}

// The host's receiver (a board's upload prompt): the files are asked for and sent; ESC instead
// sends the cancel, which ends rz.
TEST_F(AutoZmodem, TheHostsReceiverAsksForTheFiles) {
  const std::string a = data_of(7000, 3);
  ours_.write("UP.BIN", a);
  auto us = start({}, "exec rz");
  ASSERT_TRUE(wait_for(*us, "The host receives with ZMODEM.", false, guard_seconds)) << us->out;
  us->type("UP.BIN\r");
  ASSERT_TRUE(wait_for(*us, "1 file sent.", false, guard_seconds)) << us->out;
  us->poll_exit(500);
  EXPECT_TRUE(dir_.read("UP.BIN") == a);
  us->signal(SIGTERM);
  us->wait_exit(5);
}

TEST_F(AutoZmodem, EscAtTheReceiversQuestionCancelsIt) {
  auto us = start({}, "rz; echo rz-ended-$?");
  ASSERT_TRUE(wait_for(*us, "The host receives with ZMODEM.", false, guard_seconds)) << us->out;
  us->type("\x1b");
  ASSERT_TRUE(wait_for(*us, "ZMODEM upload cancelled.", false, 5)) << us->out;
  // rz ends at the cancel, and the shell goes on with the next command (its exit status not 0).
  ASSERT_TRUE(wait_for(*us, "rz-ended-", false, 10)) << us->out;
  EXPECT_EQ(us->out.find("rz-ended-0"), std::string::npos) << us->out;
  // The tap's log may come a moment after the bytes.
  bool cancel_sent = false;
  for (int i = 0; i < 40 && !cancel_sent; ++i) {
    cancel_sent = tapped('>').find(std::string(5, '\x18')) != std::string::npos;
    if (!cancel_sent) us->poll_exit(50);
  }
  EXPECT_TRUE(cancel_sent);
  us->signal(SIGTERM);
  us->wait_exit(5);
}

TEST_F(AutoZmodem, OffTheSendersBytesAreShown) {
  dir_.write("A.BIN", data_of(9000, 1));
  dir_.write("B.BIN", data_of(700, 2));
  auto us = start({"--no-auto-zmodem"});
  // sz's ZRQINIT: a hex header of type 0 with four zero bytes.
  ASSERT_TRUE(wait_for(*us,
                       "rz\r**\x18"
                       "B00000000000000",
                       false, guard_seconds))
      << us->out;
  us->poll_exit(1000);
  EXPECT_EQ(us->out.find("ZMODEM."), std::string::npos) << us->out;
  EXPECT_FALSE(ours_.exists("A.BIN"));
  us->signal(SIGTERM);
  us->wait_exit(5);
}

}  // namespace
