// What other subsystems need of Viewdata mode before it is built: clearing the page while the
// mode is on, and restoring the text screen after the graphics layout.
#pragma once

namespace core {
class Program;
}

namespace viewdata {

void clear_viewdata_page(core::Program& p);
void restore_text_screen(core::Program& p);

}  // namespace viewdata
