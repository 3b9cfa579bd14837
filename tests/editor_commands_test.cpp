// The editor's commands of whole texts in the simulated world: files written and read byte for
// byte, the overwrite question, refused names, failed writes, long and oversized files, the
// text transmitted against a scripted peer with XON/XOFF and ESC, and printed.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/editor_support.h"

namespace {

using test::InEditor;

// Rounds the length up to whole 128-byte records and fills with ^Z. The 11 bytes of
// "abc\r\n\r\nx\r\n\x1a" give (11 + 127) / 128 = 1 record, while exactly 128 bytes stay at 128 and
// gain no further record.
std::string in_records(const std::string& bytes) {
  std::string s = bytes;
  s.resize((bytes.size() + 127) / 128 * 128, '\x1a');
  return s;
}

TEST(EditorWrite, TheTextsBytesInWholeRecordsFilledWithCtrlZ) {
  struct Case {
    const char* what;
    std::string keys;
    std::string bytes;
  };
  const Case cases[] = {
      {"abc, a blank line, x", "abc\r\rx", "abc\r\n\r\nx\r\n\x1a"},
      {"an empty text", "", "\r\n\x1a"},
      {"leading blanks kept, trailing dropped", "  in  ", "  in\r\n\x1a"},
      {"column 80 written", std::string(80, 'z'), std::string(80, 'z') + "\r\n\x1a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InEditor t;
    t.type(c.keys);
    t.type("\x17out.txt\r");
    EXPECT_EQ(t.dir.read("OUT.TXT"), in_records(c.bytes));
    EXPECT_EQ(t.position(), test::position_text(1, 1));
    EXPECT_EQ(t.row(24), "");
  }
}

// The old file is 127 q's and a carriage return, exactly 128 bytes with no ^Z. Bytes left over
// from that read would therefore show up as q's behind the short new text.
TEST(EditorWrite, TheLastRecordCarriesNothingOfTheFileReadBefore) {
  InEditor t;
  t.dir.write("OLD.TXT", std::string(127, 'q') + "\r");
  t.type("\x12old.txt\r");
  ASSERT_EQ(t.row(1), std::string(80, 'q'));
  t.type("\x1ahi\x17new.txt\r");
  // "hi" and its line end are 4 bytes, so 124 fill bytes complete the record.
  EXPECT_EQ(t.dir.read("NEW.TXT"), "hi\r\n" + std::string(124, '\x1a'));
}

TEST(EditorWrite, ReadBackGivesTheSameText) {
  InEditor t;
  t.type("abc\r\rx\x17round.txt\r");
  // A second editor with its own directory gets the file, so the text can only come from the bytes
  // and not from what the first one still holds in memory.
  InEditor u;
  u.dir.write("ROUND.TXT", t.dir.read("ROUND.TXT"));
  u.type("\x12round.txt\r");
  EXPECT_EQ(u.row(1), "abc");
  EXPECT_EQ(u.row(2), "");
  EXPECT_EQ(u.row(3), "x");
  EXPECT_EQ(u.ed().text.last_line(), 4);
  EXPECT_EQ(u.row(24), "");
}

TEST(EditorWrite, TheOverwriteQuestion) {
  InEditor t;
  t.dir.write("OUT.TXT", "old");
  t.type("new\x17out.txt\r");
  EXPECT_EQ(t.row(24), " ... File exists, overwrite? (y/n)");
  // The cursor column counts from 0. The question's 34 characters fill columns 0 to 33, one blank
  // follows, and the answer is awaited at 35.
  EXPECT_EQ(t.screen().cursor_column(), 35);
  // Only y or n ends it; n asks for a name again, and RET then leaves the file as it was.
  t.type("x");
  EXPECT_EQ(t.row(24), " ... File exists, overwrite? (y/n)");
  t.type("N");
  EXPECT_EQ(t.row(24), "Enter SAVE file name (or RET):");
  t.type("\r");
  EXPECT_EQ(t.dir.read("OUT.TXT"), "old");
  t.type("\x17out.txt\rY");
  EXPECT_EQ(t.dir.read("OUT.TXT"), in_records("new\r\n\x1a"));
}

TEST(EditorWrite, RefusedNamesRingAndAskAgain) {
  // Two names with wildcards and one with a drive letter. Each gets a new editor, so the bell
  // count starts from nothing.
  for (const char* name : {"*.txt", "a?.txt", "q:x.txt"}) {
    SCOPED_TRACE(name);
    InEditor t;
    t.type(std::string("\x17") + name + "\r");
    EXPECT_EQ(t.screen().bells(), 1);
    EXPECT_EQ(t.row(24).substr(0, 30), "Enter SAVE file name (or RET):");
    t.type("\r");
    EXPECT_EQ(t.row(24), "");
  }
}

TEST(EditorWrite, AFailedWriteSaysSoAndKeepsTheText) {
  struct Case {
    const char* what;
    bool directory_in_the_way;
    std::size_t limit;  // of the file size; 0: none
  };
  const Case cases[] = {
      {"the file cannot be created", true, 0},
      {"the disk fills", false, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InEditor t;
    t.type("keep me");
    // A directory that already has the file's name makes creating the file fail.
    if (c.directory_in_the_way) std::filesystem::create_directory(t.dir.file("OUT.TXT"));
    {
      std::unique_ptr<test::FileSizeLimit> limit;
      // 64 bytes is less than one 128-byte record, so even this short text cannot be written out.
      // The limit object ends with the block, before the checks on the kept text.
      if (c.limit != 0) limit = std::make_unique<test::FileSizeLimit>(c.limit);
      const int bells = t.screen().bells();
      t.type("\x17out.txt\r");
      // Whether the question comes up depends on what is in the way, so it is answered only if it
      // is shown. Both cases must then end in the same notice and one bell.
      if (t.row(24).find("overwrite") != std::string::npos) t.type("y");
      EXPECT_EQ(t.row(24), "The text was NOT written to out.txt");
      EXPECT_EQ(t.screen().bells(), bells + 1);
    }
    EXPECT_EQ(t.row(1), "keep me");
    // The notice goes with the next wipe of the prompt row.
    t.type("\x17\r");
    EXPECT_EQ(t.row(24), "");
  }
}

TEST(EditorRead, MissingFilesAndRefusedNames) {
  InEditor t;
  t.type("text");
  t.type("\x12none.txt\r");
  EXPECT_EQ(t.row(24), "File not found");
  EXPECT_EQ(t.row(1), "text");
  t.type("\x12*.txt\r");
  // A total of one bell also shows that the missing file above did not ring; only the refused name
  // did.
  EXPECT_EQ(t.screen().bells(), 1);
  EXPECT_EQ(t.row(24).substr(0, 30), "Enter READ file name (or RET):");
  t.type("\x1b");
  EXPECT_EQ(t.row(24), "");
  EXPECT_EQ(t.row(1), "text");

  // Named after W: a file that is not there says so, one with wildcards is asked for again.
  InEditor u(3, "w none.txt\r");
  EXPECT_EQ(u.row(24), "File not found");
  InEditor v(3, "w *.txt\r");
  EXPECT_EQ(v.screen().bells(), 1);
  EXPECT_EQ(v.row(24).substr(0, 30), "Enter READ file name (or RET):");
}

TEST(EditorRead, LongLinesAndLongFilesAreSaidOnTheNoticeRow) {
  struct Case {
    const char* what;
    std::string file;
    std::string notice;
    std::vector<std::string> rows;  // rows 1..
  };
  std::string many;
  for (int i = 1; i <= 300; ++i) many += "line " + std::to_string(i) + "\r\n";
  const Case cases[] = {
      {"a 200-character line",
       std::string(80, 'a') + std::string(80, 'b') + "ccc\r\nnext\r\n",
       "1 long line wrapped",
       {std::string(80, 'a'), std::string(80, 'b'), "ccc", "next"}},
      {"300 lines", many, "46 lines did not fit: not read", {"line 1", "line 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InEditor t;
    t.dir.write("IN.TXT", c.file);
    t.type("\x12in.txt\r");
    EXPECT_EQ(t.row(24), c.notice);
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(t.row(static_cast<int>(i) + 1), c.rows[i]);
    // Written again, nothing read is lost.
    t.type("\x17out.txt\r");
    const std::string out = t.dir.read("OUT.TXT");
    // Looking for each row together with its line end shows that the pieces of a wrapped line are
    // written as lines of their own.
    for (const auto& r : c.rows) EXPECT_NE(out.find(r + "\r\n"), std::string::npos) << r;
  }
  InEditor t;
  t.dir.write("IN.TXT", many);
  t.type("\x12in.txt\r\x17out.txt\r");
  const std::string out = t.dir.read("OUT.TXT");
  EXPECT_NE(out.find("line 254\r\n\x1a"), std::string::npos);
}

struct Transmit : InEditor {
  // The peer sends what when the copy has written count bytes.
  void answer_at(std::size_t count, std::string what) {
    // The index counts from 0, so index + 1 is the number of bytes written including this one. The
    // byte is left unchanged. The hook captures this, so the fixture must stay where it is while
    // the hook is set.
    modem.a().fault = [this, count, what](std::uint8_t&, std::size_t index) {
      if (index + 1 == count) peer.send(what);
    };
  }
  // Takes what has arrived since the last call, so a second call sees only newer bytes; the pause
  // tests rely on this.
  std::string sent() { return peer.receive_all(); }
  bool status_shows(const std::string& text) { return row(25).find(text) != std::string::npos; }
};

TEST(EditorTransmit, WhatGoesDownTheLine) {
  struct Case {
    const char* what;
    std::string keys;
    std::string sent;
  };
  // The full 80-column line is followed by an additional empty line here, whereas writing such a
  // line to a file gives a single line end.
  const Case cases[] = {
      {"an 80-column line", std::string(80, 'a'), std::string(80, 'a') + "\r\n\r\n"},
      {"leading blanks kept", "  in  \r\rx", "  in\r\n\r\nx\r\n"},
      {"an empty text", "", "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Transmit t;
    t.type(c.keys);
    const int bells = t.screen().bells();
    t.type("\x14");
    EXPECT_EQ(t.sent(), c.sent);
    // The message starts at offset 24 of the row, behind the line and column display, and is 22
    // characters long.
    EXPECT_EQ(t.row(25).substr(24, 22), "TRANSMISSION COMPLETED");
    EXPECT_EQ(t.screen().bells(), bells + 1);
    EXPECT_EQ(t.position(), test::position_text(1, 1));
  }
}

TEST(EditorTransmit, XoffStopsAtOnceUntilXon) {
  // "abc" then its line end: stopped after a character, and after the line end.
  for (const std::size_t at : {std::size_t{2}, std::size_t{5}}) {
    SCOPED_TRACE(at);
    Transmit t;
    t.type("abc\rdef");
    t.answer_at(at, "\x13");
    t.type("\x14");
    const std::string all = "abc\r\ndef\r\n";
    // With at = 2 the peer has "ab", with at = 5 "abc\r\n"; not one byte may follow the XOFF.
    EXPECT_EQ(t.sent(), all.substr(0, at));
    EXPECT_TRUE(t.status_shows("TRANSMITTING (Press ESC to abort) ... "));
    // Keys other than ESC are lost meanwhile.
    t.type("zz");
    t.world.run_for(10'000'000);
    EXPECT_EQ(t.sent(), "");
    t.peer.send("\x11");
    t.world.run_for(0);
    EXPECT_EQ(t.sent(), all.substr(at));
    EXPECT_TRUE(t.status_shows("TRANSMISSION COMPLETED"));
    // The z's typed during the pause must not have got into the text either.
    EXPECT_EQ(t.row(1), "abc");
    EXPECT_EQ(t.position(), test::position_text(1, 1));
  }
}

TEST(EditorTransmit, EscAbortsAlsoWhilePaused) {
  Transmit t;
  t.type("abcdef");
  t.answer_at(3, "\x13");
  t.type("\x14");
  EXPECT_EQ(t.sent(), "abc");
  t.type("\x1b");
  // The trailing blanks belong to the check: they cover the rest of the longer TRANSMITTING text.
  EXPECT_TRUE(t.status_shows("TRANSMISSION ABORTED                  "));
  // An XON that comes after the abort must not start the rest of the text again.
  t.peer.send("\x11");
  t.world.run_for(1'000'000);
  EXPECT_EQ(t.sent(), "");
  EXPECT_EQ(t.row(1), "abcdef");
}

TEST(EditorTransmit, TheWalkShowsWhereItIsPageByPage) {
  Transmit t;
  t.number_lines(1, 30);
  t.answer_at(6 * 14, "\x13");  // paused on line 15
  t.type("\x14");
  EXPECT_EQ(t.row(1), "L014");
  EXPECT_EQ(t.screen().cursor_row(), 1);
  EXPECT_EQ(t.screen().cursor_column(), 0);
  t.peer.send("\x11");
  t.world.run_for(0);
  // Done: the window back at the top.
  EXPECT_EQ(t.row(1), "L001");
}

TEST(EditorPrint, ThroughThePrinterNotTheLine) {
  Transmit t;
  t.type("abc\r\r  x");
  t.type("\x10");
  EXPECT_EQ(t.copy.printer.printed, "abc\r\n\r\n  x\r\n");
  EXPECT_EQ(t.sent(), "");
  EXPECT_EQ(t.row(25).substr(24, 18), "PRINTING COMPLETED");
  // Print mode must be off again, or the ^T below would not reach the peer.
  EXPECT_FALSE(t.ed().print_mode);
  // ^T afterwards goes to the line again.
  t.type("\x14");
  EXPECT_EQ(t.sent(), "abc\r\n\r\n  x\r\n");
}

}  // namespace
