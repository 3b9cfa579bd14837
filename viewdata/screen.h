// The Viewdata screen driver as the rest of Viewdata mode sees it: the page's cells drawn
// for the machine model in use, the layouts, the cursor, and the places of messages.
#pragma once

#include "viewdata/page.h"

namespace viewdata {

// The split layout's fixed parts beside the page: the title at row 1, the bar in one column
// of rows 1 to 24, and the help lines one a row in the side panel.
inline constexpr const char* split_title = "     Viewdata mode on";
inline constexpr int split_title_column = 45;
inline constexpr int split_bar_column = 41;
inline constexpr int split_panel_column = 43;
inline constexpr int split_first_help_row = 10;
inline constexpr const char* split_help_lines[] = {
    "^G = Save this page.",
    "^D = Display next saved page.",
    "^U = Display previous saved page.",
    "^F = Close page files.",
    "^W = Print page now on screen.",
    "^Q = Quit to terminal mode.",
    "^E = Toggle actual/online time.",
    "^T = Zero online time.",
};

class ViewdataScreen : public PageScreen {
 public:
  // On entry: the console set up for the machine model, the layout's fixed parts drawn.
  virtual void prepare_screen() = 0;
  // Places the console's cursor (rows and columns from 1) for a message or prompt.
  virtual void place_cursor(int row, int column) = 0;
  // The status row of the full-screen layout is blanked (nothing on the split layout).
  virtual void clear_status_row() = 0;
  // Each idle pass: the block cursor follows the active position (full-screen layout only).
  virtual void update_cursor(PageDecoder& page) = 0;
  // True while the full-screen layout is shown (the IBM PC's graphics screen).
  virtual bool full_screen() const = 0;
  // ^B, ^Y and ^Z on the IBM PC (nothing elsewhere), and the way back to the text screen.
  virtual void switch_layout(PageDecoder& page) = 0;
  virtual void next_palette() = 0;
  virtual void next_background_colour() = 0;
  virtual void restore_text_screen() = 0;
};

}  // namespace viewdata
