// The instant function menu in terminal mode: what SERVICES.QLX shows, which service a key
// starts, what the started text sends, and when the file is read.
#include <gtest/gtest.h>

#include <string>

#include "tests/support.h"

namespace {

using platform::sim::seconds;
using test::OneCopy;

constexpr const char* bank_and_news = "(1) Bank\r\n{ATD123\r|.}\r\n(2) News\r\n";
constexpr const char* prompt = "Press a number for the required service (or ESC) =>";

// A copy in terminal mode, with SERVICES.QLX holding file unless it is null.
struct Services : OneCopy {
  explicit Services(const char* file) {
    if (file != nullptr) dir.write("SERVICES.QLX", file);
    start();
    type("t\r");
  }
  explicit Services(const std::string& file) : Services(file.c_str()) {}
  // I, then the keys at the menu's prompt; a started text has the time to run.
  void menu(const std::string& keys) {
    type("\x16i");
    type(keys);
    world.run_for(seconds(5));
  }
  int row_of(const std::string& text) { return screen().find_row(text); }
  std::string sent() { return peer.receive_all(); }
};

TEST(DialServices, TheMenuHidesTheBracedTexts) {
  Services t(bank_and_news);
  t.type("\x16i");
  EXPECT_EQ(t.screen().row(0),
            "              ---------- Instant QUORLINK Function menu ----------");
  EXPECT_EQ(t.screen().row(2), "(1) Bank");
  EXPECT_EQ(t.screen().row(3), "");
  EXPECT_EQ(t.screen().row(4), "(2) News");
  EXPECT_EQ(t.screen().row(5), prompt);
  EXPECT_EQ(t.row_of("ATD123"), -1);
  EXPECT_EQ(t.sent(), "");
}

TEST(DialServices, AKeyStartsTheTextAfterItsMarker) {
  struct Case {
    std::string file;
    std::string keys;
    std::string sent;
  };
  const Case cases[] = {
      {bank_and_news, "1", "ATD123\r"},
      // Letters are told apart by case.
      {"(a) lower {ATL\r|.}\r\n(A) upper {ATU\r|.}\r\n", "A", "ATU\r"},
      // A marker inside a braced text counts when it comes first: the text after it is the
      // next one in the file.
      {"{X(2)|.}\r\n(1) one {AT1\r|.}\r\n(2) two {AT2\r|.}\r\n", "2", "AT1\r"},
      // A ^Z ends a text as its end command does; one past the menu's end can still be chosen.
      {"(1) Bank {AT1\r\x1a}\r\n\x1a(3) Hidden {AT3\r|.}", "1", "AT1\r"},
      {"(1) Bank {AT1\r\x1a}\r\n\x1a(3) Hidden {AT3\r|.}", "3", "AT3\r"},
      // Keys that name no service bring the prompt back.
      {bank_and_news, "931", "ATD123\r"},
      // A text without an end runs to the file's end.
      {"(1) open {ATX", "1", "ATX"},
  };
  for (const auto& c : cases) {
    Services t(c.file);
    t.menu(c.keys);
    EXPECT_EQ(t.sent(), c.sent) << testing::PrintToString(c.file) << " " << c.keys;
    EXPECT_EQ(t.row_of("Command file completed."), -1) << testing::PrintToString(c.file);
    EXPECT_FALSE(t.copy.program.input.command_file_active);
  }
}

TEST(DialServices, NoServiceStarted) {
  struct Case {
    const char* file;
    std::string keys;
    std::string message;
  };
  const Case cases[] = {
      {bank_and_news, "2", "Invalid service file: no '{'"},
      {bank_and_news, "\x1b", "No service called."},
      {bank_and_news, "3\x1b", "No service called."},
      {nullptr, "", "There is no \"SERVICES.QLX\" on this disk, see documentation."},
  };
  for (const auto& c : cases) {
    Services t(c.file);
    t.menu(c.keys);
    EXPECT_NE(t.row_of(c.message), -1) << testing::PrintToString(c.keys);
    EXPECT_EQ(t.sent(), "");
    EXPECT_FALSE(t.copy.program.input.command_file_active);
    // Every I leaves the end of texts quiet.
    EXPECT_TRUE(t.copy.program.input.quiet_completion);
  }
  // After a key that names nothing the prompt is written over on its own row.
  Services t(bank_and_news);
  t.type("\x16i");
  t.type("3");
  EXPECT_EQ(t.screen().row(5), prompt);
  EXPECT_EQ(t.row_of(std::string(prompt) + " 3"), -1);
}

TEST(DialServices, TheFileIsReadAtTheFirstIThatFindsIt) {
  {
    // Edited after it was read: the second I shows the old menu.
    Services t(bank_and_news);
    t.menu("\x1b");
    t.dir.write("SERVICES.QLX", "(7) Seven {AT7\r|.}\r\n");
    t.menu("7\x1b");
    EXPECT_EQ(t.screen().row(2), "(1) Bank");
    EXPECT_EQ(t.row_of("Seven"), -1);
    EXPECT_EQ(t.sent(), "");
  }
  {
    // Missing at the first I, there at the second: the second reads it.
    Services t(nullptr);
    t.menu("");
    EXPECT_NE(t.row_of("There is no \"SERVICES.QLX\""), -1);
    t.dir.write("SERVICES.QLX", "(7) Seven {AT7\r|.}\r\n");
    t.menu("7");
    EXPECT_EQ(t.screen().row(2), "(7) Seven");
    EXPECT_EQ(t.sent(), "AT7\r");
  }
}

TEST(DialServices, OnlyTheFirst4096BytesAreLoaded) {
  // A text that runs on past the buffer sends what the buffer holds and no more; a marker
  // past the buffer is never found.
  const std::string head = "(1) long {";
  const std::string file = head + std::string(4096 - head.size(), 'a') + "b|.}(2) late {AT2\r|.}";
  Services t(file);
  t.type("\x16i");
  t.type("2");
  EXPECT_EQ(t.screen().row(t.screen().cursor_row()), prompt);
  t.type("1");
  t.world.run_for(seconds(600));
  const std::string sent = t.sent();
  EXPECT_EQ(sent.size(), 4096 - head.size());
  EXPECT_EQ(sent.find_first_not_of('a'), std::string::npos);
  EXPECT_FALSE(t.copy.program.input.command_file_active);
}

TEST(DialServices, AStoppedCommandFileCannotBeTakenUpAfterI) {
  Services t(bank_and_news);
  t.dir.write("RUN.CMD", "|w9|'never'");
  t.type(
      "\x16"
      "f");
  t.type("run.cmd\r");
  t.world.run_for(seconds(1));
  t.type("\x1b");
  t.world.run_for(seconds(1));
  ASSERT_TRUE(t.copy.program.input.command_file_stopped);
  t.menu("\x1b");
  EXPECT_FALSE(t.copy.program.input.command_file_stopped);
  t.type("\x16k");
  t.world.run_for(seconds(20));
  EXPECT_NE(t.row_of("^ Bad command."), -1);
  EXPECT_EQ(t.row_of("never"), -1);
}

}  // namespace
