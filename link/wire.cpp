// Numbers on the wire, least significant byte first.
#include "link/wire.h"

#include "core/program.h"
#include "link/link.h"

namespace link_protocol {

// Splits integers into bytes for the serial link and joins them again. The wider senders call the
// narrower ones low half first, so every width keeps one byte order: send_u32 of 0x12345678 puts
// out 78 56 34 12.
void send_u16(core::Program& p, std::uint16_t value) {
  p.serial.send_char(static_cast<std::uint8_t>(value & 0xFF));
  p.serial.send_char(static_cast<std::uint8_t>(value >> 8));
}

void send_u32(core::Program& p, std::uint32_t value) {
  send_u16(p, static_cast<std::uint16_t>(value & 0xFFFF));
  send_u16(p, static_cast<std::uint16_t>(value >> 16));
}

void send_u64(core::Program& p, std::uint64_t value) {
  send_u32(p, static_cast<std::uint32_t>(value));
  send_u32(p, static_cast<std::uint32_t>(value >> 32));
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

namespace link_protocol {

std::uint64_t receive_u64(core::Program& p) {
  // The low half gets its own statement because the operands of | may be evaluated in either
  // order; a single expression could take the halves swapped.
  const std::uint64_t low = receive_u32(p);
  return low | static_cast<std::uint64_t>(receive_u32(p)) << 32;
}

}  // namespace link_protocol
