// The CRC-16 blocks of XMODEM-CRC, XMODEM-1K and YMODEM, without any I/O: the lead byte
// (SOH for 128 data bytes, STX for 1024), the number and its complement, the data and the
// CRC-16 high byte first; and the other bytes of those protocols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace xmodem {

inline constexpr std::uint8_t stx = 0x02;
inline constexpr std::uint8_t can = 0x18;
inline constexpr std::uint8_t crc_request = 'C';
inline constexpr std::size_t short_data = 128;
inline constexpr std::size_t long_data = 1024;
inline constexpr std::uint8_t send_fill = 0x1A;

// The data bytes a block led by lead carries: 128, 1024, or 0 when lead leads no block.
std::size_t data_size_of(std::uint8_t lead);

// A block of data_size (128 or 1024) bytes: data (at most data_size) followed by fill. With
// checksum, the one-byte sum of the checksum XMODEM instead of the CRC (128 bytes only).
void build_crc_block(std::uint8_t number, std::span<const std::uint8_t> data, std::size_t data_size,
                     std::uint8_t fill, std::vector<std::uint8_t>& out, bool checksum = false);

struct ReceivedBlock {
  std::uint8_t number = 0;
  std::span<const std::uint8_t> data;  // inside the frame given
};
// A whole CRC block as received (lead byte first, 5 + 128 or 5 + 1024 bytes): its number and
// data when the complement agrees and the CRC holds, none otherwise.
std::optional<ReceivedBlock> parse_crc_block(std::span<const std::uint8_t> frame);

}  // namespace xmodem
