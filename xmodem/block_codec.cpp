// XMODEM blocks: the checksum, building, and the header's verdict.
#include "xmodem/block_codec.h"

#include <algorithm>

namespace xmodem {

std::uint8_t checksum(BlockData data) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : data) sum = static_cast<std::uint8_t>(sum + b);
  return sum;
}

std::array<std::uint8_t, block_size> build_block(std::uint8_t number, BlockData data) {
  std::array<std::uint8_t, block_size> block{};
  block[0] = soh;
  block[1] = number;
  block[2] = static_cast<std::uint8_t>(255 - number);
  std::copy(data.begin(), data.end(), block.begin() + 3);
  // The sum covers the data only; the three header bytes stay outside it.
  block[block_size - 1] = checksum(data);
  return block;
}

// Numbers start at 1 and wrap through 0: after 255 accepted blocks the next one is 0, not 1.
std::uint8_t expected_number(std::uint32_t block_count) {
  return static_cast<std::uint8_t>(block_count + 1);
}

Header classify_header(std::uint8_t number, std::uint8_t inverse, std::uint32_t block_count) {
  const auto low = static_cast<std::uint8_t>(block_count);
  const auto before = [](std::uint8_t n) { return static_cast<std::uint8_t>(n - 1); };
  // A damaged number byte alone does not reject the block its complement names.
  if (before(number) == low || before(inverse) == low) return Header::expected;
  if (number != inverse) return Header::inconsistent;
  // The second test catches a resend at the wrap: after 256 blocks low is 0, and the last block's
  // number 0 steps back to 255, which is not below it. Before any block is accepted, number 0
  // counts as later instead.
  const bool earlier = before(number) < low || (block_count >= 1 && number == low);
  return earlier ? Header::repeat : Header::later;
}

}  // namespace xmodem
