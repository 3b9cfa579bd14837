/*
 * Matches a hex header one byte at a time: two or more ZPADs, ZDLE, 'B', then 14 hex digits packed
 * into seven bytes (type, four data bytes, CRC high byte first). A mismatch falls back to idle, or
 * to one_pad where the failing byte is itself a ZPAD, so feed needs no lookahead and state carries
 * over between calls.
 */
#include "zmodem/autostart.h"

#include "transfer/crc16.h"
#include "zmodem/codec.h"

namespace zmodem {

namespace {

enum : std::uint8_t { idle, one_pad, two_pads, got_zdle, digits };

int hex_value(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}

}  // namespace

void AutoStart::reset() {
  state_ = idle;
  digits_ = 0;
}

AutoStart::Seen AutoStart::feed(std::uint8_t b) {
  switch (state_) {
    case idle:
      if (b == zpad) state_ = one_pad;
      return Seen::nothing;
    case one_pad:
      state_ = b == zpad ? two_pads : idle;
      return Seen::nothing;
    case two_pads:
      // sz and rz send two ZPADs; more are still a start.
      if (b == zdle)
        state_ = got_zdle;
      else if (b != zpad)
        state_ = idle;
      return Seen::nothing;
    case got_zdle:
      if (b == zhex) {
        state_ = digits;
        digits_ = 0;
      } else {
        state_ = b == zpad ? one_pad : idle;
      }
      return Seen::nothing;
    default:
      break;
  }
  const int v = hex_value(b);
  if (v < 0) {
    state_ = b == zpad ? one_pad : idle;
    return Seen::nothing;
  }
  std::uint8_t& slot = bytes_[digits_ / 2];
  // The even digit overwrites the whole byte, so an earlier header's bytes need no clearing: '0'
  // then '1' gives 0x00, then 0x01, the type ZRINIT.
  slot = digits_ % 2 == 0 ? static_cast<std::uint8_t>(v << 4) : static_cast<std::uint8_t>(slot | v);
  // The type comes first: anything but ZRQINIT and ZRINIT is given up at once.
  if (++digits_ == 2 && bytes_[0] > static_cast<std::uint8_t>(Type::zrinit)) {
    state_ = idle;
    return Seen::nothing;
  }
  if (digits_ < 14) return Seen::nothing;
  state_ = idle;
  const std::uint16_t crc = transfer::crc16({bytes_.data(), 5});
  if (bytes_[5] != (crc >> 8) || bytes_[6] != (crc & 0xFF)) return Seen::nothing;
  return bytes_[0] == static_cast<std::uint8_t>(Type::zrqinit) ? Seen::sender : Seen::receiver;
}

}  // namespace zmodem
