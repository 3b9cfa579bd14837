// What an abandoned XMODEM transfer leaves behind.
#include "xmodem/xmodem.h"

#include "core/program.h"

namespace xmodem {

void abandon(core::Program& p) {
  auto& x = p.xmodem;
  if (x.xmodem_file_open) {
    p.plat.drives.close(x.file);
    p.plat.drives.flush_all();
  }
  x.xmodem_file_open = false;
  x.file_name = platform::FcbName{};
}

}  // namespace xmodem
