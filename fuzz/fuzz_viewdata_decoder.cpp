// Fuzz target: arbitrary host bytes into the Viewdata page decoder, one at a time, with the
// page model and every draw call checked after each. The input's first byte is a marker:
// where it appears again, the byte after it picks an operation instead (the marker itself
// fed, the escape wait running out, a page, flash, row or cell redraw, a clear page), so
// every byte value still reaches the decoder.
#include <cstdint>
#include <cstdlib>

#include "viewdata/page.h"

namespace {

using viewdata::CellAttributes;
using viewdata::CellKind;
using viewdata::page_cells;
using viewdata::page_columns;
using viewdata::page_rows;
using viewdata::PageDecoder;

void check(bool holds) {
  if (!holds) std::abort();
}

bool inside_page(int row, int column) {
  return row >= 1 && row <= page_rows && column >= 1 && column <= page_columns;
}

// Checks every call as it comes: only cells of the page, never a row that is the lower half
// of a double-height row, only 7-bit characters, mosaics only of mosaic codes.
class CheckingScreen : public viewdata::PageScreen {
 public:
  void draw_cell(int row, int column, std::uint8_t x, CellKind kind,
                 const CellAttributes& a) override {
    check(inside_page(row, column));
    check(!decoder->is_lower_row(row));
    check(x >= 0x20 && x < 0x80);
    check(kind == CellKind::alphanumeric || (x & 0x20) != 0);
    check(!a.conceal);
    check(a.new_background || a.background == viewdata::Colour::black);
  }
  void show_cursor_state(bool) override {}
  void clear_screen_area() override {}
  void paint_background(const PageDecoder&, int row, int column, const CellAttributes& a) override {
    check(inside_page(row, column) && a.new_background);
  }
  void clear_background(const PageDecoder&, int row, int column, const CellAttributes& a,
                        bool) override {
    check(inside_page(row, column) && !a.new_background);
  }
  void extend_background_below(const PageDecoder&, int row) override {
    check(row >= 1 && row <= page_rows);
  }

  const PageDecoder* decoder = nullptr;
};

void check_model(const PageDecoder& d) {
  check(d.cursor_row >= 1 && d.cursor_row <= page_rows);
  check(d.cursor_col >= 1 && d.cursor_col <= page_columns);
  check(!d.is_lower_row(1) && !d.is_lower_row(25));
  check(d.held_char == 0x20 || ((d.held_char & 0x20) != 0 && d.held_char < 0x80));
  for (std::size_t i = 0; i < page_cells; ++i) {
    check(d.page.cell_chars[i] >= 0x20 && d.page.cell_chars[i] < 0x80);
    check(d.page.cell_codes[i] < 0x80);
    check(d.page.cell_flash[i] <= 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 2) return 0;
  CheckingScreen screen;
  PageDecoder d(screen);
  screen.decoder = &d;
  const std::uint8_t marker = input[0];
  for (std::size_t i = 1; i < size; ++i) {
    if (input[i] != marker || i + 1 == size) {
      d.feed(input[i]);
    } else {
      const std::uint8_t op = input[++i];
      const int row = (op >> 3) % 26;
      const int column = (op * 7) % 42;
      switch (op & 7) {
        case 0:
          d.feed(marker);
          break;
        case 1:
          d.drop_escape();
          break;
        case 2:
          d.redraw_page();
          break;
        case 3:
          d.redraw_flashing((op & 8) != 0);
          break;
        case 4:
          d.redraw_cell(row, column);
          break;
        case 5:
          d.redraw_row(row, column);
          break;
        case 6:
          d.clear_page();
          break;
        case 7:
          d.scan_attributes(row, column);
          break;
      }
    }
    check_model(d);
  }
  return 0;
}
