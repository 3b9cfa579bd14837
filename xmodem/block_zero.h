// YMODEM's block 0, without any I/O: the file's name, a NUL, then "size mtime mode" in ASCII
// (decimal, octal, octal; each optional, in that order), zero fill. An empty name ends the
// batch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace xmodem {

struct BlockZero {
  std::string name;  // empty: the end of the batch
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime;  // seconds since 1970; 0 on the line means unknown
  std::optional<std::uint32_t> mode;  // as sent, file type bits included
};

// The block's data: 128 bytes when everything fits with a NUL after it, else 1024 (a name
// too long even for that is cut). The end of a batch is 128 NULs.
std::vector<std::uint8_t> encode_block_zero(const BlockZero& block);

// What a received block 0's data (128 or 1024 bytes) says; none when the name has no NUL after
// it. A field that is not a number in range, and those after it, are left out.
std::optional<BlockZero> decode_block_zero(std::span<const std::uint8_t> data);

}  // namespace xmodem
