// The clean-up of an abandoned transfer (a file being received is kept and reported), and
// how text from the line is shown.
#include "link/link.h"

#include "core/kept_file.h"
#include "core/program.h"

namespace link_protocol {

void close_abandoned_file(core::Program& p) {
  auto& l = p.link;
  if (!l.link_file_open) return;
  l.link_file_open = false;
  if (l.receiving_file) {
    l.receiving_file = false;
    core::keep_incomplete(p, l.file_name, l.file, l.file_size);
    return;
  }
  p.plat.drives.close(l.file);
  p.plat.drives.flush_all();
}

void abandon(core::Program& p) {
  close_abandoned_file(p);
  p.link.file_name = platform::FcbName{};
  p.link.transfer_running = false;
  p.link.extended = false;
  p.link.resume_from = 0;
}

void clear_transfer_names(core::Program& p) {
  p.link.source_text.fill(' ');
  p.link.source_pattern = platform::FcbName{};
  p.link.file_name = platform::FcbName{};
}

char shown_from_line(char c, bool keep_backspace) {
  auto u = static_cast<unsigned char>(c);
  if (u == 0 || (keep_backspace && u == 0x08)) return c;
  return u < 0x20 || u == 0x7F ? '?' : c;
}

}  // namespace link_protocol
