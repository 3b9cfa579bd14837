// Numbers on the wire: 16- and 32-bit fields, least significant byte first.
#pragma once

#include <cstdint>

namespace core {
class Program;
}

namespace link_protocol {

void send_u16(core::Program& p, std::uint16_t value);
void send_u32(core::Program& p, std::uint32_t value);
void send_u64(core::Program& p, std::uint64_t value);
// Each byte waited for with the time-out.
std::uint16_t receive_u16(core::Program& p);
std::uint32_t receive_u32(core::Program& p);
std::uint64_t receive_u64(core::Program& p);
// A field already received.
inline std::uint32_t u32_at(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
inline std::uint16_t u16_at(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace link_protocol
