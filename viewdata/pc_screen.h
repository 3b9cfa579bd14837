// The Viewdata screen of the IBM PC (machine model 1): the 320 x 200 four-colour graphics
// screen of the full-screen layout and the 80 x 25 text screen of the split layout, both kept
// in memory as plain data, with the video services the driver uses on them, the block cursor,
// the painted backgrounds, the layout switch and the palette keys.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>

#include "viewdata/glyphs.h"
#include "viewdata/screen.h"

namespace viewdata {

// The colour adapter's sixteen colours, by their numbers.
namespace pc_colour {
inline constexpr std::uint8_t black = 0, blue = 1, green = 2, cyan = 3, red = 4, magenta = 5,
                              brown = 6, white = 7;
}

class PcScreen : public ViewdataScreen {
 public:
  static constexpr int graphics_width = 320;
  static constexpr int graphics_height = 200;
  static constexpr int screen_rows = 25;
  static constexpr int graphics_columns = 40;
  static constexpr int text_columns = 80;

  enum class VideoMode : std::uint8_t { text = 3, graphics = 4 };
  struct TextCell {
    std::uint8_t ch = ' ';
    std::uint8_t attribute = 7;
    bool operator==(const TextCell&) const = default;
  };

  // Without a colour adapter the text screen is all there is.
  explicit PcScreen(bool colour_adapter = true) : colour_adapter_(colour_adapter) {}

  // What the driver does for Viewdata mode.
  void prepare_screen() override;
  void place_cursor(int row, int column) override;
  void clear_status_row() override;
  void update_cursor(PageDecoder& page) override;
  bool full_screen() const override { return mode_ == VideoMode::graphics; }
  void switch_layout(PageDecoder& page) override;
  void next_palette() override;
  void next_background_colour() override;
  void restore_text_screen() override;

  void draw_cell(int row, int column, std::uint8_t x, CellKind kind,
                 const CellAttributes& attributes) override;
  void show_cursor_state(bool) override {}  // the block cursor follows cursor_visible
  void clear_screen_area() override;
  void paint_background(const PageDecoder& page, int row, int column,
                        const CellAttributes& attributes) override;
  void clear_background(const PageDecoder& page, int row, int column,
                        const CellAttributes& attributes, bool in_redraw) override;
  void extend_background_below(const PageDecoder& page, int row) override;
  void forget_backgrounds() override;

  // Text at the cursor as the console's output shows it on this screen (carriage return,
  // line feed and backspace move the cursor).
  void write_text(std::string_view text);

  // The screens as plain data. Pixels are the colour values 0..3 (0 the background, 1..3 the
  // palette's); rows and columns of cells count from 1.
  VideoMode video_mode() const { return mode_; }
  std::uint8_t pixel(int x, int y) const { return pixels_[y][x]; }
  const TextCell& text_cell(int row, int column) const { return text_[row - 1][column - 1]; }
  int palette() const { return palette_; }
  int background_colour() const { return background_colour_; }
  // The colour adapter's colour (pc_colour) that a pixel value shows.
  std::uint8_t shown_colour(std::uint8_t value) const;
  int cursor_row() const { return cursor_row_ + 1; }
  int cursor_column() const { return cursor_column_ + 1; }
  bool block_shown() const { return block_shown_; }

 private:
  // The PC's video services, as the driver calls them.
  void set_video_mode(VideoMode mode);
  void set_cursor(int row, int column) {
    cursor_row_ = row;
    cursor_column_ = column;
  }
  // Writes the code with its colour (attribute on the text screen) at the cursor; on the
  // graphics screen codes of 0x80 and above come from the table vector 0x1F points at, and
  // colour bit 7 combines the glyph with the screen by exclusive-or.
  void write_char(std::uint8_t code, std::uint8_t colour);
  void draw_glyph(int cell_row, int cell_column, const Glyph& glyph, std::uint8_t colour);
  void select_palette() {}  // the palette registers are palette_ and background_colour_

  void draw_layout_parts();
  void draw_graphics_cell(int row, int column, std::uint8_t x, CellKind kind,
                          const CellAttributes& attributes);
  void draw_text_cell(int row, int column, std::uint8_t x, CellKind kind,
                      const CellAttributes& attributes);
  void draw_glyph_at(int row, int column, const GlyphRef& glyph, std::uint8_t colour,
                     bool new_background);
  void background_cell(int row, int column, std::uint8_t code);
  void paint_row_below(const PageDecoder& page, int row, int from);
  bool memo_enter(int row, int column);
  void remove_block(PageDecoder& page);

  bool colour_adapter_;
  VideoMode mode_ = VideoMode::text;
  std::array<std::array<std::uint8_t, graphics_width>, graphics_height> pixels_{};
  std::array<std::array<TextCell, text_columns>, screen_rows> text_{};
  int cursor_row_ = 0;  // from 0, as the video services count
  int cursor_column_ = 0;
  const GlyphTable* vector_1f_ = &mosaic_glyphs;
  int palette_ = 0;
  int background_colour_ = 1;
  int block_row_ = 1;
  int block_column_ = 1;
  bool block_shown_ = false;
  std::bitset<page_cells> background_memo_;
  int background_start_ = 0;
  int background_stop_ = 0;
};

}  // namespace viewdata
