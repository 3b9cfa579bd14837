// Printing the Viewdata page: each row as text, mosaic cells as "=", the lower row of a
// double-height row as an empty line.
#include "core/program.h"
#include "viewdata/page_files.h"
#include "viewdata/screen.h"

namespace viewdata {

namespace {

constexpr PanelMessage printing_message{"Printing page ...", 22};

void print_line_end(platform::Printer& printer) {
  printer.print_char(0x0A);
  printer.print_char(0x0D);
}

// What a cell prints as: the printer knows nothing of mosaics or control characters.
std::uint8_t printed_char(std::uint8_t stored, const CellAttributes& attributes) {
  if (attributes.graphics) return '=';
  const auto ch = static_cast<std::uint8_t>(stored & 0x7F);
  return ch < 0x20 ? ' ' : ch;
}

}  // namespace

void print_page(core::Program& p, PageDecoder& page, ViewdataScreen& screen) {
  ActivePositionKept kept(page);
  show_message(p, screen, MessagePlace::print, printing_message);
  auto& printer = p.plat.printer;
  print_line_end(printer);
  for (int row = 1; row <= page_rows; ++row) {
    for (int column = 1; column <= page_columns; ++column) {
      // The scan of a row marks the row below it when it meets double height.
      const CellAttributes attributes = page.scan_attributes(row, column);
      if (page.is_lower_row(row)) break;
      printer.print_char(printed_char(page.page.cell_chars[cell_index(row, column)], attributes));
    }
    print_line_end(printer);
  }
  printer.flush();
  show_message(p, screen, MessagePlace::print, ok_message);
}

}  // namespace viewdata
