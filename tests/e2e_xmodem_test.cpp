// XMODEM against lrzsz: our receive from sx and our send to rx over a pty pair (the line
// simulator, unthrottled but delayed), for files around the block size and past 255 blocks; one
// transfer each way through a telnet server whose shell runs sx or rx; and transfers through a 9600
// bit/s line that flips or drops bytes, each of which ends intact or says it failed.
//
// What each side keeps: sx fills the last block with ^Z (0x1A) and we keep the whole block;
// our send fills it with NUL bytes, and rx keeps them too (it strips nothing in its default
// binary mode). An empty file is no block at all: sx answers our first NAK with EOT, which we
// take only when sx repeats it after our NAK; our send to rx answers its first NAK with EOT,
// which rx takes at once. Both receivers keep an empty file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <tuple>

#include "tests/cable.h"
#include "tests/support.h"
#include "tests/telnet_server.h"
#include "tests/xmodem_peer.h"

namespace {

using test::data_of;
using test::Xmodem;

constexpr int guard_seconds = 180;

bool lrzsz_installed() {
  return test::installed("sx") && test::installed("rx");
}

// The bytes linesim carried one way ("ab": A to B), from its report.
long carried(const std::string& report, const char* direction) {
  std::smatch m;
  if (!std::regex_search(report, m, std::regex(std::string(direction) + ": ([0-9]+) bytes in"))) {
    return -1;
  }
  return std::stol(m[1].str());
}

class XmodemSizes : public ::testing::TestWithParam<std::tuple<Xmodem, std::size_t>> {
 protected:
  void SetUp() override {
    if (!lrzsz_installed()) GTEST_SKIP() << "lrzsz (sx, rx) is not installed";
  }
};

// Our end is A, the peer's B. On a clean line every block crosses once: 132 bytes each and
// the EOT one way, the first NAK, an ACK a block and the EOT's ACK the other (and for an empty
// file to us, the NAK of the first EOT and the EOT again). The line has a
// delay of 10 ms each way: rx empties its input right after each ACK, and on a pty pair
// without one our next block can be there already and be thrown away (rx asks for it again
// only 5 s later).
TEST_P(XmodemSizes, EachBlockCrossesOnceAndTheReceiverKeepsThePadding) {
  const auto [way, size] = GetParam();
  const bool we_send = way == Xmodem::our_send;
  const std::string data = data_of(size, static_cast<unsigned>(size) * 2 + we_send);
  test::Cable cable({"--delay", "10"});
  ASSERT_TRUE(cable.ok());
  const auto r = test::run_xmodem(way, cable.a, cable.b, data, guard_seconds);
  ASSERT_TRUE(r.started) << r.screen << r.peer_said;
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_TRUE(r.succeeded) << r.screen;
  EXPECT_FALSE(r.failed) << r.screen;
  EXPECT_EQ(r.peer_status, 0) << r.peer_said;
  EXPECT_TRUE(r.kept_exists);
  EXPECT_TRUE(r.kept == test::padded(data, we_send ? '\0' : '\x1a'))
      << r.kept.size() << " bytes kept";
  const std::size_t blocks = (size + 127) / 128;
  const std::string count = std::to_string(blocks);
  const std::string counted = "\r" + std::string(8 - count.size(), ' ') + count;
  if (we_send) {
    EXPECT_NE(r.screen.find(counted + " Total blocks."), std::string::npos);
  }
  const char* label = we_send ? " Blocks sent,     " : " Blocks received, ";
  if (blocks > 0) {
    EXPECT_NE(r.screen.find(counted + label + "       0 block(s) repeated."), std::string::npos);
  } else {
    EXPECT_EQ(r.screen.find(label), std::string::npos);
  }
  const std::string report = cable.stop();
  const long again = !we_send && blocks == 0 ? 1 : 0;
  const long blocks_way = static_cast<long>(blocks * 132 + 1) + again;
  const long answers_way = static_cast<long>(blocks + 2) + again;
  EXPECT_EQ(carried(report, "ab"), we_send ? blocks_way : answers_way) << report;
  EXPECT_EQ(carried(report, "ba"), we_send ? answers_way : blocks_way) << report;
}

// 40000 bytes are 313 blocks: the block number wraps after 255.
INSTANTIATE_TEST_SUITE_P(
    Lrzsz, XmodemSizes,
    ::testing::Combine(::testing::Values(Xmodem::our_receive, Xmodem::our_send),
                       ::testing::Values(0, 1, 127, 128, 129, 300, 32768, 40000)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == Xmodem::our_send ? "OurSendToRx"
                                                                     : "OurReceiveFromSx") +
             std::to_string(std::get<1>(info.param)) + "Bytes";
    });

// Through a telnet server, whose shell runs sx or rx for us: telnet's own bytes, IAC (0xFF)
// and CR (0x0D) followed by NUL or LF, must cross as data.
class XmodemOverTelnet : public test::TelnetServerTest {
 protected:
  void SetUp() override {
    if (!lrzsz_installed()) GTEST_SKIP() << "lrzsz (sx, rx) is not installed";
    TelnetServerTest::SetUp();
  }

