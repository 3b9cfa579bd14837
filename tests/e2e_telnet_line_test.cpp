// A telnet line against a real telnet server: inetutils' telnetd, started by socat for each
// connection, running a shell. The shell is reached, told our terminal type, answers
// commands, takes every byte value and sends every byte value back, and a connection closed
// and opened again negotiates afresh.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "platform/posix/fd_line.h"
#include "tests/telnet_server.h"

namespace platform::posix {
namespace {

using test::read_until;
using test::type;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

class TelnetServer : public test::TelnetServerTest {
 protected:
  std::unique_ptr<FdLine> open(const char* term) {
    const char* saved = getenv("TERM");
    const std::string before = saved != nullptr ? saved : "";
    setenv("TERM", term, 1);
    std::string error;
    auto line = open_line("telnet:127.0.0.1:" + std::to_string(port_), error);
    if (saved != nullptr) {
      setenv("TERM", before.c_str(), 1);
    } else {
      unsetenv("TERM");
    }
    EXPECT_TRUE(line) << error;
    return line;
  }

  // Waits for the shell's first words (its prompt). The server's negotiation comes before
  // them, so from here on both sides agree on the modes: a CR typed earlier may go as CR
  // NUL and reach a server that is binary already as the two bytes.
  static bool prompted(FdLine& line, std::string& got) {
    return read_until(line, got, [&] { return !got.empty(); });
  }
};

TEST_F(TelnetServer, TheShellIsReachedAndAnswersCommandsOnEachConnection) {
  auto line = open("xterm-256color");
  ASSERT_TRUE(line);
  for (int connection = 0; connection < 2; ++connection) {
    SCOPED_TRACE(connection);
    std::string got;
    ASSERT_TRUE(prompted(*line, got));
    // The output differs from the command echoed, so only the shell's answer matches.
    type(*line, "echo T=$TERM. R$((6*7))K\r");
    const auto at = read_until(*line, got, "R42K");
    ASSERT_NE(at, std::string::npos) << got;
    EXPECT_NE(lower(got).find("t=xterm-256color. r42k"), std::string::npos) << got;
    EXPECT_EQ(line->take_event(), "");

    // The shell ends, the server closes: reported once.
    type(*line, "exit\r");
    EXPECT_TRUE(read_until(*line, got, [&] { return line->poll_fd() < 0; })) << got;
    EXPECT_EQ(line->take_event(), "Line closed");
    EXPECT_EQ(line->take_event(), "");
    // DTR up again: a new connection, a new shell, the negotiation done again.
    line->set_dtr(true);
    EXPECT_EQ(line->take_event(), "");
  }
}

TEST_F(TelnetServer, EveryByteValueCrossesBothWaysInBinaryMode) {
  auto line = open("vt100");
  ASSERT_TRUE(line);
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // The pairs the network virtual terminal would treat apart, and doubled IACs.
  const std::string tail("\r\n\r\0\xff\xff", 6);
  const std::string both = all + tail;
  std::string got;
  ASSERT_TRUE(prompted(*line, got));
  // In one line typed before the terminal goes raw: the shell sends every byte value and
  // the tail, then od shows in hex what it reads of ours. The markers come out joined, not
  // as echoed.
  type(*line,
       "stty raw -echo -iexten; printf '%s%s' GO ON; i=0; while [ $i -lt 256 ]; do "
       "printf \"\\\\$(printf %03o $i)\"; i=$((i+1)); done; printf "
       "'\\015\\012\\015\\000\\377\\377'; "
       "od -An -tx1 -v -N" +
           std::to_string(both.size()) + "; printf '%s%s' EN D\r");
  const auto start = read_until(*line, got, "GOON");
  ASSERT_NE(start, std::string::npos) << got;
  const std::size_t from = start + 4;
  read_until(*line, got, [&] { return got.size() >= from + both.size(); });
  ASSERT_GE(got.size(), from + both.size()) << got;
  EXPECT_EQ(got.substr(from, both.size()), both);

  type(*line, both);
  const auto end = read_until(*line, got, "END", from + both.size());
  ASSERT_NE(end, std::string::npos) << got;
  std::istringstream hex(got.substr(from + both.size(), end - from - both.size()));
  std::string received;
  unsigned value = 0;
  while (hex >> std::hex >> value) received.push_back(static_cast<char>(value));
  EXPECT_EQ(received, both);

  // A network virtual terminal on both ends would carry all this as well: what shows binary
  // mode in force is the server's agreement to our requests, on the wire.
  const std::string opening("\xff\xfd\x00\xff\xfb\x00\xff\xfd\x03\xff\xfb\x03", 12);
  EXPECT_EQ(tapped('>').substr(0, opening.size()), opening);
  const std::string from_server = tapped('<');
  EXPECT_NE(from_server.find(std::string("\xff\xfb\x00", 3)), std::string::npos);
  EXPECT_NE(from_server.find(std::string("\xff\xfd\x00", 3)), std::string::npos);
}

TEST_F(TelnetServer, TerminalModeCapturesWhatItStoresOfEveryByteValue) {
  // The program itself on the telnet line, in terminal mode, a command file typing: a
  // capture opened, the host's shell made raw and sending every byte value, the capture
  // closed.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  dir_.write("BYTES.BIN", all);
  dir_.write("RUN.CMD", "t\r|w3|c022dCAP.TXT\rstty raw -echo; cat " + dir_.file("BYTES.BIN") +
                            "; sleep 1; stty sane\r|w5|c022z|s");
  test::Process copy(
      {QUORLINK_BINARY, "--line", "telnet:127.0.0.1:" + std::to_string(port_), "run.cmd"},
      dir_.path());
  EXPECT_EQ(copy.wait_exit(60), 0) << copy.out;
  const std::string captured = dir_.read("CAP.TXT");
  // Stored: all but NUL, ENQ, form feed, XON, XOFF, ^Z and DEL; 0xFF once, as sent.
  std::string stored;
  for (char c : all) {
    const auto u = static_cast<unsigned char>(c);
    if (u != 0x00 && u != 0x05 && u != 0x0C && u != 0x11 && u != 0x13 && u != 0x1A && u != 0x7F) {
      stored += c;
    }
  }
  ASSERT_EQ(stored.size(), 249u);
  const auto at = captured.find(stored);
  ASSERT_NE(at, std::string::npos) << testing::PrintToString(captured);
  EXPECT_EQ(captured.find(stored, at + 1), std::string::npos);
  EXPECT_EQ(std::count(captured.begin(), captured.end(), '\xff'), 1);
  EXPECT_EQ(captured.back(), '\x1a');
}

}  // namespace
}  // namespace platform::posix
