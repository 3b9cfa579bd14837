// The editor on the screen: the editing keys' edge cases on the grid, the window's movement,
// the help block and status row, control bytes shown as placeholders, model 1's video buffer,
// and the ways in and out.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/editor_support.h"

namespace {

using test::InEditor;
using test::position_text;

// Column c holds the digit (c - 1) % 10, so column 1 is '0' and column 80 is '9'. Neighbouring
// columns always differ, which makes a line shifted by one character or a lost last character
// visible in a plain string comparison.
std::string digits80() {
  std::string s;
  for (int i = 0; i < 80; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

std::string repeat(const std::string& keys, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += keys;
  return s;
}

// The literal is in two pieces because a hex escape takes every hex digit that follows: "\x1bA"
// would be one character numbered 0x1bA, not ESC and 'A'. The pieces are joined after the escapes
// are read. B, C, D and E need the same split; '@', 'T' and 'Q' are not hex digits and can follow
// directly.
const std::string up =
    "\x1b"
    "A";
const std::string down =
    "\x1b"
    "B";
const std::string right =
    "\x1b"
    "C";
const std::string left =
    "\x1b"
    "D";
const std::string insert = "\x1b@";

TEST(EditorKeys, EdgeCasesOnTheGrid) {
  const std::string d = digits80();
  struct Case {
    const char* what;
    std::string keys;
    int line;
    int column;
    std::string row1;
    std::string row2;
  };
  const Case cases[] = {
      {"80 characters fill the line", d, 2, 1, d, ""},
      {"the 81st goes to the next line", d + "x", 2, 2, d, "x"},
      {"insert at column 80 overwrites it", d + up + repeat("\t", 10) + insert + "Z", 2, 1,
       d.substr(0, 79) + "Z", ""},
      {"insert on a full line loses column 80", d + up + insert + "Z", 1, 2, "Z" + d.substr(0, 79),
       ""},
      {"insert moves the rest right", "abc" + left + left + insert + "Z", 1, 3, "aZbc", ""},
      {"the right arrow stops at 79", repeat(right, 100), 1, 79, "", ""},
      {"typing reaches column 80", repeat(right, 100) + "ab", 2, 1, std::string(78, ' ') + "ab",
       ""},
      {"tab from 1", "\t", 1, 8, "", ""},
      {"tab from 8", "\t\t", 1, 16, "", ""},
      {"tab from 79", repeat(right, 78) + "\t", 1, 80, "", ""},
      {"tab at 80", repeat(right, 78) + "\t\t", 1, 80, "", ""},
      {"backspace at column 1", "\x08", 1, 1, "", ""},
      {"backspace closes the gap", "abc" + left + left + "\x08", 1, 1, "bc", ""},
      {"backspace at the end", "abc\x08", 1, 3, "ab", ""},
      {"left stops at column 1", "a" + repeat(left, 5), 1, 1, "a", ""},
      {"delete at column 80 blanks it alone", d + up + repeat("\t", 10) + "\x7f", 1, 80,
       d.substr(0, 79), ""},
      {"delete closes the gap", "abc" + left + left + "\x7f", 1, 2, "ac", ""},
      {"extended codes: left and delete", "ab" + std::string("\0K\0S", 4), 1, 2, "a", ""},
      {"return goes to column 1 below", "ab\r", 2, 1, "ab", ""},
      {"return on line 254 stays there", repeat("\x04", 21) + repeat(down, 12) + "\r\r", 254, 1, "",
       ""},
      {"the last position", repeat("\x04", 21) + repeat(down, 20) + repeat(right, 78) + "\t", 254,
       80, "", ""},
      {"an ESC not followed by a key of the table", "\x1bQ", 1, 1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InEditor t;
    t.type(c.keys);
    EXPECT_EQ(t.position(), position_text(c.line, c.column));
    const int window_top = c.line > 13 ? c.line - 13 : 0;
    if (window_top == 0) {
      EXPECT_EQ(t.row(1), c.row1);
      EXPECT_EQ(t.row(2), c.row2);
    }
    EXPECT_EQ(t.screen().cursor_row(), c.line - window_top - 1);
    EXPECT_EQ(t.screen().cursor_column(), c.column - 1);
  }
}

TEST(EditorKeys, ThePageKeysEndAndTheScrollingCursor) {
  struct Case {
    const char* what;
    int top_before;  // set before the key (-1: as entered)
    int last_line;   // lines 1..last_line hold "Lnnn"
    std::string keys;
    std::string row1;
  };
  const Case cases[] = {
      {"page down from 235", 235, 254, "\x04", "L242"},
      {"line feed pages down too", 0, 254, "\n", "L013"},
      {"page up from 5", 5, 254, "\x15", "L001"},
      {"page up from 20", 20, 254, "\x15", "L009"},
      {"end with last line 20", -1, 20,
       "\x1b"
       "E",
       "L009"},
      {"end with last line 5", -1, 5,
       "\x1b"
       "E",
       "L001"},
      {"end with last line 254", -1, 254,
       "\x1b"
       "E",
       "L242"},
      {"home", 100, 254, "\x1bT", "L001"},
      {"the cursor scrolls the window below row 13", -1, 254, repeat(down, 13), "L002"},
      {"and above row 1", 30, 254, up, "L030"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InEditor t;
    t.number_lines(1, c.last_line);
    // Must come after number_lines, which ends with the Home key and would put the window back at
    // the top. The cursor is then on row 1, so a single up from top 30 has to scroll to top 29.
    if (c.top_before >= 0) t.ed().edit_top = c.top_before;
    t.type(c.keys);
    EXPECT_EQ(t.row(1), c.row1);
  }
}

// One text is carried through the whole test, so each step depends on the state the one before it
// left; reordering the keys changes what the later checks mean.
TEST(EditorKeys, EraseAndInsertLinesAtTheEndOfTheText) {
  InEditor t;
  t.number_lines(1, 254);
  // To line 254.
  t.type(repeat("\x04", 21) + repeat(down, 12));
  ASSERT_EQ(t.position(), position_text(254, 1));
  // Text on line 254 would be pushed out: ^L only rings.
  const int bells = t.screen().bells();
  // The refusal is checked three ways: one more bell, the row on the screen, and the character in
  // the text itself, so a screen that merely was not redrawn cannot pass.
  t.type("\x0c");
  EXPECT_EQ(t.screen().bells(), bells + 1);
  EXPECT_EQ(t.row(13), "L254");
  EXPECT_EQ(t.ed().text.at(254, 1), 'L');
  t.type("\x05");
  EXPECT_EQ(t.row(13), "");
  EXPECT_EQ(t.row(12), "L253");
  // Now line 254 is blank: ^L on 253 moves it down.
  t.type(up + "\x0c");
  EXPECT_EQ(t.row(12), "");
  EXPECT_EQ(t.row(13), "L253");
  // ^E in the middle pulls the lines below up; the cursor stays.
  t.type("\x1bT\x05");
  EXPECT_EQ(t.row(1), "L002");
  EXPECT_EQ(t.position(), position_text(1, 1));
  // ^Z erases everything without a question.
  t.type("\x1a");
  EXPECT_EQ(t.row(1), "");
  // Erasing single lines does not lower the last line, but erasing everything sets it back to 1.
  EXPECT_EQ(t.ed().text.last_line(), 1);
}

// Columns count from 1, so {6, "^E"} fills string positions 5 and 6. Each part replaces as many
// blanks as it has characters, which keeps later columns in place. Trailing blanks are cut because
// the screen's rows are compared without them; an all-blank row gives npos + 1 = 0 and so an empty
// string.
std::string at_columns(std::initializer_list<std::pair<int, const char*>> parts) {
  std::string s(80, ' ');
  for (const auto& [column, text] : parts) s.replace(column - 1, std::strlen(text), text);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Element r is screen row 14 + r. The texts are compared letter for letter with the editor's, so
// their spelling has to follow what it shows.
const std::string help_rows[10] = {
    at_columns({{32, "QUORLINK EDITOR"}}),
    at_columns({{6, "^E"}, {10, "Erase a line"}, {44, "Arrow keys"}, {56, "Move cursor"}}),
    at_columns({{6, "^L"}, {10, "Insert a line"}, {44, "INS"}, {56, "Toggle insert/overwrite"}}),
    at_columns({{6, "^T"}, {10, "Transmit all text"}, {44, "DEL"}, {56, "Delete a charactor"}}),
    at_columns({{6, "^R"}, {10, "Read a file"}, {44, "Pg Up"}, {56, "Up a page"}}),
    at_columns({{6, "^W"}, {10, "Write a file"}, {44, "Pg Dn"}, {56, "Down a page"}}),
    at_columns({{6, "^U"}, {10, "UP a page"}, {44, "Home"}, {56, "Go to Top"}}),
    at_columns({{6, "^D"}, {10, "DOWN a page"}, {44, "End"}, {56, "Go to End"}}),
    at_columns({{6, "^P"}, {10, "Print all text"}, {44, "^Z"}, {56, "Erase all text"}}),
    at_columns({{6, "^Q"}, {10, "Quit"}}),
};

TEST(EditorScreen, HelpBlockAndStatusRow) {
  InEditor t;
  for (int r = 0; r < 10; ++r) {
    EXPECT_EQ(t.row(14 + r), help_rows[r]) << r;
    // Blank cells count too: the block is reversed across its full width, not just under its
    // words. Row 13 + r is the same row as 14 + r above, counted from 0.
    for (int c = 0; c < 80; ++c) ASSERT_TRUE(t.screen().reverse_at(13 + r, c)) << r << " " << c;
  }
  EXPECT_FALSE(t.screen().reverse_at(0, 0));
  EXPECT_FALSE(t.screen().reverse_at(24, 0));
  EXPECT_EQ(t.row(25), "Line   1 Column   1" + std::string(49, ' ') + "INSERT OFF");
  t.type(repeat(right, 11) + insert);
  // One character shorter than INSERT OFF, so the match also shows that the old final F was wiped.
  EXPECT_EQ(t.row(25), "Line   1 Column  12" + std::string(49, ' ') + "INSERT ON");
  // The row-25 texts come after the console's status-line sequence.
  EXPECT_NE(t.copy.console.output.find("\x1bx1\x1bY\x38\x20Line"), std::string::npos);
  EXPECT_NE(t.copy.console.output.find("\x1bq\x1b("), std::string::npos);
}

TEST(EditorScreen, ControlBytesOfAFileShowAsPlaceholdersAndTheWindowStays) {
  test::OneCopy t;
  // Split after \x07 because the 'c' would otherwise be read as part of the escape. A control byte
  // shows as the character 0x40 above it (tab as I, BEL as G, ESC as [), 0x7f as ? and 0xe9 as #,
  // each in reverse so it can be told from a real letter.
  const std::string line1 =
      "a\tb\x07"
      "c\x1bzd\xe9\x7f";
  t.dir.write("CTL.TXT", line1 + "\r\nsecond\r\n\x1a");
  t.start();
  t.type("w ctl.txt\r");
  EXPECT_EQ(t.screen().row(0), "aIbGc[zd#?");
  for (int c = 0; c < 10; ++c) {
    const bool placeholder = c == 1 || c == 3 || c == 5 || c == 8 || c == 9;
    EXPECT_EQ(t.screen().reverse_at(0, c), placeholder) << c;
  }
  EXPECT_EQ(t.screen().row(1), "second");
  EXPECT_EQ(t.screen().row(13), help_rows[0]);
  // The file's 0x07 would have rung here had it gone to the console as it is.
  EXPECT_EQ(t.screen().bells(), 0);
  // The bytes are kept: written back as they came.
  t.type("\x17same.txt\r");
  const std::string written = t.dir.read("SAME.TXT");
  // The text is 10 + 11 = 21 bytes up to and including ^Z; the file is filled up to 128, and the
  // filling is not compared.
  ASSERT_EQ(written.size(), 128u);
  EXPECT_EQ(written.substr(0, line1.size() + 11), line1 + "\r\nsecond\r\n\x1a");
}

TEST(EditorScreen, ModelOneWritesItsVideoBuffer) {
  struct Case {
    bool monochrome;
    std::uint8_t text;
    std::uint8_t help;
    std::uint8_t sent;  // the attribute a transmitted character is left with
  };
  for (const Case c : {Case{false, 0x1F, 0x78, 0x4F}, Case{true, 0x0F, 0x70, 0x0F}}) {
    SCOPED_TRACE(c.monochrome);
    // InEditor would type the command in its constructor, too early: the model and the display
    // type have to be set before the editor is entered.
    test::OneCopy t;
    t.start();
    t.copy.program.serial.machine_model = 1;
    t.copy.program.editor.monochrome_display = c.monochrome;
    const std::size_t before = t.copy.console.output.size();
    t.type("w\r");
    const auto& v = t.copy.program.editor.video;
    const std::string entry = t.copy.console.output.substr(before);
    EXPECT_NE(entry.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(entry.find("\x1bz"), std::string::npos);
    for (int r = 0; r < 10; ++r) {
      std::string want = help_rows[r];
      // The buffer's rows come back with all 80 cells, unlike the screen's rows, so the expected
      // text is padded.
      want.resize(80, ' ');
      EXPECT_EQ(v.row_text(14 + r), want) << r;
      EXPECT_EQ(v.at(14 + r, 1).attribute, c.help);
    }
    t.type("hi" + insert);
    EXPECT_EQ(v.row_text(1).substr(0, 3), "hi ");
    EXPECT_EQ(v.at(1, 1).attribute, c.text);
    // The window's last cell has never been typed in, so blank cells must get the text attribute
    // as well.
    EXPECT_EQ(v.at(13, 80).attribute, c.text);
    EXPECT_EQ(v.row_text(25).substr(0, 20), "Line   1 Column   3 ");
    // Offset 69 is column 70; on model 3 the same words follow 19 + 49 = 68 characters and begin
    // at column 69.
    EXPECT_EQ(v.row_text(25).substr(69, 10), "INSERT ON ");
    EXPECT_EQ(v.at(25, 1).attribute, 0x07);
    t.type("\x14");
    EXPECT_EQ(t.peer.receive_all(), "hi\r\n");
    // The message is on the console's row 25; the window's characters stay as sent.
    EXPECT_NE(t.screen().find_row("TRANSMISSION COMPLETED"), -1);
    // The colour case is the one that can tell here, 0x1F against 0x4F; in monochrome both
    // attributes are 0x0F.
    EXPECT_EQ(v.at(1, 1).attribute, c.text);  // the window was shown again from the top
  }
}

TEST(EditorEntry, LeavingKeepsTheTextAndEntryStartsAtTheTop) {
  InEditor t;
  t.type("one\rtwo" + insert + "\x11");
  EXPECT_NE(t.screen().find_row("A=>"), -1);
  EXPECT_EQ(t.screen().find_row("QUORLINK EDITOR"), -1);
  t.type("w\r");
  EXPECT_EQ(t.row(1), "one");
  EXPECT_EQ(t.row(2), "two");
  EXPECT_EQ(t.position(), position_text(1, 1));
  EXPECT_NE(t.row(25).find("INSERT ON"), std::string::npos);
  EXPECT_EQ(t.row(14), help_rows[0]);
}

TEST(EditorEntry, FromTerminalModeBackToItsEntry) {
  InEditor t(3, "t\r");
  t.type("\x16p");
  ASSERT_TRUE(t.copy.program.terminal.printer_echo);
  t.type("\x16w");
  EXPECT_EQ(t.row(14), help_rows[0]);
  // Ctrl-C is the break key in the editor, though terminal mode gives it to the host.
  EXPECT_TRUE(t.copy.console.ctrl_c_breaks());
  t.type("typed\x11");
  EXPECT_NE(t.screen().find_row("QUORLINK terminal mode functions:"), -1);
  // Printer echo was switched on before the editor was entered; finding it off shows that terminal
  // mode was started anew, not merely continued.
  EXPECT_FALSE(t.copy.program.terminal.printer_echo);
  EXPECT_FALSE(t.copy.console.ctrl_c_breaks());
  EXPECT_TRUE(t.copy.program.terminal.terminal_mode_active);
  // Keys go to the host again.
  t.peer.receive_all();
  t.type("k");
  // What arrived earlier was discarded just before, so this answer can come from the one key
  // alone.
  EXPECT_EQ(t.peer.receive_all(), "k");
}

TEST(EditorEntry, BreakLeavesAScreenWithoutTheEditorForThePrompt) {
  for (const char* command : {"w\r", "t\r\x16w"}) {
    SCOPED_TRACE(command);
    InEditor t(3, command);
    t.type("typed words");
    ASSERT_NE(t.screen().find_row("QUORLINK EDITOR"), -1);
    t.copy.console.press_break();
    // No virtual time passes: the break has to take effect without waiting for the clock.
    t.world.run_for(0);
    for (const char* editor_text : {"QUORLINK EDITOR", "typed words", "Column", "INSERT"})
      EXPECT_EQ(t.screen().find_row(editor_text), -1) << editor_text;
    // cursor_row counts from 0 and row from 1, hence the + 1.
    EXPECT_EQ(t.row(t.screen().cursor_row() + 1), "A=>");
    EXPECT_FALSE(t.screen().reverse());
  }
}

TEST(EditorEntry, BreakAndTheKeyboardsEndLeaveTheEditor) {
  {
    InEditor t;
    t.copy.console.press_break();
    t.world.run_for(0);
    EXPECT_NE(t.screen().find_row("A=>"), -1);
    t.type("w\r");
    EXPECT_EQ(t.row(14), help_rows[0]);
  }
  {
    InEditor t;
    t.type("kept");
    t.copy.console.end_input();
    // One second of the world's virtual time, in microseconds.
    t.world.run_for(1'000'000);
    // Not left waiting for a key that cannot come.
    EXPECT_EQ(t.screen().find_row("QUORLINK EDITOR"), -1);
    EXPECT_EQ(t.ed().text.at(1, 1), 'k');
  }
}

}  // namespace

TEST(EditorKeys, TheUsersTerminalKeysThroughTheKeyDecoder) {
  struct Case {
    const char* what;
    std::string bytes;  // as today's terminals send them
    std::string row1;
    int line;  // of the cursor: the window moves under it
    int column;
  };
  const Case cases[] = {
      {"page down", "\x1b[6~", "L013", 13, 1},
      {"page up", "\x1b[6~\x1b[6~\x1b[5~", "L013", 13, 1},
      {"end", "\x1b[F", "L242", 242, 1},
      {"end, the other form", "\x1b[4~", "L242", 242, 1},
      {"home", "\x1b[6~\x1b[B\x1b[C\x1b[H", "L001", 1, 1},
      {"down and right", "\x1b[B\x1b[C", "L001", 2, 2},
      {"application-mode arrows", "\x1bOB\x1bOC\x1bOC\x1bOD\x1bOA", "L001", 1, 2},
      {"delete", "\x1b[3~", "001", 1, 1},
      {"the backspace key's DEL", "\x1b[C\x1b[C\x7f", "L01", 1, 2},
      {"insert", "\x1b[2~Z", "ZL001", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InEditor t;
    t.number_lines(1, 254);
    t.copy.console.type_terminal(c.bytes);
    t.world.run_for(100'000);
    EXPECT_EQ(t.row(1), c.row1);
    EXPECT_EQ(t.position(), position_text(c.line, c.column));
  }
}
