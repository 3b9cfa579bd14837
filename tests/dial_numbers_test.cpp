// The telephone numbers file in terminal mode: N loads it, T lists it, A finds an entry by its
// code and dials its number between the autodialler's start and finish.
#include <gtest/gtest.h>

#include <string>

#include "dial/dial.h"
#include "tests/support.h"

namespace {

using platform::sim::seconds;
using test::OneCopy;

// The user-defined autodial mode with the sequences "[" and "]": the bytes the peer receives
// show the order of the autodialler's start, the number and its finish.
void mark_dialling(core::Program& p) {
  auto& rec = p.settings.record;
  rec.autodial_mode = 4;
  rec.autodial_start_sequence[2] = '[';
  rec.autodial_finish_sequence[2] = ']';
}

constexpr const char* two_entries = "(hb) Home bank <012 345>\r\n(W) Work <987>\r\n";

// The code prompt's row with what was typed (the screen's rows end at their last non-blank).
std::string prompt_row(const std::string& typed) {
  std::string row = "Autodial code? (or RET): " + typed;
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// A copy in terminal mode whose drive holds NUMS.TXT.
struct Numbers : OneCopy {
  explicit Numbers(const std::string& file) {
    dir.write("NUMS.TXT", file);
    start();
    mark_dialling(copy.program);
    type("t\r");
  }
  // N with the file's name: it is listed, then the code is asked for.
  void load() {
    type("\x16n");
    type("nums.txt\r");
  }
  // The answer to the code prompt; the blanks' pauses run out.
  void answer(const std::string& typed) {
    type(typed + "\r");
    world.run_for(seconds(2));
  }
  // A and its code.
  void code(const std::string& typed) {
    type(
        "\x16"
        "a");
    answer(typed);
  }
  // The row after the one that holds text, or "" when no row holds it.
  std::string row_after(const std::string& text) {
    const int row = screen().find_row(text);
    return row < 0 || row + 1 >= platform::sim::Screen::rows ? "" : screen().row(row + 1);
  }
  std::string sent() { return peer.receive_all(); }
};

TEST(DialNumbers, ACodeDialsItsEntryAndOtherAnswersDialNothing) {
  struct Case {
    std::string file;
    std::string typed;
    std::string shown;  // the row after the code line
    std::string sent;
  };
  const Case cases[] = {
      // Either case; markers shown as blanks; the blank in the number is a pause, not sent.
      {two_entries, "HB", "hb  Home bank  012 345", "[012345]"},
      {two_entries, "w", "W  Work  987", "[987]"},
      // A code that only begins a longer code is not that code.
      {two_entries, "H", "Code not found.", ""},
      {two_entries, "", "No autodial code given.", ""},
      {"(X) no number\r\n(Y) Why <1>\r\n", "x", "X  no number", ""},
      // The line ends at the next "(" too: the later entry's number is not this entry's.
      {"(X) none (Y) Why <1>\r\n", "x", "X  none", ""},
      // Without its ">" the number ends at the line's end, not in the next entry.
      {"(N) Missing <555\r\n(M) Later <666>\r\n", "n", "N  Missing  555", "[555]"},
      // With several "<" the last one starts the number.
      {"(D) Two <11> or <22>\r\n", "d", "D  Two  11  or  22", "[22]"},
      // Control characters in the number go to the modem as the file holds them.
      {"(C) Ctl <9\x01"
       "9>\r\n",
       "c", "C  Ctl  99",
       "[9\x01"
       "9]"},
  };
  for (const auto& c : cases) {
    Numbers t(c.file);
    t.load();
    t.answer(c.typed);
    EXPECT_EQ(t.row_after(prompt_row(c.typed)), c.shown)
        << testing::PrintToString(c.file) << " " << c.typed;
    EXPECT_EQ(t.sent(), c.sent) << testing::PrintToString(c.file) << " " << c.typed;
  }
  Numbers t("(X) no number\r\n");
  t.load();
  t.answer("x");
  const int code_row = t.screen().find_row(prompt_row("x"));
  ASSERT_NE(code_row, -1);
  EXPECT_EQ(t.screen().row(code_row + 2), "There is no telephone number for this code.");
}

TEST(DialNumbers, LoadingListsTheFileAndAsksForACode) {
  Numbers t(two_entries);
  t.load();
  EXPECT_EQ(t.screen().row(0),
            "These are the current telephone numbers. Use SPACE BAR to pause, ESC to Stop.");
  EXPECT_EQ(t.screen().row(1), " hb  Home bank  012 345");
  EXPECT_EQ(t.screen().row(2), " W  Work  987");
  EXPECT_EQ(t.screen().find_row("too big"), -1);
  EXPECT_NE(t.screen().find_row(prompt_row("")), -1);
  t.answer("w");
  EXPECT_EQ(t.sent(), "[987]");
  // T lists it again and asks again.
  t.type("\x16t");
  EXPECT_EQ(t.screen().row(2), " W  Work  987");
  t.answer("hb");
  EXPECT_EQ(t.sent(), "[012345]");
}

TEST(DialNumbers, ControlZEndsTheListingButNotTheSearch) {
  Numbers t("(hb) Home bank <012 345>\r\n\x1a(W) Work <987>\r\n");
  t.load();
  EXPECT_EQ(t.screen().row(1), " hb  Home bank  012 345");
  EXPECT_EQ(t.screen().find_row("Work"), -1);
  t.answer("W");
  EXPECT_EQ(t.sent(), "[987]");
}

TEST(DialNumbers, SpacePausesTheListingAndEscapeEndsIt) {
  struct Case {
    std::string during;  // typed as the first byte is shown
    std::string then;    // typed while the listing waits, if it does
    bool whole;          // the whole file was listed
  };
  const Case cases[] = {
      {" ", "x", true},
      {" ", "\x1b", false},
      {"\x1b", "", false},
      {"q", "", true},  // any other key is dropped
  };
  for (const auto& c : cases) {
    Numbers t(two_entries);
    t.type("\x16n");
    t.type("nums.txt\r" + c.during);
    if (c.during == " ") {
      EXPECT_EQ(t.screen().find_row("Autodial code?"), -1) << "paused";
      t.type(c.then);
    }
    EXPECT_EQ(t.screen().find_row("Home bank") != -1, c.whole) << testing::PrintToString(c);
    // Either way the code is asked for, and the keys of the listing are not part of it.
    EXPECT_EQ(t.screen().row(t.screen().cursor_row()), "Autodial code? (or RET):")
        << testing::PrintToString(c.during + c.then);
    t.answer("hb");
    EXPECT_EQ(t.sent(), "[012345]");
  }
}

TEST(DialNumbers, OnlyTheFirst4096BytesAreLoaded) {
  struct Case {
    std::size_t size;
    bool note;
    std::string sent;
  };
  // The file ends with an entry "(E)<7": at 4097 bytes its number's last digit is cut off.
  const Case cases[] = {{4095, false, "[7]"}, {4096, false, "[7]"}, {4097, true, "[]"}};
  for (const auto& c : cases) {
    const std::string tail = "(E)<7";
    Numbers t(std::string(c.size - tail.size(), 'x') + tail);
    t.load();
    EXPECT_EQ(t.screen().find_row("(This file is too big to fit in the buffer.)") != -1, c.note)
        << c.size;
    EXPECT_EQ(t.copy.program.numbers.length, std::min<std::size_t>(c.size, 4096));
    t.type("e\r");
    t.world.run_for(seconds(2));
    EXPECT_EQ(t.sent(), c.sent) << c.size;
  }
}

TEST(DialNumbers, RefusedAndFailedLoadsKeepTheNumbersLoadedBefore) {
  struct Case {
    std::string keys;  // after N
    std::string message;
  };
  const Case cases[] = {
      {"\r", "No new telephone numbers file loaded."},
      {"\x1b", "No new telephone numbers file loaded."},
      {"none.txt\r", "File not found"},
      {"b:nums.txt\r", "File not found"},
      {"*.txt\r", "File not found"},
  };
  for (const auto& c : cases) {
    Numbers t(two_entries);
    t.load();
    t.type("\r");
    t.type("\x16n");
    t.type(c.keys);
    EXPECT_NE(t.screen().find_row(c.message), -1) << testing::PrintToString(c.keys);
    t.code("w");
    EXPECT_EQ(t.sent(), "[987]") << testing::PrintToString(c.keys);
  }
}

TEST(DialNumbers, NothingLoadedOrADownloadOpen) {
  {
    Numbers t(two_entries);
    t.type("\x16t");
    EXPECT_NE(t.screen().find_row("There is no file of telephone numbers loaded yet."), -1);
    EXPECT_EQ(t.screen().find_row("Autodial code?"), -1);
    // A with nothing loaded finds no code.
    t.code("w");
    EXPECT_NE(t.screen().find_row("Code not found."), -1);
    EXPECT_EQ(t.sent(), "");
  }
  {
    // An empty file loads nothing to show.
    Numbers t("");
    t.load();
    EXPECT_NE(t.screen().find_row("There is no file of telephone numbers loaded yet."), -1);
    EXPECT_EQ(t.screen().find_row("Autodial code?"), -1);
  }
  {
    Numbers t(two_entries);
    t.type(
        "\x16"
        "d");
    t.type("cap.txt\r");
    t.type("\x16n");
    EXPECT_NE(t.screen().find_row(
                  "You must close the download file before loading the telephone numbers!"),
              -1);
    EXPECT_EQ(t.screen().find_row("Autodial telephone numbers filename?"), -1);
  }
}

TEST(DialNumbers, ACommandFileLoadsAndDialsWithAnEscapeAfterTheName) {
  OneCopy t;
  t.dir.write("NUMS.TXT", two_entries);
  // The listing takes the text's next key: ESC ends it, and the code follows.
  t.dir.write("RUN.CMD", "t\r\x16nnums.txt\r\x1bhb\r|.");
  t.start();
  mark_dialling(t.copy.program);
  t.type("f run.cmd\r");
  t.world.run_for(seconds(5));
  // The return after the number is the end command's.
  EXPECT_EQ(t.peer.receive_all(), "[012345]\r");
  EXPECT_EQ(t.screen().find_row("Home bank"), t.screen().find_row("hb  Home bank  012 345"));
}

}  // namespace
