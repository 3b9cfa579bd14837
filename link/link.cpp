// Link entry points not yet built (directory requests and their totals), and the clean-up of
// an abandoned transfer. A directory request of the other copy is dropped, so the other copy
// ends its side through its own time-out.
#include "link/link.h"

#include "core/program.h"

namespace link_protocol {

void serve_directory_request(core::Program&) {}
void serve_change_directory(core::Program&) {}

std::uint32_t fetch_remote_total(core::Program&, char) {
  return 0;
}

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
