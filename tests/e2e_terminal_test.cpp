// The program in a real terminal (tmux): what the user sees, keys as a terminal sends them,
// and the terminal as it was after quitting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/dispatcher.h"
#include "tests/support.h"

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

class Tmux {
 public:
  explicit Tmux(const std::string& dir)
      : name_("quorlink-test-" + std::to_string(getpid())), dir_(dir) {
    run("tmux -L " + name_ + " new-session -d -s main -x 80 -y 25 -c '" + dir +
        "' 'stty -a > stty-before.txt; " + QUORLINK_BINARY +
        "; echo EXIT=$? > exit.txt; stty -a > stty-after.txt; sleep 60'");
  }
  ~Tmux() { run("tmux -L " + name_ + " kill-server 2>/dev/null"); }
  std::string screen() { return run("tmux -L " + name_ + " capture-pane -p -t main"); }
  void keys(const std::string& keys) { run("tmux -L " + name_ + " send-keys -t main " + keys); }
  // Waits (a guard against hangs only) until the screen shows needle.
  bool wait_for(const std::string& needle) {
    for (int i = 0; i < 200; ++i) {
      if (screen().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool wait_for_file(const std::string& name) {
    for (int i = 0; i < 200; ++i) {
      if (access((dir_ + "/" + name).c_str(), F_OK) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string name_;
  std::string dir_;
};

TEST(RealTerminal, BannerPromptKeysAndTheTerminalRestored) {
  if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  Tmux t(dir.path());
  ASSERT_TRUE(t.wait_for("A=>"));
  std::string screen = t.screen();
  EXPECT_NE(screen.find("\n                  QUORLINK (Version 3.4) configured for Sirius 1\n"),
            std::string::npos);
  EXPECT_NE(screen.find("\n                   Enter a question mark (?) for the help screen\n"),
            std::string::npos);
  // Typing: echoed as typed; the backspace key (DEL from this terminal) takes a character back.
  t.keys("'Vx' BSpace");
  ASSERT_TRUE(t.wait_for("A=>V"));
  EXPECT_EQ(t.screen().find("A=>Vx"), std::string::npos);
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("Overwrite verification ON"));
  t.keys("'?' Enter");
  ASSERT_TRUE(t.wait_for("Kontinue a stopped command file"));
  // Ctrl-C abandons the line being typed and gives a fresh prompt.
  t.keys("'g some'");
  ASSERT_TRUE(t.wait_for("A=>g some"));
  t.keys("C-c");
  ASSERT_TRUE(t.wait_for("A=>g some\nA=>\n")) << t.screen();
  t.keys("Enter");
  EXPECT_EQ(t.screen().find(std::string(core::error_message)), std::string::npos);
  t.keys("q Enter");
  ASSERT_TRUE(t.wait_for_file("stty-after.txt"));
  EXPECT_EQ(dir.read("exit.txt"), "EXIT=0\n");
  EXPECT_EQ(dir.read("stty-before.txt"), dir.read("stty-after.txt"));
}

}  // namespace
