// Terminal mode with real peers: an interactive shell as the host (its output captured to a
// file, a text file uploaded into it), and the program in a real terminal (tmux) whose keys
// reach a host as the terminal sends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "terminal/terminal.h"
#include "tests/process.h"
#include "tests/support.h"
#include "tests/test_line.h"
#include "tests/tmux.h"

namespace {

using test::Process;
using test::TempDir;

const std::string binary = QUORLINK_BINARY;
// Ctrl-V, the function-command key, as typed and as a command file types it.
const std::string ctrl_v = "\x16";
const std::string function_key = "|c022";

bool appears(const TempDir& dir, const std::string& name) {
  const std::int64_t end = test::now_ms() + 20'000;
  while (!dir.exists(name)) {
    if (test::now_ms() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool socat_installed() {
  return !test::shell_output("command -v socat").empty();
}

// An interactive shell as the host: socat joins a pseudo-terminal (our line, at a link in
// the host's directory) to /bin/sh on a terminal of its own, which echoes what is typed and
// turns a CR typed into a line's end.
struct ShellHost {
  TempDir dir;
  std::string line = dir.file("line");
  Process socat{
      {"socat", "PTY,link=" + line + ",raw,echo=0", "EXEC:/bin/sh,pty,setsid,ctty,stderr"},
      dir.path()};
  bool ready() { return appears(dir, "line"); }
};

TEST(TerminalModeWithAShell, CaptureOfItsOutputAndAnUploadIntoIt) {
  if (!socat_installed()) GTEST_SKIP() << "socat is not installed";
  ShellHost host;
  ASSERT_TRUE(host.ready()) << host.socat.err;
  TempDir ours;

  const std::vector<std::string> lines = {
      "The first line of the uploaded text,",
      "a second one, somewhat longer than the first: $HOME stays as typed,",
      "\ta third that starts with a tab,",
      "and enough further lines to fill more than one record of the file",
      "so that the upload reads its second record too.",
      "The end.",
  };
  std::string dos_text, unix_text;
  for (const auto& line : lines) {
    dos_text += line + "\r\n";
    unix_text += line + "\n";
  }
  ASSERT_GT(dos_text.size(), 128u);
  ours.write("UP.TXT", dos_text);
  // The arithmetic makes the markers differ from the shell's echo of the commands, and the
  // second command's marker is taken by the wait, after the first's output had time to come.
  ours.write("RUN.CMD", "t\r" + function_key + "dCAP.TXT\r" +
                            "echo hello-$((6*7))\r|w2"
                            "echo mark-$((3+4))\r|[001mark-7]" +
                            function_key + "z" + "cat > GOT.TXT\r" + function_key +
                            "uUP.TXT\ryn"
                            "|c004echo done-$((2+3))\r|[001done-5]" +
                            function_key + "qq\r");
  Process copy({binary, "--line", host.line, "run.cmd"}, ours.path());
  ASSERT_EQ(copy.wait_exit(180), 0) << copy.out << copy.err;

  const std::string capture = ours.read("CAP.TXT");
  EXPECT_NE(capture.find("echo hello-$((6*7))\r\nhello-42\r\n"), std::string::npos) << capture;
  EXPECT_EQ(capture.find("mark-7"), std::string::npos) << capture;
  ASSERT_FALSE(capture.empty());
  EXPECT_EQ(capture.back(), '\x1a');
  EXPECT_EQ(std::count(capture.begin(), capture.end(), '\x1a'), 1) << capture;
  EXPECT_EQ(host.dir.read("GOT.TXT"), unix_text);
  EXPECT_NE(copy.out.find("Download file closed."), std::string::npos);
  EXPECT_NE(copy.out.find("Upload completed."), std::string::npos);
  // A wait for the shell's marker that ran out rings the bell.
  EXPECT_EQ(copy.out.find('\x07'), std::string::npos) << copy.out;
}

TEST(TerminalModePacing, XoffReachesAHostThatNeverStopsSending) {
  // The null modem of the simulated world takes every write at once; a real line holds what
  // is queued until the program next waits, which a host streaming without pause never lets
  // it do. The XOFF after 1024 characters must go out all the same, and its XON once the
  // host has stopped. A pseudo-terminal has flow control of its own: pacing is asked for.
  test::TestLine line;
  TempDir dir;
  Process copy({binary, "--line", line.path, "--lock-dir", dir.path(), "--pacing"}, dir.path());
  ASSERT_TRUE(copy.wait_for_output("A=>"));
  copy.type("t\r");
  ASSERT_TRUE(copy.wait_for_output("Local echo is OFF"));
  line.take(100);
  std::size_t sent = 0;
  std::string answers;
  const std::string chunk(256, 'x');
  while (sent < 4'000'000 && answers.find('\x13') == std::string::npos) {
    ASSERT_TRUE(line.send(chunk));
    sent += chunk.size();
    copy.poll_exit(0);
    answers += line.take();
  }
  ASSERT_NE(answers.find('\x13'), std::string::npos) << "no XOFF after " << sent << " bytes";
  // What was on its way in the system's buffers when the XOFF left is bounded by them, far
  // below what a host streaming for good would have sent.
  EXPECT_LT(sent, 200'000u);
  const std::int64_t give_up = test::now_ms() + 20'000;
  while (answers.find('\x11') == std::string::npos && test::now_ms() < give_up) {
    answers += line.take(100);
  }
  EXPECT_NE(answers.find('\x11', answers.find('\x13')), std::string::npos);
  copy.type(ctrl_v + "q");
  ASSERT_TRUE(copy.wait_for_output("Returning to command mode."));
  copy.type("q\r");
  EXPECT_EQ(copy.wait_exit(), 0);
}

// Keys typed at the keyboard, and an output of many records captured whole and in order. The
// shell's terminal honours XON/XOFF: the XOFFs the program sends when asked to pace stop it,
// and the XONs that follow must start it again, or the shell would not answer afterwards.
TEST(TerminalModeWithAShell, LongOutputIsCapturedWholeAndTheShellStillAnswers) {
  if (!socat_installed()) GTEST_SKIP() << "socat is not installed";
  ShellHost host;
  ASSERT_TRUE(host.ready()) << host.socat.err;
  TempDir ours;
  Process copy({binary, "--line", host.line, "--lock-dir", ours.path(), "--pacing"}, ours.path());
  ASSERT_TRUE(copy.wait_for_output("A=>"));
  copy.type("t\r");
  ASSERT_TRUE(copy.wait_for_output("Local echo is OFF"));
  copy.type(ctrl_v + "dCAP.TXT\r");
  ASSERT_TRUE(copy.wait_for_output("Download filename? (or RET): CAP.TXT"));
  // Linux's pseudo-terminals drop the CR LF of a line end they are expanding (onlcr) when an
  // XOFF stops their output at that moment, so the host's terminal sends the lines as they
  // are written.
  const std::string command = "stty -onlcr; seq 1 30000; stty onlcr; echo end-$((1+1))";
  copy.type(command + "\r");
  ASSERT_TRUE(copy.wait_for_output("end-2", 120)) << copy.out.size();
  copy.type("echo again-$((2*2))\r");
  EXPECT_TRUE(copy.wait_for_output("again-4"));
  copy.type(ctrl_v + "z");
  ASSERT_TRUE(copy.wait_for_output("Download file closed."));
  copy.type(ctrl_v + "qq\r");
  EXPECT_EQ(copy.wait_exit(), 0);

  std::string output;
  for (int i = 1; i <= 30000; ++i) output += std::to_string(i) + "\n";
  const std::string capture = ours.read("CAP.TXT");
  ASSERT_GT(capture.size(), 100 * terminal::download_record_size);
  EXPECT_NE(capture.find(command + "\r\n" + output + "end-2\r\n"), std::string::npos)
      << capture.size();
  EXPECT_EQ(capture.back(), '\x1a');
}

// A host on the test's own pseudo-terminal that answers each byte it receives with the byte
// in hex ("<1b>"), so that the terminal shows what the host got.
class HexEchoHost {
 public:
  HexEchoHost() : thread_([this] { serve(); }) {}
  ~HexEchoHost() {
    stop_ = true;
    thread_.join();
  }
  HexEchoHost(const HexEchoHost&) = delete;
  HexEchoHost& operator=(const HexEchoHost&) = delete;

  const std::string& path() const { return line_.path; }
  // What the host received, once it holds count bytes or the guard time has passed.
  std::string received(std::size_t count, int guard_ms = 20'000) {
    const std::int64_t end = test::now_ms() + guard_ms;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (received_.size() >= count || test::now_ms() > end) return received_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static std::string hex(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
      char one[8];
      std::snprintf(one, sizeof one, "<%02x>", c);
      text += one;
    }
    return text;
  }

 private:
  void serve() {
    while (!stop_) {
      const std::string got = line_.take(20);
      if (got.empty()) {
        // Also while no one has the line open (the master then reads nothing at once).
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_ += got;
      }
      line_.send(hex(got));
    }
  }

  test::TestLine line_;
  std::mutex mutex_;
  std::string received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: it uses the members above
};

std::string first_line(const std::string& screen) {
  return screen.substr(0, screen.find('\n'));
}

TEST(TerminalModeInARealTerminal, KeysAsTheTerminalSendsThemHelpQuitAndTheTerminalRestored) {
  if (!test::tmux_installed()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  HexEchoHost host;
  ASSERT_FALSE(host.path().empty());
  test::Tmux t(dir.path(), "--line " + host.path());
  ASSERT_TRUE(t.wait_for("A=>"));
  t.keys("t Enter");
  ASSERT_TRUE(t.wait_for("Local echo is OFF")) << t.screen();

  // Ctrl-C is the host's key here; the backspace key's DEL and the arrow go as this terminal
  // sends them, and so does a lone ESC.
  t.keys("'hi' BSpace Up C-c Enter");
  std::string got = host.received(8);
  const bool normal_arrow = got == "hi\x7f\x1b[A\x03\r";
  const bool application_arrow = got == "hi\x7f\x1bOA\x03\r";
  EXPECT_TRUE(normal_arrow || application_arrow) << testing::PrintToString(got);
  t.keys("Escape");
  const std::string before = got;
  got = host.received(got.size() + 1);
  EXPECT_EQ(got, before + "\x1b") << testing::PrintToString(got);
  EXPECT_TRUE(t.wait_for(HexEchoHost::hex(got))) << t.screen();

  const std::string title = "                       QUORLINK terminal mode functions:";
  t.keys("F1 '?'");
  EXPECT_TRUE(t.wait_until([&](const std::string& screen) {
    return first_line(screen) == title && screen.find("<68>") == std::string::npos;
  })) << t.screen();
  EXPECT_NE(t.screen().find("     U = Upload a file (XON/XOFF)              D = Download a file"),
            std::string::npos);

  t.keys("F1 q");
  EXPECT_TRUE(t.wait_until([&](const std::string& screen) {
    return first_line(screen) == "Returning to command mode." &&
           screen.find("A=>") != std::string::npos;
  })) << t.screen();
  t.keys("q Enter");
  ASSERT_TRUE(t.wait_for_file("stty-after.txt"));
  EXPECT_EQ(dir.read("exit.txt"), "EXIT=0\n");
  EXPECT_EQ(dir.read("stty-before.txt"), dir.read("stty-after.txt"));
  // The function-command keys and their letters stayed with the program (a moment is left
  // for anything that would still come).
  EXPECT_EQ(host.received(got.size() + 1, 500), got);
}

}  // namespace
