// The clean-up of an abandoned transfer (a file being received is kept and reported), and the
// wire's number fields.
#include "link/link.h"

#include "core/kept_file.h"
#include "core/program.h"
#include "link/wire.h"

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

void send_u16(core::Program& p, std::uint16_t value) {
  p.serial.send_char(static_cast<std::uint8_t>(value & 0xFF));
  p.serial.send_char(static_cast<std::uint8_t>(value >> 8));
}

void send_u32(core::Program& p, std::uint32_t value) {
  send_u16(p, static_cast<std::uint16_t>(value & 0xFFFF));
  send_u16(p, static_cast<std::uint16_t>(value >> 16));
}

std::uint16_t receive_u16(core::Program& p) {
  std::uint8_t bytes[2];
  for (auto& b : bytes) b = static_cast<std::uint8_t>(receive_with_timeout(p));
  return u16_at(bytes);
}

std::uint32_t receive_u32(core::Program& p) {
  std::uint8_t bytes[4];
  for (auto& b : bytes) b = static_cast<std::uint8_t>(receive_with_timeout(p));
  return u32_at(bytes);
}

}  // namespace link_protocol
