// Fuzz target: arbitrary file bytes read into the editor's text. Written and read again, the
// text must come back the same, with nothing wrapped or left out, and every character of it
// must reach the console as one printable cell.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "editor/screen.h"
#include "editor/text_buffer.h"

namespace {

bool printable(char c) {
  return c >= 0x20 && c < 0x7F;
}

// One cell: a printable character, or one between reverse video on and off.
bool one_cell(const std::string& shown) {
  if (shown.size() == 1) return printable(shown[0]);
  return shown.size() == 5 && shown.compare(0, 2, "\x1bp") == 0 && printable(shown[2]) &&
         shown.compare(3, 2, "\x1bq") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  editor::TextBuffer first;
  editor::decode_text(std::string_view(reinterpret_cast<const char*>(data), size), first);
  editor::TextBuffer second;
  const auto again = editor::decode_text(editor::encode_text(first), second);
  if (again.wrapped_lines != 0 || again.lines_not_read != 0) std::abort();
  for (int line = 1; line <= editor::text_lines; ++line) {
    for (int column = 1; column <= editor::line_columns; ++column) {
      if (first.at(line, column) != second.at(line, column)) std::abort();
      if (!one_cell(editor::console_form(first.at(line, column)))) std::abort();
    }
  }
  return 0;
}
