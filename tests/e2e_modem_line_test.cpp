// The built-in modem line against a real telnet server on loopback: a dial gives CONNECT
// before anything of the host, the shell answers, its end gives NO CARRIER, DTR dropped hangs
// up; a closed port is refused without a hang; a key during a slow dial abandons it at once;
// the program itself dials from terminal mode and captures the session.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/posix/fd_line.h"
#include "tests/telnet_server.h"

namespace platform::posix {
namespace {

using test::read_until;
using test::type;

std::unique_ptr<FdLine> open_modem() {
  std::string error;
  auto line = open_line("modem", error);
  EXPECT_TRUE(line) << error;
  return line;
}

// What the line gives at once, without waiting.
std::string read_now(FdLine& line) {
  std::string got;
  std::uint8_t buffer[256];
  std::size_t n;
  while ((n = line.read(buffer, sizeof buffer)) > 0) {
    got.append(reinterpret_cast<const char*>(buffer), n);
  }
  return got;
}

// Answers "AT": the modem is in command state.
void expect_commands_taken(FdLine& line) {
  std::string got;
  type(line, "AT\r");
  EXPECT_NE(read_until(line, got, "\r\nOK\r\n"), std::string::npos) << got;
}

class ModemLine : public test::TelnetServerTest {
 protected:
  std::string dial_command() { return "ATDT127.0.0.1:" + std::to_string(port_) + "\r"; }

  // Dials the server; what came up to the CONNECT is checked, what came after it is left in
  // got.
  void dial(FdLine& line, std::string& got) {
    type(line, dial_command());
    const std::string expected = dial_command() + "\r\nCONNECT\r\n";
    ASSERT_NE(read_until(line, got, "CONNECT\r\n"), std::string::npos) << got;
    // The echo, then the CONNECT: nothing of the host comes before it.
    ASSERT_EQ(got.substr(0, expected.size()), expected);
    got.erase(0, expected.size());
  }
};

TEST_F(ModemLine, ADialReachesTheShellAndItsEndGivesNoCarrier) {
  auto line = open_modem();
  ASSERT_TRUE(line);
  std::string got;
  dial(*line, got);
  // The output differs from the command echoed, so only the shell's answer matches.
  type(*line, "echo R$((6*7))K\r");
  ASSERT_NE(read_until(*line, got, "R42K"), std::string::npos) << got;
  type(*line, "exit\r");
  const auto end = read_until(*line, got, "\r\nNO CARRIER\r\n");
  ASSERT_NE(end, std::string::npos) << got;
  EXPECT_EQ(got.substr(end), "\r\nNO CARRIER\r\n");
  // Telnet's negotiation went on the wire, and none of it reached the program.
  EXPECT_NE(tapped('<').find('\xff'), std::string::npos);
  EXPECT_EQ(got.find('\xff'), std::string::npos);
  expect_commands_taken(*line);

  // Dialled again, then DTR dropped: hung up, and the modem takes commands.
  got.clear();
  dial(*line, got);
  ASSERT_TRUE(read_until(*line, got, [&] { return !got.empty(); })) << got;
  line->set_dtr(false);
  got.clear();
  ASSERT_NE(read_until(*line, got, "\r\nNO CARRIER\r\n"), std::string::npos) << got;
  expect_commands_taken(*line);
}

TEST_F(ModemLine, AClosedPortIsRefusedWithoutAHang) {
  // A port the system gave and nobody listens on any more.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int closed_port = ntohs(address.sin_port);
  close(probe);

  auto line = open_modem();
  ASSERT_TRUE(line);
  type(*line, "ATE0\r");
  std::string got;
  ASSERT_NE(read_until(*line, got, "OK\r\n"), std::string::npos) << got;
  got.clear();
  type(*line, "ATD127.0.0.1:" + std::to_string(closed_port) + "\r");
  ASSERT_NE(read_until(*line, got, "\r\n", 2), std::string::npos) << got;
  EXPECT_EQ(got, "\r\nBUSY\r\n");
  EXPECT_NE(line->take_event().find("refused"), std::string::npos);
  got.clear();
  type(*line, "AT\r");
  EXPECT_NE(read_until(*line, got, "\r\nOK\r\n"), std::string::npos) << got;
}

TEST_F(ModemLine, TheProgramInTerminalModeDialsAndCapturesTheSession) {
  // A command file types into terminal mode: a capture opened, the dial, a command for the
  // shell, its end, the capture closed.
  dir_.write("RUN.CMD",
             "t\r|w1|c022dCAP.TXT\r" + dial_command() + "|w3echo R$((6*7))K\r|w2exit\r|w2|c022z|s");
  test::Process copy({QUORLINK_BINARY, "--line", "modem", "run.cmd"}, dir_.path());
  EXPECT_EQ(copy.wait_exit(60), 0) << copy.out;
  const std::string captured = dir_.read("CAP.TXT");
  const auto connect = captured.find("\r\nCONNECT\r\n");
  const auto answer = captured.find("R42K");
  const auto end = captured.find("\r\nNO CARRIER\r\n");
  ASSERT_NE(connect, std::string::npos) << testing::PrintToString(captured);
  ASSERT_NE(answer, std::string::npos) << testing::PrintToString(captured);
  ASSERT_NE(end, std::string::npos) << testing::PrintToString(captured);
  EXPECT_LT(connect, answer);
  EXPECT_LT(answer, end);
  EXPECT_EQ(captured.find('\xff'), std::string::npos);
}

TEST(ModemLineDial, AKeyDuringASlowDialAbandonsItAtOnce) {
  auto line = open_modem();
  ASSERT_TRUE(line);
  type(*line, "ATE0\r");
  std::string got;
  ASSERT_NE(read_until(*line, got, "OK\r\n"), std::string::npos) << got;
  // An address that answers nothing: the dial would go on for its full time.
  type(*line, "ATDT10.255.255.1:23\r");
  type(*line, " ");
  EXPECT_EQ(read_now(*line), "\r\nNO CARRIER\r\n");
  expect_commands_taken(*line);
  EXPECT_EQ(read_now(*line), "");
}

}  // namespace
}  // namespace platform::posix
