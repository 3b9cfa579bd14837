// Viewdata hooks. Viewdata mode is not built yet, so its flags are never set and these are
// not reached; they keep the screen sane if they are.
#include "viewdata/hooks.h"

#include "core/program.h"

namespace viewdata {

void clear_viewdata_page(core::Program& p) {
  p.con.clear_screen();
}

void restore_text_screen(core::Program& p) {
  p.viewdata.graphics_layout = false;
}

}  // namespace viewdata
