// The Viewdata screen of machine models 2 to 4: the page in the split layout of the
// 80-column console, every cell placed and written through the console language, in the
// cells' Viewdata colours.
#pragma once

#include <cstdint>

#include "viewdata/screen.h"

namespace core {
class Program;
}

namespace viewdata {

class ConsoleScreen : public ViewdataScreen {
 public:
  explicit ConsoleScreen(core::Program& program) : p_(program) {}

  void prepare_screen() override;
  // Outside the page (messages, prompts) in the terminal's own colours.
  void place_cursor(int row, int column) override;
  void clear_status_row() override {}
  void update_cursor(PageDecoder&) override {}
  bool full_screen() const override { return false; }
  void switch_layout(PageDecoder&) override {}
  void next_palette() override {}
  void next_background_colour() override {}
  void restore_text_screen() override {}

  void draw_cell(int row, int column, std::uint8_t x, CellKind kind,
                 const CellAttributes& attributes) override;
  void show_cursor_state(bool visible) override;
  // The page's 40 columns blanked, in the page's black.
  void clear_screen_area() override;

 private:
  // Sends the colour sequence unless the console already writes in these colours.
  void use_colours(int foreground, int background);
  core::Program& p_;
  // The colours the console was last told; unknown until the screen is cleared or told.
  static constexpr int unknown = -2;
  int foreground_ = unknown;
  int background_ = unknown;
};

}  // namespace viewdata
