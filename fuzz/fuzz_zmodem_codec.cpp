// Fuzz target: arbitrary line bytes into the ZMODEM decoder, whole and in pieces whose sizes
// the input's first two bytes choose. Both ways must give the same events; every header and
// data subpacket found must encode and decode again to itself (in both escapings); the
// auto-start detector takes the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zmodem/autostart.h"
#include "zmodem/codec.h"

namespace {

using zmodem::Event;

void check(bool holds) {
  if (!holds) std::abort();
}

struct Found {
  Event event;
  std::vector<std::uint8_t> data;
};

bool same(const Found& a, const Found& b) {
  return a.event.kind == b.event.kind && a.event.header == b.event.header &&
         a.event.form == b.event.form && a.event.end == b.event.end && a.data == b.data;
}

// Feeds the bytes in pieces of at most piece bytes (the whole when 0), each piece split again
// at every event.
std::vector<Found> decode(const std::uint8_t* bytes, std::size_t size, std::size_t piece) {
  zmodem::Decoder d;
  std::vector<Found> found;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t n = piece == 0 ? size - at : std::min(piece, size - at);
    std::span<const std::uint8_t> rest(bytes + at, n);
    at += n;
    while (!rest.empty()) {
      Event e;
      bool got = false;
      const std::size_t used = d.feed(rest, e, got);
      check(used <= rest.size());
      rest = rest.subspan(used);
      if (!got) {
        check(rest.empty());
        break;
      }
      Found f{e, {}};
      if (e.kind == Event::Kind::data) {
        check(d.data().size() <= zmodem::max_subpacket);
        f.data.assign(d.data().begin(), d.data().end());
      }
      found.push_back(std::move(f));
    }
  }
  return found;
}

void check_round_trip(const Found& f) {
  for (const bool controls : {false, true}) {
    zmodem::Escaper escaper(controls);
    std::vector<std::uint8_t> line;
    if (f.event.kind == Event::Kind::header) {
      zmodem::append_header(line, f.event.form, f.event.header, escaper);
      const auto again = decode(line.data(), line.size(), 0);
      check(!again.empty() && same(again[0], f));
    } else if (f.event.kind == Event::Kind::data) {
      const bool crc32 = f.event.form == zmodem::Form::bin32;
      const auto start = zmodem::Header::at(zmodem::Type::zdata, 0);
      zmodem::append_header(line, crc32 ? zmodem::Form::bin32 : zmodem::Form::bin16, start,
                            escaper);
      zmodem::append_subpacket(line, f.data, f.event.end, crc32, escaper);
      const auto again = decode(line.data(), line.size(), 0);
      check(again.size() == 2 && same(again[1], f));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + (input[0] | (input[1] & 0x0F) << 8);
  const std::uint8_t* bytes = input + 2;
  const std::size_t count = size - 2;
  const auto whole = decode(bytes, count, 0);
  const auto pieces = decode(bytes, count, piece);
  check(whole.size() == pieces.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    check(same(whole[i], pieces[i]));
    check_round_trip(whole[i]);
  }
  zmodem::AutoStart start;
  for (std::size_t i = 0; i < count; ++i) start.feed(bytes[i]);
  return 0;
}
