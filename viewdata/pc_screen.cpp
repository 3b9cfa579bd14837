// The IBM PC's Viewdata screen: cells, backgrounds, the block cursor and the layouts on the
// in-memory graphics and text screens, through the few video services the PC offers.
#include "viewdata/pc_screen.h"

namespace viewdata {

namespace {

constexpr int status_row = 25;
constexpr std::uint8_t full_block = 0xFF;
constexpr std::uint8_t background_colour_number = 2;
constexpr std::uint8_t exclusive_or = 0x80;

}  // namespace

// Blanks only the screen being entered; the other keeps its contents. The block counts as gone, so
// update_cursor draws it afresh in graphics mode.
void PcScreen::set_video_mode(VideoMode mode) {
  mode_ = mode;
  if (mode == VideoMode::graphics) {
    for (auto& row : pixels_) row.fill(0);
  } else {
    for (auto& row : text_) row.fill(TextCell{});
  }
  block_shown_ = false;
  set_cursor(0, 0);
}

// Leaves the cursor where it is, so callers move it themselves. A cursor off the screen makes the
// call do nothing.
void PcScreen::write_char(std::uint8_t code, std::uint8_t colour) {
  if (mode_ == VideoMode::text) {
    if (cursor_row_ < screen_rows && cursor_column_ < text_columns)
      text_[cursor_row_][cursor_column_] = {code, colour};
    return;
  }
  if (cursor_row_ >= screen_rows || cursor_column_ >= graphics_columns) return;
  draw_glyph(cursor_row_, cursor_column_, code < 0x80 ? machine_glyph(code) : (*vector_1f_)[code],
             colour);
}

// Cells count from 0, and a glyph row's top bit is leftmost: cell column 3 covers x 24 to 31. A
// plain write replaces the whole cell; with exclusive-or, clear bits leave pixels alone and a
// second identical write undoes the first.
void PcScreen::draw_glyph(int cell_row, int cell_column, const Glyph& glyph, std::uint8_t colour) {
  const auto value = static_cast<std::uint8_t>(colour & 3);
  for (int r = 0; r < 8; ++r) {
    auto& line = pixels_[cell_row * 8 + r];
    for (int b = 0; b < 8; ++b) {
      const bool set = glyph[r] & (0x80 >> b);
      auto& px = line[cell_column * 8 + b];
      if (colour & exclusive_or) {
        if (set) px ^= value;
      } else {
        px = set ? value : 0;
      }
    }
  }
}

void PcScreen::write_text(std::string_view text) {
  const int columns = mode_ == VideoMode::graphics ? graphics_columns : text_columns;
  for (char c : text) {
    const auto ch = static_cast<std::uint8_t>(c);
    if (ch == '\r') {
      cursor_column_ = 0;
    } else if (ch == '\n') {
      if (cursor_row_ < screen_rows - 1) ++cursor_row_;
    } else if (ch == '\b') {
      if (cursor_column_ > 0) --cursor_column_;
    } else if (ch >= 0x20) {
      // The console's output keeps a text cell's attribute; on graphics it draws colour 3.
      if (mode_ == VideoMode::graphics) {
        write_char(ch, 3);
      } else if (cursor_row_ < screen_rows && cursor_column_ < text_columns) {
        text_[cursor_row_][cursor_column_].ch = ch;
      }
      // After the last column the cursor wraps to the next row, but on the bottom row it returns
      // to the start of that row, since nothing scrolls.
      if (++cursor_column_ >= columns) {
        cursor_column_ = 0;
        if (cursor_row_ < screen_rows - 1) ++cursor_row_;
      }
    }
  }
}

// Only the low two bits count. Values 1 to 3 index the palette from 0, so value 3 in palette 0
// gives brown.
std::uint8_t PcScreen::shown_colour(std::uint8_t value) const {
  static constexpr std::uint8_t palettes[2][3] = {
      {pc_colour::green, pc_colour::red, pc_colour::brown},
      {pc_colour::cyan, pc_colour::magenta, pc_colour::white}};
  value &= 3;
  return value == 0 ? static_cast<std::uint8_t>(background_colour_) : palettes[palette_][value - 1];
}

void PcScreen::draw_layout_parts() {
  place_cursor(1, split_title_column);
  write_text(split_title);
  for (int row = 1; row <= page_rows; ++row) {
    place_cursor(row, split_bar_column);
    write_text("|");
  }
  int row = split_first_help_row;
  for (const char* line : split_help_lines) {
    place_cursor(row++, split_panel_column);
    write_text(line);
  }
}

// With a colour adapter this resets the palette and background colour, which switch_layout keeps.
void PcScreen::prepare_screen() {
  if (colour_adapter_) {
    set_video_mode(VideoMode::graphics);
    vector_1f_ = &mosaic_glyphs;
    background_colour_ = 1;
    palette_ = 0;
    select_palette();
    return;
  }
  set_video_mode(VideoMode::text);  // the console's clear screen
  draw_layout_parts();
}

void PcScreen::place_cursor(int row, int column) {
  set_cursor(row - 1, column - 1);
}

void PcScreen::clear_status_row() {
  if (mode_ != VideoMode::graphics) return;
  for (int column = 1; column <= graphics_columns; ++column) {
    place_cursor(status_row, column);
    write_char(' ', 3);
  }
}

// On graphics the block goes with the pixels, so its flag is cleared for update_cursor to draw it
// again. On text only the page columns are blanked, keeping the bar and side panel.
void PcScreen::clear_screen_area() {
  if (mode_ == VideoMode::graphics) {
    for (auto& row : pixels_) row.fill(0);
    block_shown_ = false;
    clear_status_row();
    return;
  }
  for (int row = 1; row <= page_rows; ++row) {
    place_cursor(row, 1);
    write_text(std::string_view("                                        ", page_columns));
  }
}

// On a new background the cell is filled with value 2 first and the glyph combined by
// exclusive-or, so colour 3 shows as 2 ^ 3 = 1 and colour 1 as 3.
void PcScreen::draw_glyph_at(int row, int column, const GlyphRef& glyph, std::uint8_t colour,
                             bool new_background) {
  place_cursor(row, column);
  if (new_background) {
    write_char(full_block, background_colour_number);
    colour |= exclusive_or;
  }
  if (glyph.table) vector_1f_ = glyph.table;
  write_char(glyph.code, colour);
  // Put back at once, since full_block is read through this same pointer.
  vector_1f_ = &mosaic_glyphs;
}

void PcScreen::draw_graphics_cell(int row, int column, std::uint8_t x, CellKind kind,
                                  const CellAttributes& attributes) {
  const CellGlyphs glyphs = cell_glyphs(x, kind, attributes.separated, attributes.double_height);
  draw_glyph_at(row, column, glyphs.upper, attributes.colour, attributes.new_background);
  if (glyphs.has_lower && row < page_rows)
    draw_glyph_at(row + 1, column, glyphs.lower, attributes.colour, attributes.new_background);
}

// An asterisk stands for what this screen has no glyph for. Codes without bit 0x20 count as
// characters even in a mosaic cell, so 0x41 is handled as a letter. In double height only mosaics
// are repeated in the row below.
void PcScreen::draw_text_cell(int row, int column, std::uint8_t x, CellKind kind,
                              const CellAttributes& attributes) {
  std::uint8_t shown;
  bool lower = false;
  if (x >= 0x80) {
    shown = '*';
  } else if (kind == CellKind::mosaic && (x & 0x20)) {
    // Mosaics have no glyph here; the blank mosaic is a space, except in double height.
    shown = x == 0x20 && !attributes.double_height ? ' ' : '*';
    lower = attributes.double_height;
  } else if (attributes.double_height) {
    shown = x;  // national characters too, in the cell only
  } else {
    shown = national_index(x) >= 0 ? '*' : x;
  }
  place_cursor(row, column);
  write_char(shown, attributes.colour);
  if (lower && row < page_rows) {
    place_cursor(row + 1, column);
    write_char(shown, attributes.colour);
  }
}

void PcScreen::draw_cell(int row, int column, std::uint8_t x, CellKind kind,
                         const CellAttributes& attributes) {
  if (row < 1 || row > page_rows || column < 1 || column > page_columns) return;
  if (mode_ == VideoMode::graphics) {
    draw_graphics_cell(row, column, static_cast<std::uint8_t>(x & 0x7F), kind, attributes);
  } else {
    draw_text_cell(row, column, x, kind, attributes);
  }
}

// True once per cell until forget_backgrounds, marking it in the same call. Only the cell where a
// run starts is entered, not those the run covers.
bool PcScreen::memo_enter(int row, int column) {
  const std::size_t index = cell_index(row, column);
  if (background_memo_[index]) return false;
  background_memo_[index] = true;
  return true;
}

void PcScreen::background_cell(int row, int column, std::uint8_t code) {
  place_cursor(row, column);
  write_char(code, background_colour_number);
}

// Needs row to be above the last page row. The run ends before the column where the row above
// stopped (0 if it did not) or before a 0x5C in this row, whichever comes first.
void PcScreen::paint_row_below(const PageDecoder& page, int row, int from) {
  const int below = row + 1;
  if (!memo_enter(below, from)) return;
  for (int column = from; column <= page_columns; ++column) {
    if (background_stop_ != 0 && column >= background_stop_) break;
    if (page.page.cell_codes[cell_index(below, column)] == 0x5C) break;
    background_cell(below, column, full_block);
  }
}

// Fills up to, but not including, the next 0x5C: from column 5 with one at 12, cells 5 to 11 are
// painted and 12 is kept as the stop for the row below. The lower-row test comes before
// memo_enter, so a refused cell is not marked.
void PcScreen::paint_background(const PageDecoder& page, int row, int column,
                                const CellAttributes& attributes) {
  if (row < 1 || row > page_rows || column < 1 || column > page_columns) return;
  if (page.is_lower_row(row) || !memo_enter(row, column)) return;
  background_stop_ = 0;
  for (int c = column; c <= page_columns; ++c) {
    if (page.page.cell_codes[cell_index(row, c)] == 0x5C) {
      background_stop_ = c;
      break;
    }
    background_cell(row, c, full_block);
  }
  background_start_ = column;
  if (attributes.double_height && row < page_rows) {
    paint_row_below(page, row, column);
    background_start_ = 0;
  }
}

// Uses the start and stop left by the last run painted, so it must come before the next one.
// Clearing the start makes a second call do nothing.
void PcScreen::extend_background_below(const PageDecoder& page, int row) {
  if (background_start_ < 1 || row < 1 || row >= page_rows) return;
  paint_row_below(page, row, background_start_);
  background_start_ = 0;
}

// Shares the memo with paint_background, so a cell that began a painted run is not cleared until
// forget_backgrounds. Clearing goes to the end of the row, past any 0x5C.
void PcScreen::clear_background(const PageDecoder&, int row, int column,
                                const CellAttributes& attributes, bool in_redraw) {
  if (in_redraw) return;
  if (row < 1 || row > page_rows || column < 1 || column > page_columns) return;
  if (!memo_enter(row, column)) return;
  for (int c = column; c <= page_columns; ++c) background_cell(row, c, ' ');
  if (attributes.double_height && row < page_rows) {
    for (int c = column; c <= page_columns; ++c) background_cell(row + 1, c, ' ');
  }
}

void PcScreen::forget_backgrounds() {
  background_memo_.reset();
}

// Draws only when the block is missing or has moved, because a second exclusive-or on the same
// cell would wipe it out. A moved block is first removed from its old cell.
void PcScreen::update_cursor(PageDecoder& page) {
  if (mode_ != VideoMode::graphics) return;
  const bool moved = page.cursor_row != block_row_ || page.cursor_col != block_column_;
  if (page.cursor_visible && (!block_shown_ || moved)) {
    if (block_shown_) {
      block_shown_ = false;
      remove_block(page);
    }
    place_cursor(page.cursor_row, page.cursor_col);
    write_char(full_block, 3 | exclusive_or);
    block_row_ = page.cursor_row;
    block_column_ = page.cursor_col;
    block_shown_ = true;
  } else if (!page.cursor_visible && block_shown_) {
    block_shown_ = false;
    remove_block(page);
  }
}

void PcScreen::remove_block(PageDecoder& page) {
  // The cell is shown again from the model; the lower half of a double-height row and a
  // character no page can show are left as they are.
  if (page.is_lower_row(block_row_)) return;
  if (page.page.cell_chars[cell_index(block_row_, block_column_)] < 0x20) return;
  page.redraw_cell(block_row_, block_column_);
}

// Entering a mode blanks its screen, so the page is drawn again from the model. The active
// position is saved and put back around that redraw.
void PcScreen::switch_layout(PageDecoder& page) {
  const int row = page.cursor_row;
  const int column = page.cursor_col;
  if (colour_adapter_) {
    if (mode_ == VideoMode::graphics) {
      set_video_mode(VideoMode::text);
    } else {
      set_video_mode(VideoMode::graphics);
      vector_1f_ = &mosaic_glyphs;
      select_palette();
    }
  }
  if (mode_ == VideoMode::text) {
    draw_layout_parts();
    place_cursor(19, 43);
    write_text("^B = Return to full screen.");
  }
  page.redraw_page();
  page.cursor_row = row;
  page.cursor_col = column;
}

void PcScreen::restore_text_screen() {
  if (mode_ == VideoMode::graphics) set_video_mode(VideoMode::text);
}

// The pixels hold colour values, not colours, so the change shows through shown_colour without any
// redrawing.
void PcScreen::next_palette() {
  if (mode_ != VideoMode::graphics) return;
  palette_ ^= 1;
  select_palette();
}

void PcScreen::next_background_colour() {
  if (mode_ != VideoMode::graphics) return;
  background_colour_ = (background_colour_ + 1) % 16;
  select_palette();
}

}  // namespace viewdata
