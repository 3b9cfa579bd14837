// Stand-ins of the autodialler's entry points until the autodialler itself is built: the
// number is sent to the modem as it stands. Weak, so that a real definition takes their place.
#include "core/program.h"
#include "dial/dial.h"

namespace dial {

__attribute__((weak)) void dial_start(core::Program& p) {
  p.con.print_message("The autodial modes are not available yet in this version.");
  p.con.new_line();
}

__attribute__((weak)) void dial_finish(core::Program&) {}

}  // namespace dial
