// Terminal mode's own XOFF/XON by the kind of line: a shell's long output captured whole
// through telnetd and through a pseudo-terminal, where the pacing is off by default (a Linux
// pseudo-terminal stopped and started every 1024 characters loses line ends); and what the
// program sends of its own on a pseudo-terminal by default and with --pacing and --no-pacing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/support.h"
#include "tests/telnet_server.h"
#include "tests/test_line.h"

namespace {

using test::Process;
using test::TempDir;

const std::string binary = QUORLINK_BINARY;
const std::string ctrl_v = "\x16";
constexpr char xoff = 0x13;
constexpr char xon = 0x11;
constexpr int captures = 5;

// Waits until the copy's output holds needle, looking only at what came since the last look
// (the output of a long capture is large); false once the guard has passed or the copy ended.
bool shows(Process& copy, const std::string& needle, int guard_seconds = 20) {
  const std::int64_t end = test::now_ms() + guard_seconds * 1000;
  std::size_t from = 0;
  for (;;) {
    if (copy.out.find(needle, from) != std::string::npos) return true;
    if (test::now_ms() > end) return false;
    from = copy.out.size() >= needle.size() ? copy.out.size() - needle.size() + 1 : 0;
    if (copy.poll_exit(100)) return copy.out.find(needle, from) != std::string::npos;
  }
}

std::string seq_output(int last) {
  std::string text;
  for (int i = 1; i <= last; ++i) text += std::to_string(i) + "\n";
  return text;
}

std::string with_lf_line_ends(const std::string& text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
  }
  return lf;
}

// Empty when got is want; else where they first differ, with a little of both around it.
std::string difference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t from = at > 20 ? at - 20 : 0;
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at " + std::to_string(at) + ": got " +
         testing::PrintToString(got.substr(from, 40)) + ", want " +
         testing::PrintToString(want.substr(from, 40));
}

// The copy in terminal mode before a shell: five captures of seq's 200000 lines, each holding
// them exactly from "1" to the shell's marker after them.
void expect_whole_captures(Process& copy, const TempDir& ours) {
  ASSERT_TRUE(shows(copy, "A=>")) << copy.out << copy.err;
  copy.type("t\r");
  ASSERT_TRUE(shows(copy, "Local echo is OFF"));
  // The markers differ from the shell's echo of the commands that print them. What is typed
  // before the shell has its terminal may be lost: asked again until it answers.
  bool ready = false;
  for (int tries = 0; tries < 10 && !ready; ++tries) {
    copy.type("echo ready-$((1+1))\r");
    ready = shows(copy, "ready-2", 2);
  }
  ASSERT_TRUE(ready) << copy.out;
  const std::string want = seq_output(200000);
  for (int i = 1; i <= captures; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "CAP" + std::to_string(i) + ".TXT";
    const std::string marker = "end-" + std::to_string(1000 + i);
    copy.out.clear();
    copy.type(ctrl_v + "d" + name + "\r" + "seq 1 200000; echo end-$((1000+" + std::to_string(i) +
              "))\r");
    ASSERT_TRUE(shows(copy, marker, 120)) << copy.out.size();
    copy.type(ctrl_v + "z");
    ASSERT_TRUE(shows(copy, "Download file closed."));
    const std::string capture = with_lf_line_ends(ours.read(name));
    ASSERT_FALSE(capture.empty());
    EXPECT_EQ(capture.back(), '\x1a');
    // The shell's echo of the command comes first; the output runs from its first line to the
    // marker.
    const auto start = capture.find("\n1\n2\n");
    ASSERT_NE(start, std::string::npos) << capture.substr(0, 200);
    const auto end = capture.find(marker, start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(difference(capture.substr(start + 1, end - start - 1), want), "");
  }
  copy.type(ctrl_v + "qq\r");
  EXPECT_EQ(copy.wait_exit(), 0);
}

class PacingThroughTelnetd : public test::TelnetServerTest {};

TEST_F(PacingThroughTelnetd, LongOutputOfAShellIsCapturedWholeEveryTime) {
  // Straight to the server: the tap's hex log of megabytes would hold the line up.
  TempDir ours;
  Process copy({binary, "--line", "telnet:127.0.0.1:" + std::to_string(server_port_)}, ours.path());
  expect_whole_captures(copy, ours);
}

TEST(PacingOnAPseudoTerminal, LongOutputOfAShellIsCapturedWholeEveryTime) {
  if (!test::installed("socat")) GTEST_SKIP() << "socat is not installed";
  // socat joins a pseudo-terminal (our line, at a link in the host's directory) to a shell on
  // a terminal of its own, which echoes what is typed and ends lines in CR LF.
  TempDir host;
  const std::string line = host.file("line");
  Process socat(
      {"socat", "PTY,link=" + line + ",raw,echo=0", "EXEC:/bin/sh,pty,setsid,ctty,stderr"},
      host.path());
  const std::int64_t give_up = test::now_ms() + 20'000;
  while (!host.exists("line") && test::now_ms() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(host.exists("line")) << socat.err;
  TempDir ours;
  TempDir locks;
  Process copy({binary, "--line", line, "--lock-dir", locks.path()}, ours.path());
  expect_whole_captures(copy, ours);
}

// What the program sends of its own after 3000 characters from the host, by the pacing
// options on a pseudo-terminal: an XOFF each 1024 characters only when pacing is on.
TEST(PacingOnAPseudoTerminal, OwnXoffOnlyWhenAskedFor) {
  struct Case {
    std::vector<std::string> options;
    bool paced;
  };
  const Case cases[] = {
      {{}, false},
      {{"--pacing"}, true},
      {{"--pacing", "--no-pacing"}, false},
      {{"--no-pacing", "--pacing"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    test::TestLine line;
    TempDir dir;
    TempDir locks;
    std::vector<std::string> args = {binary, "--line", line.path, "--lock-dir", locks.path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Process copy(args, dir.path());
    ASSERT_TRUE(shows(copy, "A=>")) << copy.out << copy.err;
    copy.type("t\r");
    ASSERT_TRUE(shows(copy, "Local echo is OFF"));
    line.take(100);
    const std::string from_host(3000, 'x');
    ASSERT_TRUE(line.send(from_host));
    // Shown, so taken: any XOFF of the program's has been written by now.
    ASSERT_TRUE(shows(copy, from_host));
    const std::string answers = line.take(100);
    EXPECT_EQ(answers.find(xoff) != std::string::npos, c.paced) << testing::PrintToString(answers);
    if (!c.paced) {
      EXPECT_EQ(answers.find(xon), std::string::npos);
    }
    copy.type(ctrl_v + "qq\r");
    EXPECT_EQ(copy.wait_exit(), 0);
  }
}

}  // namespace
