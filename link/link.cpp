// The link protocol's entry points. The file and directory servers are not built yet: a
// request of the other copy is read and dropped, and the prompt comes back, so the other copy
// ends its side through its own time-out.
#include "link/link.h"

#include "core/program.h"

namespace link {

void receive_files(core::Program&) {}
void serve_get_request(core::Program&) {}
void serve_directory_request(core::Program&) {}
void serve_change_directory(core::Program&) {}

std::uint32_t fetch_remote_total(core::Program&, char) {
  return 0;
}

void close_transfer_files(core::Program& p) {
  p.link_file_open = false;
  p.xmodem_file_open = false;
}

void clear_transfer_names(core::Program&) {}

}  // namespace link
