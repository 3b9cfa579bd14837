// The clean-up of an abandoned transfer.
#include "link/link.h"

#include "core/program.h"

namespace link_protocol {

void close_transfer_files(core::Program& p) {
  if (p.link_file_open) {
    p.plat.drives.close(p.link.file);
    p.plat.drives.flush_all();
  }
  p.link_file_open = false;
  p.xmodem_file_open = false;
}

void clear_transfer_names(core::Program& p) {
  p.link.source_text.fill(' ');
  p.link.source_pattern = platform::FcbName{};
  p.link.file_name = platform::FcbName{};
}

}  // namespace link_protocol
