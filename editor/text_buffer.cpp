// The editor's text operations and its file format, without I/O.
#include "editor/text_buffer.h"

#include <algorithm>

namespace editor {

namespace {

// Keeps the text as one flat array of lines, so that editing a line or moving the lines below it
// is a copy within that array. encode_text turns the text into file bytes, and TextReader takes
// such bytes back one at a time, carrying its line, column and overflow state between calls to
// feed. last_line_ is raised by storing text and by line ends read, but deleting or erasing a line
// does not lower it.
constexpr std::uint8_t carriage_return = 0x0D;
constexpr std::uint8_t line_feed = 0x0A;

}  // namespace

std::uint8_t TextBuffer::at(int line, int column) const {
  if (line < 1 || line > text_lines) return blank;
  return chars_[index(line, column)];
}

void TextBuffer::store(int line, int column, std::uint8_t ch) {
  chars_[index(line, column)] = ch;
  if (ch != blank && line > last_line_) last_line_ = line;
}

void TextBuffer::type(int line, int column, std::uint8_t ch, bool insert) {
  if (insert && column < line_columns) {
    // Copied from the right end because the ranges overlap. At column 78, 79 moves to 80 and 78 to
    // 79 before the new character is stored.
    auto* start = &chars_[index(line, column)];
    std::copy_backward(start, &chars_[index(line, line_columns)],
                       &chars_[index(line, line_columns)] + 1);
  }
  store(line, column, ch);
}

void TextBuffer::delete_at(int line, int column) {
  auto* start = &chars_[index(line, column)];
  auto* end = &chars_[index(line, line_columns)];
  // At column 80 the range is empty and only the blank below is written.
  std::copy(start + 1, end + 1, start);
  *end = blank;
}

void TextBuffer::erase_line(int line) {
  std::copy(chars_.begin() + static_cast<std::ptrdiff_t>(index(line + 1, 1)), chars_.end(),
            chars_.begin() + static_cast<std::ptrdiff_t>(index(line, 1)));
  std::fill(chars_.begin() + static_cast<std::ptrdiff_t>(index(text_lines, 1)), chars_.end(),
            blank);
}

bool TextBuffer::insert_line(int line) {
  if (!line_rest_blank(text_lines, 1)) return false;
  const auto from = chars_.begin() + static_cast<std::ptrdiff_t>(index(line, 1));
  std::copy_backward(from, chars_.end() - line_columns, chars_.end());
  std::fill(from, from + line_columns, blank);
  return true;
}

void TextBuffer::erase_all() {
  chars_.fill(blank);
  last_line_ = 1;
}

bool TextBuffer::line_rest_blank(int line, int column) const {
  const auto from = chars_.begin() + static_cast<std::ptrdiff_t>(index(line, column));
  const auto to = chars_.begin() + static_cast<std::ptrdiff_t>(index(line, line_columns)) + 1;
  return std::all_of(from, to, [](std::uint8_t c) { return c == blank; });
}

bool TextBuffer::text_rest_blank(int line, int column) const {
  if (line > text_lines) return true;
  const auto from = chars_.begin() + static_cast<std::ptrdiff_t>(index(line, column));
  return std::all_of(from, chars_.end(), [](std::uint8_t c) { return c == blank; });
}

std::string encode_text(const TextBuffer& text) {
  std::string out;
  // Blank lines before later text are written as bare line ends. An empty text still gives one
  // line end and ^Z, three bytes.
  for (int line = 1; line <= text_lines; ++line) {
    int last = line_columns;
    while (last >= 1 && text.at(line, last) == blank) --last;
    for (int column = 1; column <= last; ++column) out += static_cast<char>(text.at(line, column));
    out += "\r\n";
    if (text.text_rest_blank(line + 1, 1)) break;
  }
  out += static_cast<char>(ctrl_z);
  return out;
}

bool TextReader::feed(std::uint8_t byte) {
  if (byte == ctrl_z) return false;
  // Tested after ^Z, so the end mark still stops a read that has run out of lines.
  if (full_) {
    count_left_out(byte);
    return report_.lines_not_read < most_lines_counted;
  }
  if (byte == line_feed) return true;
  if (byte == carriage_return) {
    line_wrapped_ = false;
    ++line_;
    column_ = 1;
    // store raises the last line only for non-blank characters, so line ends do it here for blank
    // lines. The limit is needed because line_ reaches 255 after the 254th line end.
    text_.set_last_line(std::max(text_.last_line(), std::min(line_, text_lines)));
    if (line_ > text_lines) full_ = true;
    return true;
  }
  // Column 81 means a full line, not yet a long one: exactly 80 characters and a carriage return
  // wrap nothing. A line of 200 characters takes three lines but is counted once.
  if (column_ > line_columns) {
    // A long line goes on at the start of the next line rather than over it.
    if (!line_wrapped_) ++report_.wrapped_lines;
    line_wrapped_ = true;
    ++line_;
    column_ = 1;
    if (line_ > text_lines) {
      full_ = true;
      // This byte has no place in the text and starts the count, so the rest of a long line counts
      // as one line left out.
      count_left_out(byte);
      return true;
    }
  }
  text_.store(line_, column_++, byte);
  return true;
}

void TextReader::count_left_out(std::uint8_t byte) {
  if (byte == line_feed) return;
  if (byte == carriage_return) {
    ++ends_since_text_;
    return;
  }
  // Blank lines between left-out lines count; those after the last do not.
  if (report_.lines_not_read == 0) {
    // With a, two line ends, b and a line end left out, a gives 1, b adds 2 for a total of 3, and
    // the final line end adds nothing.
    report_.lines_not_read = 1;
  } else {
    report_.lines_not_read += ends_since_text_;
  }
  ends_since_text_ = 0;
}

// The text must be erased beforehand: the reader overwrites only the positions it reaches, and
// older characters elsewhere would remain.
ReadReport decode_text(std::string_view bytes, TextBuffer& text) {
  TextReader reader(text);
  for (const char c : bytes) {
    if (!reader.feed(static_cast<std::uint8_t>(c))) break;
  }
  return reader.report();
}

std::string read_notice(const ReadReport& report) {
  std::string notice;
  if (report.wrapped_lines > 0) {
    notice = std::to_string(report.wrapped_lines) +
             (report.wrapped_lines == 1 ? " long line wrapped" : " long lines wrapped");
  }
  if (report.lines_not_read > 0) {
    if (!notice.empty()) notice += "; ";
    notice += std::to_string(report.lines_not_read) + (report.lines_not_read == 1
                                                           ? " line did not fit: not read"
                                                           : " lines did not fit: not read");
  }
  return notice;
}

}  // namespace editor
