// CRC-16/XMODEM (polynomial 0x1021, no reflection, start 0): the check of XMODEM-CRC, YMODEM
// and ZMODEM's 16-bit headers and subpackets.
#pragma once

#include <cstdint>
#include <span>

namespace transfer {

std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

}  // namespace transfer
