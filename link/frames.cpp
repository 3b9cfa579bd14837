// The extended link's frame codec: building frames and finding them again in what the line
// delivers, without I/O.
#include "link/frames.h"

#include <zlib.h>

#include <algorithm>

namespace link_protocol::frames {

namespace {

std::uint32_t crc_of(const std::uint8_t* data, std::size_t size) {
  // Called with a null buffer, zlib's crc32 returns its starting value, which the second call then
  // carries over the data.
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

// Covers bytes 0 to 10 (mark, offset, length) and keeps the CRC's low 16 bits. The check itself
// lies at bytes 11 and 12, outside what it covers.
std::uint16_t header_check(const std::uint8_t* header) {
  return static_cast<std::uint16_t>(crc_of(header, 11) & 0xFFFF);
}

// Low byte first, whatever the machine's own order: 0x11223344 goes out as 44 33 22 11.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t get_u32(const std::uint8_t* bytes) {
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::uint32_t checksum(std::span<const std::uint8_t> bytes) {
  return crc_of(bytes.data(), bytes.size());
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t get_u64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// n must not exceed max_payload, since decode passes over a longer length. A payload of 300
// (0x012C) is written as 2C 01.
void seal_data(std::uint8_t* frame, std::uint64_t offset, std::size_t n) {
  frame[0] = data_mark;
  for (int i = 0; i < 8; ++i) frame[1 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
  frame[9] = static_cast<std::uint8_t>(n);
  frame[10] = static_cast<std::uint8_t>(n >> 8);
  const std::uint16_t check = header_check(frame);
  frame[11] = static_cast<std::uint8_t>(check);
  frame[12] = static_cast<std::uint8_t>(check >> 8);
  // Taken last, because it covers the finished header, its 16-bit check included.
  const std::uint32_t crc = crc_of(frame, data_header_size + n);
  for (int i = 0; i < 4; ++i) {
    frame[data_header_size + n + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
}

void encode_data(std::vector<std::uint8_t>& out, std::uint64_t offset,
                 std::span<const std::uint8_t> payload) {
  // Kept as an index, not a pointer, since the resize may move the buffer. A payload of 5 bytes
  // adds 13 + 5 + 4 = 22.
  const std::size_t start = out.size();
  out.resize(start + data_header_size + payload.size() + 4);
  std::copy(payload.begin(), payload.end(),
            out.begin() + static_cast<std::ptrdiff_t>(start + data_header_size));
  seal_data(out.data() + start, offset, payload.size());
}

void encode_control(std::vector<std::uint8_t>& out, char type, std::span<const std::uint8_t> body) {
  const std::size_t start = out.size();
  out.push_back(control_mark);
  out.push_back(static_cast<std::uint8_t>(type));
  out.push_back(static_cast<std::uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  put_u32(out, crc_of(out.data() + start, out.size() - start));
}

void Decoder::feed(std::span<const std::uint8_t> bytes) {
  if (pending_.empty()) {
    // Frames that arrived whole are checked where they lie.
    const std::size_t done = decode(bytes.data(), bytes.size());
    pending_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end());
    return;
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  const std::size_t done = decode(pending_.data(), pending_.size());
  // Erased only after decode returns: until then its pointer, and the payloads the sink is given,
  // lie in pending_.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
}

void Decoder::give_up_frame() {
  if (pending_.empty()) return;
  // Only the mark is dropped. The rest is copied out because feed refills pending_, which has to
  // be empty for these bytes to be decoded afresh and not appended to the old ones.
  std::vector<std::uint8_t> rest(pending_.begin() + 1, pending_.end());
  pending_.clear();
  feed(rest);
}

std::size_t Decoder::decode(const std::uint8_t* bytes, std::size_t count) {
  std::size_t at = 0;
  while (at < count) {
    const std::uint8_t* b = bytes + at;
    const std::size_t have = count - at;
    // Bytes behind a rejected mark arrive here too, so the sink hears them as stray unless they
    // are marks themselves.
    if (b[0] != data_mark && b[0] != control_mark) {
      Event e;
      e.kind = Event::Kind::stray;
      e.byte = b[0];
      sink_(e);
      ++at;
      continue;
    }
    if (b[0] == data_mark) {
      if (have < data_header_size) break;
      const std::size_t length = static_cast<std::size_t>(b[9] | b[10] << 8);
      // A mark whose header does not hold is passed over; what follows it is looked at again.
      if (length > max_payload ||
          header_check(b) != static_cast<std::uint16_t>(b[11] | b[12] << 8)) {
        ++at;
        continue;
      }
      // The length has passed the header check and the limit, so at most 32768 + 17 bytes are
      // waited for.
      if (have < data_header_size + length + 4) break;
      Event e;
      e.offset = get_u64(b + 1);
      if (crc_of(b, data_header_size + length) == get_u32(b + data_header_size + length)) {
        e.kind = Event::Kind::data;
        e.payload = std::span<const std::uint8_t>(b + data_header_size, length);
        sink_(e);
        at += data_header_size + length + 4;
        continue;
      }
      // The offset is still reported because the header's own check held; the payload stays empty.
      e.kind = Event::Kind::damaged;
      sink_(e);
      // Bytes lost on the line made this frame take the start of the next: it is looked for
      // again in what was taken.
      ++at;
      continue;
    }
    // A control frame.
    if (have < control_header_size) break;
    const std::size_t length = b[2];
    // A control header has no check of its own, so this limit alone bounds the wait, at 3 + 64 + 4
    // = 71 bytes.
    if (length > max_body) {
      ++at;
      continue;
    }
    if (have < control_header_size + length + 4) break;
    // Unlike a damaged data frame, this one raises no event: its type and length are covered by
    // nothing but the CRC that failed.
    if (crc_of(b, control_header_size + length) != get_u32(b + control_header_size + length)) {
      ++at;
      continue;
    }
    Event e;
    e.kind = Event::Kind::control;
    e.type = static_cast<char>(b[1]);
    e.payload = std::span<const std::uint8_t>(b + control_header_size, length);
    sink_(e);
    at += control_header_size + length + 4;
  }
  // Equals count unless a frame is unfinished. Two empty control frames of 7 bytes and 3 bytes of
  // another give 14, and feed keeps the last 3.
  return at;
}

}  // namespace link_protocol::frames
