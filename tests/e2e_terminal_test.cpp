// The program in a real terminal (tmux): what the user sees, keys as a terminal sends them,
// and the terminal as it was after quitting.
#include <gtest/gtest.h>

#include <string>

#include "core/dispatcher.h"
#include "tests/support.h"
#include "tests/tmux.h"

namespace {

TEST(RealTerminal, BannerPromptKeysAndTheTerminalRestored) {
  if (!test::tmux_installed()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  test::Tmux t(dir.path());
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
