// The editor's text without any I/O: 254 lines of 80 characters, the editing operations on
// it, and the text file format both ways (pure functions over bytes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace editor {

inline constexpr int text_lines = 254;
inline constexpr int line_columns = 80;
inline constexpr std::uint8_t blank = 0x20;
inline constexpr std::uint8_t ctrl_z = 0x1A;

class TextBuffer {
 public:
  TextBuffer() { chars_.fill(blank); }

  // Lines 1..254, columns 1..80; a line past 254 reads as blanks.
  std::uint8_t at(int line, int column) const;
  // The cursor's character becomes ch; a non-blank one on a line past last_line raises it.
  void store(int line, int column, std::uint8_t ch);
  // A typed character: in insert mode below column 80 the rest of the line moves right first
  // (column 80 is lost).
  void type(int line, int column, std::uint8_t ch, bool insert);
  // Closes the gap: columns after the cursor move left, column 80 becomes blank.
  void delete_at(int line, int column);
  // Every line below moves up; line 254 becomes blank.
  void erase_line(int line);
  // The line and those below move down and the line becomes blank; false, with nothing
  // changed, when line 254 holds text that would be pushed out.
  bool insert_line(int line);
  void erase_all();

  // The line from column to 80 holds only blanks.
  bool line_rest_blank(int line, int column) const;
  // Everything from the position to the end of the text is blank.
  bool text_rest_blank(int line, int column) const;

  int last_line() const { return last_line_; }
  void set_last_line(int line) { last_line_ = line; }

 private:
  static std::size_t index(int line, int column) {
    return static_cast<std::size_t>(line - 1) * line_columns + static_cast<std::size_t>(column - 1);
  }
  std::array<std::uint8_t, static_cast<std::size_t>(text_lines) * line_columns> chars_;
  int last_line_ = 1;
};

// The file form of the text: each line up to its last non-blank character (all 80 columns,
// all 254 lines), carriage return and line feed, and ^Z after the last line holding text.
// Not padded to records.
std::string encode_text(const TextBuffer& text);

// What a read could not keep as it was.
struct ReadReport {
  int wrapped_lines = 0;   // file lines longer than 80 characters, wrapped onto the next lines
  int lines_not_read = 0;  // file lines (from the first that did not fit) that were left out
};
// Counting of the lines left out stops here, so that a huge file is not read to its end.
inline constexpr int most_lines_counted = 99'999;

// Fills an erased text from a file's bytes, fed one at a time: carriage return ends a line,
// line feed is ignored, ^Z or the end of the bytes ends the text; every other byte is kept as
// it is.
class TextReader {
 public:
  explicit TextReader(TextBuffer& text) : text_(text) {}
  // False once the text has ended (^Z, or the lines left out counted far enough).
  bool feed(std::uint8_t byte);
  const ReadReport& report() const { return report_; }

 private:
  void count_left_out(std::uint8_t byte);
  TextBuffer& text_;
  ReadReport report_;
  int line_ = 1;
  int column_ = 1;
  bool line_wrapped_ = false;
  bool full_ = false;
  int ends_since_text_ = 0;  // line ends after the last left-out character
};
// The whole of a file's bytes through a TextReader.
ReadReport decode_text(std::string_view bytes, TextBuffer& text);
// The row-24 notice of a read that wrapped or cut lines (at most 57 columns), "" for a read
// that kept every line as it was.
std::string read_notice(const ReadReport& report);

}  // namespace editor
