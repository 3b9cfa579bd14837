// YMODEM block 0: encoding and a defensive decoding of what came over the line.
#include "xmodem/block_zero.h"

#include <algorithm>
#include <cstdio>

#include "xmodem/crc_block.h"

namespace xmodem {

namespace {

// A number of at most max_digits digits of base at text[pos], the spaces before it skipped.
// None when there is no digit, a digit is out of base, or it overflows limit.
std::optional<std::uint64_t> field(std::span<const std::uint8_t> text, std::size_t& pos,
                                   unsigned base, std::uint64_t limit) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos >= text.size()) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (pos < text.size() && text[pos] != ' ') {
    const unsigned d = static_cast<unsigned>(text[pos]) - '0';
    if (d >= base) return std::nullopt;
    if (value > (limit - d) / base) return std::nullopt;
    value = value * base + d;
    ++digits;
    ++pos;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::uint8_t> encode_block_zero(const BlockZero& block) {
  std::string fields;
  if (block.size) {
    fields = std::to_string(*block.size);
    // A mode without a date has the date 0: unknown.
    if (block.mtime || block.mode) {
      char octal[64];
      std::snprintf(
          octal, sizeof octal, " %llo",
          static_cast<unsigned long long>(std::max<std::int64_t>(block.mtime.value_or(0), 0)));
      fields += octal;
      if (block.mode) {
        std::snprintf(octal, sizeof octal, " %o", static_cast<unsigned>(*block.mode));
        fields += octal;
      }
    }
  }
  const std::size_t need = block.name.size() + 1 + fields.size() + 1;
  const std::size_t size = need <= short_data ? short_data : long_data;
  std::vector<std::uint8_t> data(size, 0);
  if (block.name.empty()) return data;
  const std::size_t name_room = size - 1 - fields.size() - 1;
  const std::size_t name_len = std::min(block.name.size(), name_room);
  std::copy_n(block.name.begin(), name_len, data.begin());
  std::copy(fields.begin(), fields.end(), data.begin() + static_cast<long>(name_len) + 1);
  return data;
}

std::optional<BlockZero> decode_block_zero(std::span<const std::uint8_t> data) {
  const auto nul = std::find(data.begin(), data.end(), 0);
  if (nul == data.end()) return std::nullopt;
  BlockZero block;
  block.name.assign(data.begin(), nul);
  if (block.name.empty()) return block;
  // The fields run to the next NUL (or the end of the data).
  const auto rest = data.subspan(static_cast<std::size_t>(nul - data.begin()) + 1);
  const auto end = std::find(rest.begin(), rest.end(), 0);
  const auto text = rest.first(static_cast<std::size_t>(end - rest.begin()));
  std::size_t pos = 0;
  // Sizes and dates beyond what a signed 64-bit offset or time holds are not believed.
  constexpr std::uint64_t limit = 0x7FFF'FFFF'FFFF'FFFF;
  block.size = field(text, pos, 10, limit);
  if (!block.size) return block;
  const auto mtime = field(text, pos, 8, limit);
  if (!mtime) return block;
  if (*mtime != 0) block.mtime = static_cast<std::int64_t>(*mtime);
  const auto mode = field(text, pos, 8, 0xFFFF'FFFF);
  if (mode) block.mode = static_cast<std::uint32_t>(*mode);
  return block;
}

}  // namespace xmodem