  // Our copy's command file: terminal mode, the shell's command once the server has had time
  // to negotiate, then the transfer.
  int run(const std::string& shell_line, const std::string& before_transfer, Xmodem way) {
    ours_.write("RUN.CMD", "t\r|w3stty raw -echo; cd " + dir_.path() + "; " + shell_line + "\r" +
                               before_transfer + test::xmodem_keys(way));
    copy_ = std::make_unique<test::Process>(
        std::vector<std::string>{QUORLINK_BINARY, "--line",
                                 "telnet:127.0.0.1:" + std::to_string(port_), "run.cmd"},
        ours_.path());
    return copy_->wait_exit(guard_seconds);
  }
  bool succeeded() const {
    return copy_->out.find("Transfer successfully completed.") != std::string::npos;
  }

  // Both telnet bytes, doubled IACs, and CR before NUL, LF and itself, among all values.
  static std::string telnet_bytes() {
    std::string s;
    for (int i = 0; s.size() < 1000; ++i) {
      s += std::string("\xff\x0d\xff\xff\x0d\x00\x0d\x0a\x0d\x0d\xff", 11);
      s += static_cast<char>(i);
    }
    return s.substr(0, 1000);
  }

  test::TempDir ours_;
  std::unique_ptr<test::Process> copy_;
};

TEST_F(XmodemOverTelnet, OurReceiveFromSxOnTheServer) {
  const std::string data = telnet_bytes();
  dir_.write("SRC.BIN", data);
  // sx waits for our NAK: the transfer starts once it has said so.
  ASSERT_EQ(run("exec sx SRC.BIN", "|[001Give your local]", Xmodem::our_receive), 0) << copy_->out;
  EXPECT_TRUE(succeeded()) << copy_->out;
  EXPECT_TRUE(ours_.read("GOT.BIN") == test::padded(data, '\x1a'));
}

TEST_F(XmodemOverTelnet, OurSendToRxOnTheServer) {
  const std::string data = telnet_bytes();
  ours_.write("SRC.BIN", data);
  // rx's first NAK must find us waiting for it; the one after comes only 14 s later. The
  // session outlives rx by a second: a pty whose last process has gone may drop what that
  // process wrote last, here rx's ACK of the EOT.
  ASSERT_EQ(run("sleep 2; rx GOT.BIN; sleep 1; exit", "", Xmodem::our_send), 0) << copy_->out;
  // rx empties its line as it exits: on a loaded machine telnetd may not have read its ACK of
  // the EOT by then, and our side then says the EOT went unacknowledged. The file is whole
  // either way; nothing else may go wrong.
  EXPECT_TRUE(succeeded() ||
              copy_->out.find("'EOT' not acknowledged, file closed") != std::string::npos)
      << copy_->out;
  // rx closes the file before it answers the EOT.
  EXPECT_TRUE(dir_.read("GOT.BIN") == test::padded(data, '\0'));
}

// A 9600 bit/s line that damages bytes both ways, one fault in 2000 bytes: every transfer
// either ends with the whole file, or says it failed; none hangs. The bench xmodem_noise runs
// twenty of each.
struct Noise {
  Xmodem way;
  const char* fault;  // linesim's option, used for both directions
  int seed;
};

class XmodemNoise : public ::testing::TestWithParam<Noise> {
 protected:
  void SetUp() override {
    if (!lrzsz_installed()) GTEST_SKIP() << "lrzsz (sx, rx) is not installed";
  }
};

TEST_P(XmodemNoise, EndsIntactOrSaysItFailed) {
  const Noise n = GetParam();
  const std::string data = data_of(4000, static_cast<unsigned>(n.seed));
  const std::string p = "0.0005";
  const std::string fault = n.fault;
  test::Cable cable(
      {"--rate", "9600", fault + "-ab", p, fault + "-ba", p, "--seed", std::to_string(n.seed)});
  ASSERT_TRUE(cable.ok());
  const auto r = test::run_xmodem(n.way, cable.a, cable.b, data, guard_seconds);
  ASSERT_TRUE(r.started) << r.screen << r.peer_said;
  ASSERT_NE(r.status, -1) << "still running after " << guard_seconds << " s:\n" << r.screen;
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.succeeded, r.failed) << r.screen;
  if (r.succeeded) {
    EXPECT_TRUE(r.kept == test::padded(data, n.way == Xmodem::our_receive ? '\x1a' : '\0'))
        << r.screen << "\n"
        << cable.stop();
  }
}

void PrintTo(const Noise& n, std::ostream* os) {
  test::PrintTo(n.way, os);
  *os << ", " << n.fault << ", seed " << n.seed;
}

std::string noise_name(const ::testing::TestParamInfo<Noise>& info) {
  return std::string(info.param.way == Xmodem::our_send ? "OurSend" : "OurReceive") +
         (info.param.fault[2] == 'f' ? "Flips" : "Drops") + std::to_string(info.param.seed);
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, XmodemNoise,
                         ::testing::Values(Noise{Xmodem::our_receive, "--flip", 1},
                                           Noise{Xmodem::our_receive, "--flip", 2},
                                           Noise{Xmodem::our_receive, "--drop", 1},
                                           Noise{Xmodem::our_receive, "--drop", 2},
                                           Noise{Xmodem::our_send, "--flip", 1},
                                           Noise{Xmodem::our_send, "--flip", 2},
                                           Noise{Xmodem::our_send, "--drop", 1},
                                           Noise{Xmodem::our_send, "--drop", 2}),
                         noise_name);

}  // namespace
