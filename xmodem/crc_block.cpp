// CRC blocks: building and checking.
#include "xmodem/crc_block.h"

#include <algorithm>

#include "transfer/crc16.h"
#include "xmodem/block_codec.h"

namespace xmodem {

std::size_t data_size_of(std::uint8_t lead) {
  if (lead == soh) return short_data;
  if (lead == stx) return long_data;
  // Zero doubles as the reject value: parse_crc_block drops a frame led by any other byte, an EOT
  // or CAN included.
  return 0;
}

void build_crc_block(std::uint8_t number, std::span<const std::uint8_t> data, std::size_t data_size,
                     std::uint8_t fill, std::vector<std::uint8_t>& out, bool checksum) {
  const std::size_t used = std::min(data.size(), data_size);
  // Resizes whatever out held before and lays the fill first, so a short tail needs no separate
  // padding: 100 bytes in a 128-byte block leave 28 of fill.
  out.assign(3 + data_size, fill);
  out[0] = data_size == long_data ? stx : soh;
  out[1] = number;
  out[2] = static_cast<std::uint8_t>(255 - number);
  std::copy_n(data.begin(), used, out.begin() + 3);
  // The sum or CRC covers the fill too. This view points into out, so it must be read before
  // push_back, which may move the buffer.
  const std::span<const std::uint8_t> body(out.data() + 3, data_size);
  if (checksum) {
    std::uint8_t sum = 0;
    for (const std::uint8_t b : body) sum = static_cast<std::uint8_t>(sum + b);
    out.push_back(sum);
    return;
  }
  const std::uint16_t crc = transfer::crc16(body);
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

std::optional<ReceivedBlock> parse_crc_block(std::span<const std::uint8_t> frame) {
  if (frame.empty()) return std::nullopt;
  const std::size_t size = data_size_of(frame[0]);
  // The exact length is checked before any later index, so a truncated frame is never read past
  // its end.
  if (size == 0 || frame.size() != size + 5) return std::nullopt;
  if (static_cast<std::uint8_t>(frame[1] + frame[2]) != 0xFF) return std::nullopt;
  const auto body = frame.subspan(3, size);
  const std::uint16_t crc = transfer::crc16(body);
  if (frame[size + 3] != (crc >> 8) || frame[size + 4] != (crc & 0xFF)) return std::nullopt;
  return ReceivedBlock{frame[1], body};
}

}  // namespace xmodem
