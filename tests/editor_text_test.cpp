// The editor's text without a screen: the file format both ways, long lines and files longer
// than the text, the line operations at the text's end, and the row-24 notice.
#include <gtest/gtest.h>

#include "editor/text_buffer.h"

namespace {

using editor::TextBuffer;

void put(TextBuffer& t, int line, int column, const std::string& s) {
  for (const char c : s) t.store(line, column++, static_cast<std::uint8_t>(c));
}

std::string line_of(const TextBuffer& t, int line) {
  std::string s;
  for (int c = 1; c <= 80; ++c) s += static_cast<char>(t.at(line, c));
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::string line_ends(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "\r\n";
  return s;
}

TEST(EditorFileFormat, WrittenBytes) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> lines;  // line, text from column 1
    std::string bytes;
  };
  const Case cases[] = {
      {"abc, blank, x", {{1, "abc"}, {3, "x"}}, "abc\r\n\r\nx\r\n\x1a"},
      {"empty text", {}, "\r\n\x1a"},
      {"leading blanks kept, trailing dropped", {{1, "  in  "}}, "  in\r\n\x1a"},
      {"column 80 is written",
       {{1, std::string(79, ' ') + "z"}},
       std::string(79, ' ') + "z\r\n\x1a"},
      {"line 254 is written", {{254, "end"}}, line_ends(253) + "end\r\n\x1a"},
      {"control bytes unchanged", {{1, "\t\x07\x1bz\xe9"}}, "\t\x07\x1bz\xe9\r\n\x1a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextBuffer t;
    for (const auto& [line, text] : c.lines) put(t, line, 1, text);
    EXPECT_EQ(editor::encode_text(t), c.bytes);
  }
}

TEST(EditorFileFormat, ReadBack) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;  // lines 1.. as they read, the rest blank
    int last_line;
  };
  const Case cases[] = {
      {"abc\r\n\r\nx\r\n\x1a", {"abc", "", "x"}, 4},
      {"abc\r\rx\r", {"abc", "", "x"}, 4},  // carriage returns alone
      {"ab\r\ncd", {"ab", "cd"}, 2},        // no ^Z: the length ends it
      {"ab\x1a\r\ncd\r\n", {"ab"}, 1},      // bytes after ^Z are not read
      {"\x1a", {}, 1},
      {"  in\r\n", {"  in"}, 2},
      {"a\tb\x07\x1bz\xe9\x7f\r\n", {"a\tb\x07\x1bz\xe9\x7f"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    TextBuffer t;
    put(t, 9, 1, "old");
    t.erase_all();
    const auto report = editor::decode_text(c.bytes, t);
    EXPECT_EQ(report.wrapped_lines, 0);
    EXPECT_EQ(report.lines_not_read, 0);
    for (std::size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(line_of(t, static_cast<int>(i) + 1), i < c.lines.size() ? c.lines[i] : "") << i;
    }
    EXPECT_EQ(t.last_line(), c.last_line);
  }
}

TEST(EditorFileFormat, LongLinesWrapWithoutOverwritingTheNextLine) {
  TextBuffer t;
  const std::string long_line = std::string(80, 'a') + std::string(80, 'b') + std::string(40, 'c');
  const auto report =
      editor::decode_text(long_line + "\r\nnext\r\n" + std::string(80, 'd') + "\r\nz\r\n", t);
  EXPECT_EQ(line_of(t, 1), std::string(80, 'a'));
  EXPECT_EQ(line_of(t, 2), std::string(80, 'b'));
  EXPECT_EQ(line_of(t, 3), std::string(40, 'c'));
  EXPECT_EQ(line_of(t, 4), "next");
  // Exactly 80 characters fit: no wrap, and the line end gives no empty line.
  EXPECT_EQ(line_of(t, 5), std::string(80, 'd'));
  EXPECT_EQ(line_of(t, 6), "z");
  EXPECT_EQ(report.wrapped_lines, 1);
  EXPECT_EQ(report.lines_not_read, 0);
  EXPECT_EQ(t.last_line(), 7);
  EXPECT_EQ(editor::read_notice(report), "1 long line wrapped");
}

TEST(EditorFileFormat, AFileLongerThanTheTextSaysHowManyLinesWereLeftOut) {
  std::string file;
  for (int i = 1; i <= 300; ++i) file += "line " + std::to_string(i) + "\r\n";
  TextBuffer t;
  auto report = editor::decode_text(file, t);
  EXPECT_EQ(line_of(t, 254), "line 254");
  EXPECT_EQ(t.last_line(), 254);
  EXPECT_EQ(report.lines_not_read, 46);
  EXPECT_EQ(editor::read_notice(report), "46 lines did not fit: not read");

  // Blank lines among those left out count, blank lines after them do not; a line cut by the
  // wrap at the end counts as left out.
  std::string wrapped;
  for (int i = 1; i <= 253; ++i) wrapped += "x\r\n";
  wrapped += std::string(100, 'w') + "\r\n\r\nlast\r\n\r\n\r\n";
  TextBuffer u;
  report = editor::decode_text(wrapped, u);
  EXPECT_EQ(line_of(u, 254), std::string(80, 'w'));
  EXPECT_EQ(report.wrapped_lines, 1);
  EXPECT_EQ(report.lines_not_read, 3);
  const std::string notice = editor::read_notice(report);
  EXPECT_EQ(notice, "1 long line wrapped; 3 lines did not fit: not read");

  // The longest notice still fits the 57 columns the prompt row's wipe clears.
  editor::ReadReport most{254, editor::most_lines_counted};
  EXPECT_LE(editor::read_notice(most).size(), 57u);
  EXPECT_EQ(editor::read_notice(editor::ReadReport{}), "");
}

TEST(EditorText, LineOperationsAtTheEnd) {
  TextBuffer t;
  put(t, 253, 1, "above");
  put(t, 254, 1, "bottom");
  // Nothing is pushed off the end: with text on line 254 no line is inserted.
  EXPECT_FALSE(t.insert_line(1));
  EXPECT_EQ(line_of(t, 254), "bottom");
  EXPECT_EQ(line_of(t, 253), "above");
  t.erase_line(254);
  EXPECT_EQ(line_of(t, 254), "");
  EXPECT_TRUE(t.insert_line(253));
  EXPECT_EQ(line_of(t, 253), "");
  EXPECT_EQ(line_of(t, 254), "above");
  t.erase_line(1);
  EXPECT_EQ(line_of(t, 253), "above");
  EXPECT_EQ(line_of(t, 254), "");
  // Deleting does not lower the highest line holding text.
  EXPECT_EQ(t.last_line(), 254);
}

TEST(EditorText, TypingInInsertAndOverwriteMode) {
  const std::string full = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += static_cast<char>('0' + i % 10);
    return s;
  }();
  struct Case {
    int column;
    bool insert;
    std::string line;
  };
  const Case cases[] = {
      {1, true, std::string("Z").append(full, 0, 79)},  // the 80th character is lost
      {80, true, full.substr(0, 79) + "Z"},             // at column 80 nothing moves
      {40, false, full.substr(0, 39) + "Z" + full.substr(40)},
  };
  for (const auto& c : cases) {
    TextBuffer t;
    put(t, 2, 1, full);
    t.type(2, c.column, 'Z', c.insert);
    EXPECT_EQ(line_of(t, 2), c.line) << c.column << c.insert;
  }
  TextBuffer t;
  put(t, 1, 1, full);
  t.delete_at(1, 80);
  EXPECT_EQ(line_of(t, 1), full.substr(0, 79));
  t.delete_at(1, 1);
  EXPECT_EQ(line_of(t, 1), full.substr(1, 78));
}

}  // namespace
