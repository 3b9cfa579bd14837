// Dialling in the real program: a command file loads a numbers file, dials an entry by its
// code through a Hayes modem, waits for CONNECT with |[, logs in and captures what the host
// says; once with a modem played by the test on a pseudo-terminal, once through the built-in
// modem of --line modem to a real telnet server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/process.h"
#include "tests/support.h"
#include "tests/telnet_server.h"
#include "tests/test_line.h"

namespace {

// Types an entry's code right after the file name: the listing takes the text's next key
// (ESC ends it), then the code prompt takes the code.
std::string dialling_text(const std::string& after_connect) {
  return "t\r|c022nnums.txt\r\x1b"
         "bb\r|[001CONNECT]" +
         after_connect;
}

TEST(DialProgram, AHayesModemOnTheLineDialsLogsInAndCaptures) {
  test::TestLine line;
  test::TempDir dir;
  dir.write("NUMS.TXT", "(BB) The board <0123 456>\r\n");
  dir.write("RUN.CMD", dialling_text("guest\r|c022dcap.txt\r|w3|c022z|c022qq\r"));
  test::Process copy({QUORLINK_BINARY, "--line", line.path, "run.cmd"}, dir.path());
  // The modem: the dial command, and CONNECT a moment later, as a real one answers.
  std::string got;
  const std::int64_t give_up = test::now_ms() + 30'000;
  while (got.find("0123456\r") == std::string::npos && test::now_ms() < give_up) {
    got += line.take(100);
  }
  ASSERT_NE(got.find("AT D0123456\r"), std::string::npos) << testing::PrintToString(got);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_TRUE(line.send("\r\nCONNECT 2400\r\n"));
  while (got.find("guest\r") == std::string::npos && test::now_ms() < give_up) {
    got += line.take(100);
  }
  ASSERT_NE(got.find("guest\r"), std::string::npos) << testing::PrintToString(got);
  ASSERT_TRUE(line.send("Welcome guest\r\nMain menu\r\n"));
  EXPECT_EQ(copy.wait_exit(40), 0) << copy.out;
  const std::string captured = dir.read("CAP.TXT");
  EXPECT_NE(captured.find("Welcome guest\r\nMain menu\r\n"), std::string::npos)
      << testing::PrintToString(captured);
  // The CONNECT went to the wait, not to the screen's capture.
  EXPECT_EQ(captured.find("CONNECT"), std::string::npos);
}

class DialThroughTheBuiltInModem : public test::TelnetServerTest {};

TEST_F(DialThroughTheBuiltInModem, ANumberOfHostAndPortReachesTheTelnetServer) {
  dir_.write("NUMS.TXT", "(BB) Loopback board <127.0.0.1:" + std::to_string(port_) + ">\r\n");
  dir_.write("RUN.CMD",
             dialling_text("|c022dcap.txt\r|w2echo R$((6*7))K\r|w2exit\r|w3|c022z|c022qq\r"));
  test::Process copy({QUORLINK_BINARY, "--line", "modem", "run.cmd"}, dir_.path());
  EXPECT_EQ(copy.wait_exit(60), 0) << copy.out;
  const std::string captured = dir_.read("CAP.TXT");
  const auto answer = captured.find("R42K");
  const auto end = captured.find("NO CARRIER");
  ASSERT_NE(answer, std::string::npos) << testing::PrintToString(captured);
  ASSERT_NE(end, std::string::npos) << testing::PrintToString(captured);
  EXPECT_LT(answer, end);
  EXPECT_EQ(captured.find('\xff'), std::string::npos);  // telnet's own bytes stay out
}

}  // namespace
