// The editor in a real terminal (tmux): its keys as the terminal sends them (arrows,
// backspace, Delete, Insert, Home), a text written to a file byte for byte, Ctrl-C as the
// break key, and the terminal as it was after quitting.
#include <gtest/gtest.h>

#include <string>

#include "tests/support.h"
#include "tests/tmux.h"

namespace {

std::string first_line(const std::string& screen) {
  return screen.substr(0, screen.find('\n'));
}

TEST(EditorInARealTerminal, TypedWithTheTerminalsKeysWrittenAndLeft) {
  if (!test::tmux_installed()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  test::Tmux t(dir.path());
  ASSERT_TRUE(t.wait_for("A=>"));
  t.keys("w Enter");
  ASSERT_TRUE(t.wait_for("QUORLINK EDITOR")) << t.screen();
  EXPECT_TRUE(t.wait_for("Line   1 Column   1")) << t.screen();
  // Backspace takes the X back and c overwrites the d; the arrows move over the text; Delete
  // takes the c; Insert puts C in its place; Home goes to the top.
  t.keys("'abXd' Left BSpace 'c' Down Down 'z' Up Up Left Left DC IC 'C' Home");
  ASSERT_TRUE(t.wait_until([](const std::string& s) {
    return first_line(s) == "abC" && s.find("Line   1 Column   1") != std::string::npos &&
           s.find("INSERT ON") != std::string::npos;
  })) << t.screen();
  EXPECT_NE(t.screen().find("\n   z\n"), std::string::npos) << t.screen();
  t.keys("C-w");
  ASSERT_TRUE(t.wait_for("Enter SAVE file name (or RET):"));
  t.keys("'out.txt' Enter");
  ASSERT_TRUE(t.wait_until([&](const std::string&) { return dir.read("OUT.TXT").size() == 128; }));
  EXPECT_EQ(dir.read("OUT.TXT"), "abC\r\n\r\n   z\r\n\x1a" + std::string(114, '\x1a'));
  t.keys("C-q");
  ASSERT_TRUE(t.wait_until([](const std::string& s) {
    return s.find("A=>") != std::string::npos && s.find("QUORLINK EDITOR") == std::string::npos;
  })) << t.screen();
  // Again, and out by Ctrl-C this time: the prompt, and the terminal still the program's.
  t.keys("w Enter");
  ASSERT_TRUE(t.wait_until([](const std::string& s) { return first_line(s) == "abC"; }));
  t.keys("C-c");
  ASSERT_TRUE(t.wait_for("A=>")) << t.screen();
  t.keys("q Enter");
  ASSERT_TRUE(t.wait_for_file("stty-after.txt"));
  EXPECT_EQ(dir.read("exit.txt"), "EXIT=0\n");
  EXPECT_EQ(dir.read("stty-before.txt"), dir.read("stty-after.txt"));
}

}  // namespace
