// The Viewdata page: its model (the 2880-byte record of a page file), the attributes of a
// cell, what the decoder asks of the screen, and the decoder itself, which turns received
// characters into model changes and draw calls without any I/O.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

namespace viewdata {

inline constexpr int page_rows = 24;
inline constexpr int page_columns = 40;
inline constexpr std::size_t page_cells = 960;

// Three arrays of 24 rows by 40 columns, row 1 column 1 first; byte for byte the record of a
// page file.
struct ViewdataPage {
  std::array<std::uint8_t, page_cells> cell_chars;  // 7-bit characters; spaces when clear
  std::array<std::uint8_t, page_cells> cell_codes;  // the code after ESC placed in the cell, 0 none
  std::array<std::uint8_t, page_cells> cell_flash;  // 1: written while flashing
  ViewdataPage() { clear(); }
  void clear() {
    cell_chars.fill(' ');
    cell_codes.fill(0);
    cell_flash.fill(0);
  }
};
static_assert(sizeof(ViewdataPage) == 3 * page_cells, "a page file record is 2880 bytes");

// Rows and columns count from 1.
constexpr std::size_t cell_index(int row, int column) {
  return static_cast<std::size_t>(page_columns * (row - 1) + (column - 1));
}

// The real Viewdata colours, numbered as the low three bits of their codes.
enum class Colour : std::uint8_t { black, red, green, yellow, blue, magenta, cyan, white };

// The attributes in effect at one cell, recomputed from the row's codes.
struct CellAttributes {
  std::uint8_t colour = 3;  // the screen driver's colour number (merges colours in pairs)
  bool graphics = false;
  bool separated = false;
  bool flashing = false;
  bool conceal = false;
  bool double_height = false;
  bool hold = false;
  bool new_background = false;
  // The colours proper, for terminals that show colour and for pictures: each row starts
  // white on black; a new background takes the foreground in force, a black background
  // black.
  Colour foreground = Colour::white;
  Colour background = Colour::black;
};

enum class CellKind : std::uint8_t { alphanumeric, mosaic };

class PageDecoder;

// What the decoder asks of the screen driver.
class PageScreen {
 public:
  virtual ~PageScreen() = default;
  // Character x (7 bits) in the cell, drawn as kind with the attributes; for double height
  // also the lower half in the cell below (never below row 24).
  virtual void draw_cell(int row, int column, std::uint8_t x, CellKind kind,
                         const CellAttributes& attributes) = 0;
  // DC1 and DC4.
  virtual void show_cursor_state(bool visible) = 0;
  // The page area is blanked (a clear page).
  virtual void clear_screen_area() = 0;
  // The new-background and black-background codes met by a scan at a cell; in_redraw tells a
  // scan of redraw mode. Only the PC screen paints backgrounds: the others leave these empty.
  virtual void paint_background(const PageDecoder& /*page*/, int /*row*/, int /*column*/,
                                const CellAttributes& /*attributes*/) {}
  virtual void clear_background(const PageDecoder& /*page*/, int /*row*/, int /*column*/,
                                const CellAttributes& /*attributes*/, bool /*in_redraw*/) {}
  // Double height met while a new background is in effect: the background goes on below.
  virtual void extend_background_below(const PageDecoder& /*page*/, int /*row*/) {}
  // The background memory is emptied (a clear page, a page redraw).
  virtual void forget_backgrounds() {}
};

// The decoder of the received stream into the page, and the redraws of the page.
class PageDecoder {
 public:
  explicit PageDecoder(PageScreen& screen) : screen_(screen) {}

  enum class Event : std::uint8_t { none, enq };
  // One character as received (bit 7 not yet cleared): a NUL outside an escape is dropped;
  // an ESC leaves the decoder waiting for its code (escape_pending).
  Event feed(std::uint8_t received);
  bool escape_pending() const { return escape_pending_; }
  // The wait for an ESC's code ran out: the ESC is dropped and nothing changes.
  void drop_escape() { escape_pending_ = false; }

  // clear_viewdata_page: the model cleared, lower rows and backgrounds forgotten, the page
  // area blanked, the active position at row 1 column 1.
  void clear_page();
  // The page drawn again from the model (after a page is read, or a layout change).
  void redraw_page();
  void redraw_row(int row, int column);
  // The attributes at the cell, with the scan's side effects (lower-row marks, backgrounds).
  CellAttributes scan_attributes(int row, int column);
  // The flashing cells drawn again, as spaces while hidden (flash-redraw mode: nothing stored).
  void redraw_flashing(bool hidden);
  // Shows the cell at the position again from the model (the block cursor's removal).
  void redraw_cell(int row, int column);

  bool is_lower_row(int row) const { return row >= 1 && row <= 25 && lower_rows_[row]; }

  ViewdataPage page;
  int cursor_row = 1;
  int cursor_col = 1;
  std::uint8_t held_char = ' ';
  bool cursor_visible = true;

 private:
  // One cell shown with the attributes its row gives it and, outside the drawing modes,
  // stored; code_cell keeps the code under a control-code cell.
  void show_char(int row, int column, std::uint8_t x, bool code_cell);
  // The code after an ESC placed at the active position.
  void place_code(std::uint8_t code);
  // The active position one cell on, as HT moves it.
  void advance();
  void mark_lower_row(int row);

  PageScreen& screen_;
  std::bitset<26> lower_rows_;
  bool escape_pending_ = false;
  // Transient drawing modes: a cell shown again, and a flashing cell shown again.
  bool redraw_mode_ = false;
  bool flash_redraw_mode_ = false;
};

}  // namespace viewdata
