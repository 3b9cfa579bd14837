// Viewdata mode's state, and what other subsystems need of it before the mode is built:
// clearing the page while the mode is on, and restoring the text screen after the graphics
// layout.
#pragma once

namespace core {
class Program;
}

namespace viewdata {

struct ViewdataState {
  bool viewdata_active = false;  // Viewdata mode is on
  bool graphics_layout = false;  // the full-screen graphics layout is on
};

// The page while Viewdata mode is on, else the screen.
void clear_viewdata_page(core::Program& p);
// Back to the text screen when the graphics layout is on (before the program ends).
void restore_text_screen(core::Program& p);

}  // namespace viewdata
