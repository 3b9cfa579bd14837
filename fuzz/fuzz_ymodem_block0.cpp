// Fuzz target: arbitrary bytes as the data of a YMODEM block 0, into the decoder; what it
// decodes is encoded and decoded again and must come back the same (a name too long for a
// 1024-byte block comes back cut, never longer).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "xmodem/block_zero.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto decoded = xmodem::decode_block_zero(std::span(data, size));
  if (!decoded) return 0;
  check(decoded->name.find('\0') == std::string::npos);
  check(decoded->name.size() < size);
  if (decoded->mtime) check(*decoded->mtime > 0);
  if (decoded->name.empty()) return 0;
  const auto encoded = xmodem::encode_block_zero(*decoded);
  check(encoded.size() == 128 || encoded.size() == 1024);
  const auto again = xmodem::decode_block_zero(encoded);
  check(again.has_value());
  check(decoded->name.compare(0, again->name.size(), again->name) == 0);
  if (decoded->name.size() <= 900) check(again->name == decoded->name);
  check(again->size == decoded->size);
  check(again->mtime == decoded->mtime);
  check(again->mode == decoded->mode);
  return 0;
}
