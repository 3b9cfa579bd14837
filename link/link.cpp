// The clean-up of an abandoned transfer (a file being received is kept and reported), the
// operator's answer about an existing file, and how text from the line is shown.
#include "link/link.h"

#include "core/kept_file.h"
#include "core/program.h"

namespace link_protocol {

void close_abandoned_file(core::Program& p) {
  auto& l = p.link;
  if (!l.link_file_open) return;
  // Cleared before the file is dealt with, so a second call returns at once.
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
  // Must come first: the clean-up still needs file_name, which the next line blanks.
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

bool ask_existing_file(core::Program& p, bool resumable, bool back_after, ExistingFile& choice) {
  int key = p.con.wait_operator_key();
  if (key == platform::no_key) {
    p.con.show_no_keyboard(resumable ? "s" : "n");
    // Without a keyboard the answer is skip and counts as given, so a caller that repeats the
    // question until it gets true does not loop forever.
    choice = ExistingFile::skip;
    return true;
  }
  p.con.put_char(static_cast<std::uint8_t>(key));
  if (back_after) p.con.put_char(0x08);
  // Folds capitals to small letters, 'Y' (0x59) to 'y' (0x79), after the key was echoed as typed.
  key |= 0x20;
  const char overwrite = resumable ? 'o' : 'y';
  const char skip = resumable ? 's' : 'n';
  if (resumable && key == 'r') {
    choice = ExistingFile::resume;
  } else if (key == overwrite) {
    choice = ExistingFile::overwrite;
  } else if (key == skip) {
    choice = ExistingFile::skip;
  } else {
    p.con.ring_bell();
    return false;
  }
  return true;
}

char shown_from_line(char c, bool keep_backspace) {
  // Where char is signed, a byte such as 0xE9 would be negative and fall below 0x20; unsigned, it
  // is shown unchanged.
  auto u = static_cast<unsigned char>(c);
  if (u == 0 || (keep_backspace && u == 0x08)) return c;
  return u < 0x20 || u == 0x7F ? '?' : c;
}

}  // namespace link_protocol
