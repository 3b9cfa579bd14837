// The XMODEM block on the line, without any I/O: building a block, its checksum, and what a
// received header says about the block it announces.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "xmodem/xmodem.h"

namespace xmodem {

inline constexpr std::uint8_t soh = 0x01;
inline constexpr std::uint8_t eot = 0x04;
inline constexpr std::uint8_t ack = 0x06;
inline constexpr std::uint8_t nak = 0x15;
inline constexpr std::size_t block_size = 3 + block_data_size + 1;

using BlockData = std::span<const std::uint8_t, block_data_size>;

// The sum of the data bytes, modulo 256.
std::uint8_t checksum(BlockData data);
// SOH, the number, its complement, the data and the checksum.
std::array<std::uint8_t, block_size> build_block(std::uint8_t number, BlockData data);
// The number of the block after block_count accepted ones.
std::uint8_t expected_number(std::uint32_t block_count);

enum class Header : std::uint8_t {
  expected,      // the block wanted next (by its number, or by its complement alone)
  repeat,        // a consistent header of an earlier block: acknowledged, not written
  later,         // a consistent header of a later block: the transfer is out of step
  inconsistent,  // number and complement disagree, and neither names the block wanted
};
// The header of a block received after block_count accepted ones; inverse is 255 minus the
// complement byte.
Header classify_header(std::uint8_t number, std::uint8_t inverse, std::uint32_t block_count);

}  // namespace xmodem
