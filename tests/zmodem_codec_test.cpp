// ZMODEM's codec: bytes on the line compared with what lrzsz sends, round trips of every
// header form and subpacket end, and the decoder on split, damaged and hostile input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "transfer/crc16.h"
#include "zmodem/codec.h"

namespace {

using zmodem::Decoder;
using zmodem::End;
using zmodem::Escaper;
using zmodem::Event;
using zmodem::Form;
using zmodem::Header;
using zmodem::Type;
using Bytes = std::vector<std::uint8_t>;
using Kind = Event::Kind;

// Captured from lrzsz 0.12.21rc on a pair of pseudo-terminals. What sz sent rz for a
// 268-byte file hello.txt (every byte value, then "hello world\n"), rz asking for CRC-32:
constexpr std::uint8_t sz_session[] = {
    0x72, 0x7a, 0x0d, 0x2a, 0x2a, 0x18, 0x42, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
    0x30, 0x30, 0x30, 0x30, 0x30, 0x0d, 0x8a, 0x11, 0x2a, 0x18, 0x43, 0x04, 0x00, 0x00, 0x00, 0x00,
    0xdd, 0x51, 0xa2, 0x33, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x2e, 0x74, 0x78, 0x74, 0x00, 0x32, 0x36,
    0x38, 0x20, 0x31, 0x35, 0x33, 0x31, 0x35, 0x36, 0x35, 0x31, 0x36, 0x37, 0x30, 0x20, 0x31, 0x30,
    0x30, 0x36, 0x34, 0x34, 0x20, 0x30, 0x20, 0x31, 0x20, 0x32, 0x36, 0x38, 0x00, 0x18, 0x6b, 0x39,
    0xce, 0x23, 0xc8, 0x11, 0x2a, 0x18, 0x43, 0x0a, 0x00, 0x00, 0x00, 0x00, 0xbc, 0xef, 0x92, 0x8c,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x18, 0x50, 0x18, 0x51, 0x12, 0x18, 0x53, 0x14, 0x15, 0x16, 0x17, 0x18, 0x58, 0x19, 0x1a, 0x1b,
    0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b,
    0x2c, 0x2d, 0x2e, 0x2f, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x3b,
    0x3c, 0x3d, 0x3e, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x4b,
    0x4c, 0x4d, 0x4e, 0x4f, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b,
    0x5c, 0x5d, 0x5e, 0x5f, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b,
    0x6c, 0x6d, 0x6e, 0x6f, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x7b,
    0x7c, 0x7d, 0x7e, 0x7f, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x8b,
    0x8c, 0x8d, 0x8e, 0x8f, 0x18, 0xd0, 0x18, 0xd1, 0x92, 0x18, 0xd3, 0x94, 0x95, 0x96, 0x97, 0x98,
    0x99, 0x9a, 0x9b, 0x9c, 0x9d, 0x9e, 0x9f, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8,
    0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8,
    0xb9, 0xba, 0xbb, 0xbc, 0xbd, 0xbe, 0xbf, 0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
    0xc9, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf, 0xd0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8,
    0xd9, 0xda, 0xdb, 0xdc, 0xdd, 0xde, 0xdf, 0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xeb, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x20, 0x77, 0x6f, 0x72,
    0x6c, 0x64, 0x0a, 0x18, 0x68, 0xda, 0xe4, 0xf7, 0x74, 0x2a, 0x18, 0x43, 0x0b, 0x0c, 0x01, 0x00,
    0x00, 0x83, 0x18, 0x53, 0xe6, 0xfa, 0x0d, 0x2a, 0x2a, 0x18, 0x42, 0x30, 0x38, 0x30, 0x30, 0x30,
    0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x32, 0x32, 0x64, 0x0d, 0x8a,
};
// rz's first bytes: its banner and ZRINIT (full duplex, overlapped I/O, CRC-32).
constexpr std::uint8_t rz_start[] = {
    0x72, 0x7a, 0x20, 0x77, 0x61, 0x69, 0x74, 0x69, 0x6e, 0x67, 0x20, 0x74, 0x6f, 0x20, 0x72,
    0x65, 0x63, 0x65, 0x69, 0x76, 0x65, 0x2e, 0x2a, 0x2a, 0x18, 0x42, 0x30, 0x31, 0x30, 0x30,
    0x30, 0x30, 0x30, 0x30, 0x32, 0x33, 0x62, 0x65, 0x35, 0x30, 0x0d, 0x8a, 0x11,
};
// sz -e: ZSINIT asking for control characters escaped (its subpacket after a hex header),
// sent twice, then ZFILE's header with its bytes escaped.
constexpr std::uint8_t sz_escctl_start[] = {
    0x72, 0x7a, 0x0d, 0x2a, 0x2a, 0x18, 0x42, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
    0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x0d, 0x8a, 0x11, 0x2a, 0x2a, 0x18, 0x42,
    0x30, 0x32, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x34, 0x30, 0x30, 0x63, 0x34, 0x37,
    0x0d, 0x8a, 0x11, 0x18, 0x40, 0x18, 0x6b, 0xdd, 0xcd, 0x11, 0x2a, 0x2a, 0x18, 0x42,
    0x30, 0x32, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x34, 0x30, 0x30, 0x63, 0x34, 0x37,
    0x0d, 0x8a, 0x11, 0x18, 0x40, 0x18, 0x6b, 0xdd, 0xcd, 0x11, 0x2a, 0x18, 0x43, 0x18,
    0x44, 0x18, 0x40, 0x18, 0x40, 0x18, 0x40, 0x18, 0x40, 0xdd, 0x51, 0xa2, 0x33,
};

Bytes bytes_of(std::span<const std::uint8_t> s) {
  return Bytes(s.begin(), s.end());
}
Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// 256 + 12 = 268 bytes, the length given in the ZFILE subpacket and the position in ZEOF.
Bytes hello_file() {
  Bytes file;
  for (int i = 0; i < 256; ++i) file.push_back(static_cast<std::uint8_t>(i));
  for (const char c : std::string("hello world\n")) file.push_back(static_cast<std::uint8_t>(c));
  return file;
}

// An event with only the fields that matter for its kind, so that events compare.
struct Rec {
  Kind kind = Kind::header;
  // Only header events set header and form, and only data events set end and data. header(),
  // data() and only() below leave the others at fixed values, so a leftover field can't make two
  // equal events differ.
  Header header;
  Form form = Form::hex;
  End end = End::crce;
  Bytes data;
  bool operator==(const Rec&) const = default;
};

// gtest prints a Rec with this when a comparison fails. Of the data it shows only the size, so two
// records that print the same can still differ in their bytes.
std::ostream& operator<<(std::ostream& os, const Rec& r) {
  os << "kind " << static_cast<int>(r.kind);
  if (r.kind == Kind::header) {
    os << " type " << static_cast<int>(r.header.type) << " form " << static_cast<int>(r.form)
       << " position " << r.header.position();
  }
  if (r.kind == Kind::data) os << " end " << static_cast<char>(r.end) << " size " << r.data.size();
  return os;
}

Rec header(Form form, Header h) {
  return {Kind::header, h, form, End::crce, {}};
}
Rec data(End end, Bytes bytes) {
  return {Kind::data, {}, Form::hex, end, std::move(bytes)};
}
Rec only(Kind kind) {
  return {kind, {}, Form::hex, End::crce, {}};
}

bool good(const Rec& r) {
  return r.kind == Kind::header || r.kind == Kind::data;
}

// Feeds the input in pieces of the sizes piece() gives, taking every event.
template <class Pieces>
std::vector<Rec> decode(std::span<const std::uint8_t> in, Pieces piece) {
  Decoder d;
  std::vector<Rec> out;
  std::size_t at = 0;
  while (at < in.size()) {
    // piece() must give at least 1, or the loop would not move on. Too large a size is cut to what
    // is left; the template argument is spelled out because a piece() may return int.
    const std::size_t n = std::min<std::size_t>(piece(), in.size() - at);
    std::span<const std::uint8_t> rest = in.subspan(at, n);
    at += n;
    // One feed gives at most one event and may stop before the end of the piece, so the rest is
    // fed again until no event comes. That holds after an event at the very end too: one more call
    // is made, with an empty span.
    for (;;) {
      Event e;
      bool got = false;
      const std::size_t used = d.feed(rest, e, got);
      if (used > rest.size()) {
        ADD_FAILURE() << "took more than it was given";
        return out;
      }
      rest = rest.subspan(used);
      // With no event the decoder must have taken everything; what it left would be lost, as the
      // loop goes on to the next piece.
      if (!got) {
        EXPECT_TRUE(rest.empty());
        break;
      }
      Rec r = only(e.kind);
      if (e.kind == Kind::header) r = header(e.form, e.header);
      if (e.kind == Kind::data) r = data(e.end, bytes_of(d.data()));
      out.push_back(std::move(r));
    }
  }
  return out;
}

std::vector<Rec> decode(std::span<const std::uint8_t> in) {
  return decode(in, [&] { return in.size(); });
}

// Whole, a byte at a time and in random pieces: the same events every way.
std::vector<Rec> decode_every_way(std::span<const std::uint8_t> in) {
  const std::vector<Rec> whole = decode(in);
  EXPECT_EQ(decode(in, [] { return 1; }), whole) << "a byte at a time";
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 random(seed);
    // Sizes run from 1 to 40 for seed 1 and from 1 to 160 for seed 4, so both short and long
    // pieces are tried.
    std::uniform_int_distribution<std::size_t> size(1, seed * 40);
    EXPECT_EQ(decode(in, [&] { return size(random); }), whole) << "pieces, seed " << seed;
  }
  return whole;
}

TEST(ZmodemCodec, EncodesWhatSzSends) {
  // The NUL is added as a char: written in one literal, \0 followed by 268 would be read as the
  // octal escape \026 and an 8.
  const std::string info =
      std::string("hello.txt") + '\0' + "268 15315651670 100644 0 1 268" + '\0';
  Bytes out = bytes_of(std::string("rz\r"));
  Escaper escaper;
  append_header(out, Form::hex, Header{}, escaper);
  append_header(out, Form::bin32, Header::flags(Type::zfile, 0), escaper);
  // The CRC flag has to agree with the header's form: true, for CRC-32, after a bin32 header.
  append_subpacket(out, bytes_of(info), End::crcw, true, escaper);
  append_header(out, Form::bin32, Header::at(Type::zdata, 0), escaper);
  append_subpacket(out, hello_file(), End::crce, true, escaper);
  // 268 is 0x010C, sent low byte first as 0C 01 00 00. One byte of this header's CRC is 0x13,
  // which goes out as 18 53.
  append_header(out, Form::bin32, Header::at(Type::zeof, 268), escaper);
  out.push_back('\r');  // sz's own, after ZEOF
  append_header(out, Form::hex, Header{Type::zfin, {}}, escaper);
  EXPECT_EQ(out, bytes_of(sz_session));
}

TEST(ZmodemCodec, HexHeadersAreWhatRzSends) {
  Escaper escaper;
  Bytes out = bytes_of(std::string("rz waiting to receive."));
  // The three flags make 0x23 and go in the header's last byte, so the digits are 01 00 00 00 23
  // and then the CRC, be50.
  append_header(out, Form::hex,
                Header::flags(Type::zrinit, zmodem::canfdx | zmodem::canovio | zmodem::canfc32),
                escaper);
  EXPECT_EQ(out, bytes_of(rz_start));
  // ZFIN and ZACK go without the XON.
  out.clear();
  append_header(out, Form::hex, Header{Type::zfin, {}}, escaper);
  EXPECT_EQ(out, bytes_of(std::string("**\x18"
                                      "B0800000000022d\r\x8a")));
  out.clear();
  append_header(out, Form::hex, Header::at(Type::zack, 0x12345678), escaper);
  // Two pads, ZDLE, B, 14 digits, CR and 0x8A make 20; an XON would make 21. It is an ASSERT
  // because back() needs a byte to be there.
  ASSERT_EQ(out.size(), 20u);
  EXPECT_EQ(out.back(), 0x8A);
}

TEST(ZmodemCodec, EscapesControlsAsSzDashE) {
  Escaper escaper(true);
  Bytes out = bytes_of(std::string("rz\r"));
  // The hex header's CR, 0x8A and XON go out raw even with an escaper that escapes controls.
  append_header(out, Form::hex, Header{}, escaper);
  for (int i = 0; i < 2; ++i) {
    append_header(out, Form::hex, Header::flags(Type::zsinit, zmodem::tescctl), escaper);
    // The one data byte 0 goes out as 18 40, then come 18 6B for ZCRCW, two CRC bytes and a raw
    // XON. The CRC has 16 bits because the header before it is hex.
    append_subpacket(out, Bytes{0}, End::crcw, false, escaper);
  }
  append_header(out, Form::bin32, Header::flags(Type::zfile, 0), escaper);
  EXPECT_EQ(out, bytes_of(sz_escctl_start));
}

TEST(ZmodemCodec, DecodesLrzsz) {
  const std::string info =
      std::string("hello.txt") + '\0' + "268 15315651670 100644 0 1 268" + '\0';
  EXPECT_EQ(decode_every_way(sz_session),
            (std::vector<Rec>{
                header(Form::hex, Header{}), header(Form::bin32, Header::flags(Type::zfile, 0)),
                data(End::crcw, bytes_of(info)), header(Form::bin32, Header::at(Type::zdata, 0)),
                data(End::crce, hello_file()), header(Form::bin32, Header::at(Type::zeof, 268)),
                header(Form::hex, Header{Type::zfin, {}})}));
  EXPECT_EQ(decode_every_way(rz_start),
            (std::vector<Rec>{header(Form::hex, Header::flags(Type::zrinit, 0x23))}));
  // The subpacket after a hex header comes after its CR and LF, and has a CRC-16.
  const Rec zsinit = header(Form::hex, Header::flags(Type::zsinit, zmodem::tescctl));
  EXPECT_EQ(decode_every_way(sz_escctl_start),
            (std::vector<Rec>{header(Form::hex, Header{}), zsinit, data(End::crcw, Bytes{0}),
                              zsinit, data(End::crcw, Bytes{0}),
                              header(Form::bin32, Header::flags(Type::zfile, 0))}));
}

TEST(ZmodemCodec, HeaderFields) {
  const Header h = Header::at(Type::zrpos, 0x12345678);
  EXPECT_EQ(h.p, (std::array<std::uint8_t, 4>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(h.position(), 0x12345678u);
  // Flags are stored the other way round from a position's bytes: the first argument goes to p[3]
  // and the fourth to p[0].
  EXPECT_EQ(Header::flags(Type::zfile, 1, 2, 3, 4).p, (std::array<std::uint8_t, 4>{4, 3, 2, 1}));
}

bool escaped_by_default(std::uint8_t b) {
  // DLE, XON and XOFF are matched with the parity bit masked off, so 0x91 is escaped like 0x11.
  // ZDLE is matched exactly: 0x98 goes out raw, as it does in the capture.
  const std::uint8_t low = b & 0x7F;
  return b == 0x18 || low == 0x10 || low == 0x11 || low == 0x13;
}

TEST(ZmodemCodec, EscapingTable) {
  for (const bool controls : {false, true}) {
    Bytes all;
    for (int i = 0; i < 256; ++i) {
      const auto b = static_cast<std::uint8_t>(i);
      all.push_back(b);
      Escaper escaper(controls);
      Bytes out;
      escaper.append(b, out);
      // The mask picks 0x00 to 0x1F and 0x80 to 0x9F. An escaped byte has bit 0x40 flipped: 0x11
      // becomes 18 51 and 0x91 becomes 18 D1.
      const bool escaped = escaped_by_default(b) || (controls && (b & 0x60) == 0);
      EXPECT_EQ(out, escaped ? (Bytes{0x18, static_cast<std::uint8_t>(b ^ 0x40)}) : Bytes{b})
          << "byte " << i << (controls ? " escaping controls" : "");
    }
    // Every value through a subpacket and back, in both CRCs.
    for (const bool crc32 : {false, true}) {
      Escaper escaper(controls);
      Bytes line;
      append_header(line, crc32 ? Form::bin32 : Form::bin16, Header::at(Type::zdata, 0), escaper);
      // ZCRCE is used because ZCRCW would put a raw XON after the CRC, which the scan below would
      // count as an unescaped byte.
      append_subpacket(line, all, End::crce, crc32, escaper);
      for (std::size_t i = 0; i < line.size(); ++i) {
        // ZDLE and the byte after it are one unit, so both are skipped; what is left are the bytes
        // sent as they are.
        if (line[i] == 0x18) {
          ++i;
          continue;
        }
        EXPECT_FALSE(escaped_by_default(line[i]) || (controls && (line[i] & 0x60) == 0))
            << "raw " << int{line[i]} << " at " << i;
      }
      const auto events = decode(line);
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[1], data(End::crce, all));
    }
  }
  // CR after '@' (either parity), as lrzsz does; not after anything else.
  Escaper escaper;
  Bytes out;
  // CR is 0x0D, so it becomes ZDLE and M (0x4D); 0x8D becomes ZDLE and 0xCD. 0xC0 is '@' with the
  // parity bit set. The CR after A stays raw. The literal is split so that A is not read as part
  // of \x8D.
  escaper.append(bytes_of(std::string("@\r\xC0\x8D"
                                      "A\r@@\r")),
                 out);
  EXPECT_EQ(out, bytes_of(std::string("@\x18M\xC0\x18\xCD"
                                      "A\r@@\x18M")));
}

TEST(ZmodemCodec, RubOutEscapes) {
  // lrzsz's ZRUB0 and ZRUB1: 0x7F and 0xFF as ZDLE 'l' and ZDLE 'm'.
  Escaper escaper;
  Bytes line;
  append_header(line, Form::bin16, Header::at(Type::zdata, 0), escaper);
  // The h is not data: it is the byte that ends the subpacket, here ZCRCE, and the CRC covers it
  // along with the data.
  const Bytes body{0x7F, 0xFF, 'h'};
  const std::uint16_t crc = transfer::crc16(body);
  // Built by hand because Escaper sends 0x7F and 0xFF raw.
  for (const int b : {0x18, int{'l'}, 0x18, int{'m'}, 0x18, int{'h'}})
    line.push_back(static_cast<std::uint8_t>(b));
  // The CRC goes high byte first and without escaping, so a new body must not give a CRC byte that
  // needs it, such as 0x18.
  line.push_back(static_cast<std::uint8_t>(crc >> 8));
  line.push_back(static_cast<std::uint8_t>(crc));
  const auto events = decode_every_way(line);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], data(End::crce, Bytes{0x7F, 0xFF}));
}

struct RoundTripCase {
  Form form;
  bool controls;
};

class ZmodemRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Data that tries the escaping: every value, CR after '@', runs of ZDLE, what looks like the
// start of a header.
Bytes awkward_data(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  // With controls escaped, the 0x01 and 0x02 here go out as ZDLE A and ZDLE B, so after the pads
  // the line shows what starts a binary or hex header.
  const std::string pieces[] = {"@\r",
                                "\xC0\x8D",
                                "\x18\x18\x18\x18\x18\x18",
                                "**\x18"
                                "B00",
                                "*\x01",
                                "**\x02",
                                "*\x18"
                                "C\x0a",
                                "\x11\x13\x91\x93",
                                "\x7f\xff"};
  Bytes out;
  while (out.size() < size) {
    if (random() % 4 == 0) {
      const std::string& p = pieces[random() % std::size(pieces)];
      out.insert(out.end(), p.begin(), p.end());
    } else {
      out.push_back(static_cast<std::uint8_t>(random()));
    }
  }
  // The last piece may run past the size, so the end is cut off; a size of 0 skips the loop and
  // gives no bytes. The same size and seed give the same bytes again, which lets tests call this
  // twice, once for the line and once for the expected events.
  out.resize(size);
  return out;
}

TEST_P(ZmodemRoundTrip, EveryHeaderAndEnd) {
  const auto [form, controls] = GetParam();
  Escaper escaper(controls);
  // Stray pads and a ZDLE that start no header; expected has no event for them.
  Bytes line = bytes_of(std::string("garbage ** \x18 first\r\n"));
  std::vector<Rec> expected;
  unsigned seed = 0;
  for (std::uint8_t t = 0; t < zmodem::type_count; ++t) {
    // Sent low byte first, 0x0D40 puts CR right after '@' and 0x7F7F8D40 does so with the parity
    // bit set; 0x11131810 is four bytes that all need escaping.
    for (const std::uint32_t position : {0u, 0x0D40u, 0x11131810u, 0xFFFFFFFFu, 0x7F7F8D40u}) {
      const Header h = Header::at(static_cast<Type>(t), position);
      append_header(line, form, h, escaper);
      expected.push_back(header(form, h));
      const auto type = static_cast<Type>(t);
      // Only these four types are followed by subpackets here; for the rest the header alone is
      // checked.
      if (type != Type::zdata && type != Type::zfile && type != Type::zsinit &&
          type != Type::zcommand) {
        continue;
      }
      const bool crc32 = form == Form::bin32;
      // ZCRCG and ZCRCQ leave the frame open, so their subpackets can follow one another under one
      // header. ZCRCE closes it, so it comes last.
      for (const End end : {End::crcg, End::crcq, End::crce}) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{700}}) {
          const Bytes d = awkward_data(size, ++seed);
          append_subpacket(line, d, end, crc32, escaper);
          expected.push_back(data(end, d));
          // Another subpacket after ZCRCE would have no frame, so only size 0 is sent with this
          // end, and the ZCRCW subpacket below gets a header of its own.
          if (end == End::crce) break;
        }
      }
      // A frame ended with ZCRCW, of the largest size.
      const Bytes d = awkward_data(zmodem::max_subpacket, ++seed);
      append_header(line, form, h, escaper);
      expected.push_back(header(form, h));
      append_subpacket(line, d, End::crcw, crc32, escaper);
      expected.push_back(data(End::crcw, d));
    }
  }
  EXPECT_EQ(decode_every_way(line), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ZmodemRoundTrip,
    testing::Values(RoundTripCase{Form::hex, false}, RoundTripCase{Form::bin16, false},
                    RoundTripCase{Form::bin32, false}, RoundTripCase{Form::hex, true},
                    RoundTripCase{Form::bin16, true}, RoundTripCase{Form::bin32, true}));

TEST(ZmodemCodec, BitFlipsAreNeverTakenForGood) {
  Escaper escaper;
  Bytes line;
  append_header(line, Form::hex, Header::flags(Type::zrinit, 0x23), escaper);
  append_header(line, Form::bin16, Header::at(Type::zdata, 0), escaper);
  append_subpacket(line, awkward_data(60, 1), End::crcg, false, escaper);
  append_subpacket(line, awkward_data(40, 2), End::crce, false, escaper);
  append_header(line, Form::bin32, Header::at(Type::zdata, 100), escaper);
  append_subpacket(line, awkward_data(60, 3), End::crcq, true, escaper);
  append_subpacket(line, awkward_data(40, 4), End::crcw, true, escaper);
  append_header(line, Form::hex, Header::at(Type::zeof, 200), escaper);
  // Where the ZFIN header starts. Damage before this point must not cost the decoder ZFIN; damage
  // inside it may.
  const std::size_t last = line.size();
  append_header(line, Form::hex, Header{Type::zfin, {}}, escaper);
  const std::vector<Rec> original = decode(line);
  ASSERT_EQ(original.size(), 9u);
  for (std::size_t i = 0; i < line.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes damaged = line;
      damaged[i] ^= static_cast<std::uint8_t>(1 << bit);
      const std::vector<Rec> events = decode(damaged);
      for (const Rec& r : events) {
        // A damaged event may be missing or reported as bad, but one that passes its CRC has to
        // equal an original one. Order and number are not checked.
        if (good(r)) {
          EXPECT_NE(std::find(original.begin(), original.end(), r), original.end())
              << "byte " << i << " bit " << bit << " gave " << r;
        }
      }
      // Whatever the damage, the decoder finds the headers after it.
      if (i < last) {
        EXPECT_TRUE(!events.empty() && events.back() == original.back())
            << "byte " << i << " bit " << bit;
      }
    }
  }
}

TEST(ZmodemCodec, Cancel) {
  Escaper escaper;
  const Bytes five{0x18, 0x18, 0x18, 0x18, 0x18};
  Bytes fin;
  append_header(fin, Form::hex, Header{Type::zfin, {}}, escaper);
  // Between headers, inside a subpacket, and inside a header.
  Bytes line = bytes_of(std::string("text"));
  line.insert(line.end(), five.begin(), five.end());
  // ZCRCG keeps the frame open, so the a and b further on are the start of a second subpacket when
  // the five CANs arrive. The result is a cancel alone, with no bad_data.
  append_header(line, Form::bin32, Header::at(Type::zdata, 0), escaper);
  append_subpacket(line, awkward_data(100, 1), End::crcg, true, escaper);
  line.insert(line.end(), {'a', 'b'});
  line.insert(line.end(), five.begin(), five.end());
  line.insert(line.end(), fin.begin(), fin.end());
  // Eight bytes are the two pads, ZDLE, B and the digits 0800. The first CAN is no digit and gives
  // bad_header, and it still counts as one of the five for the cancel.
  line.insert(line.end(), fin.begin(), fin.begin() + 8);
  line.insert(line.end(), five.begin(), five.end());
  line.insert(line.end(), fin.begin(), fin.end());
  const Rec zfin = header(Form::hex, Header{Type::zfin, {}});
  EXPECT_EQ(decode_every_way(line),
            (std::vector<Rec>{only(Kind::cancel), header(Form::bin32, Header::at(Type::zdata, 0)),
                              data(End::crcg, awkward_data(100, 1)), only(Kind::cancel), zfin,
                              only(Kind::bad_header), only(Kind::cancel), zfin}));
  // Four are not a cancel.
  line = Bytes(4, 0x18);
  line.insert(line.end(), fin.begin(), fin.end());
  EXPECT_EQ(decode_every_way(line), std::vector<Rec>{zfin});
  // Ours: ten CAN, ten backspaces; one cancel.
  Bytes ours;
  zmodem::append_cancel(ours);
  EXPECT_EQ(ours, bytes_of(std::string(10, '\x18') + std::string(10, '\b')));
  EXPECT_EQ(decode_every_way(ours), std::vector<Rec>{only(Kind::cancel)});
}

TEST(ZmodemCodec, OversizeSubpacketIsBad) {
  for (const bool crc32 : {false, true}) {
    Escaper escaper;
    Bytes line;
    append_header(line, crc32 ? Form::bin32 : Form::bin16, Header::at(Type::zdata, 0), escaper);
    append_subpacket(line, awkward_data(zmodem::max_subpacket, 1), End::crcg, crc32, escaper);
    // One byte more than the largest size, with a correct CRC, so it is the size alone that makes
    // it bad_data. The next event is then the ZEOF header.
    append_subpacket(line, awkward_data(zmodem::max_subpacket + 1, 2), End::crcg, crc32, escaper);
    append_header(line, Form::hex, Header::at(Type::zeof, 9), escaper);
    EXPECT_EQ(
        decode_every_way(line),
        (std::vector<Rec>{header(crc32 ? Form::bin32 : Form::bin16, Header::at(Type::zdata, 0)),
                          data(End::crcg, awkward_data(zmodem::max_subpacket, 1)),
                          only(Kind::bad_data), header(Form::hex, Header::at(Type::zeof, 9))}));
  }
}

TEST(ZmodemCodec, BadHeadersAndResync) {
  Escaper escaper;
  const Header zrpos = Header::at(Type::zrpos, 77);
  Bytes good_hex;
  append_header(good_hex, Form::hex, zrpos, escaper);
  std::string text(good_hex.begin(), good_hex.end());
  Bytes line;
  auto add = [&](const std::string& s) { line.insert(line.end(), s.begin(), s.end()); };
  // None of this gets as far as a header, so it gives no event, not even bad_header: after a pad
  // and ZDLE, Z names no header form.
  add("noise * ** \x18 *\x18Z ");
  add("**\x18"
      "B0900000000a87d\r\x8a\x11");  // CRC wrong
  add("**\x18"
      "B0900000000A87C\r\x8a\x11");  // upper case
  add("**\x18"
      "B14000000008d5c\r\x8a\x11");  // type 20 with its CRC
  add("**\x18"
      "B09000*");  // broken off by the next header
  add(text);
  // Binary: a wrong CRC, an unknown type with its CRC, a subpacket end inside.
  Bytes bin;
  append_header(bin, Form::bin32, zrpos, escaper);
  Bytes broken = bin;
  // Index 5 is the second position byte, after '*', ZDLE, C, the type and 77. The position becomes
  // 77 + 256 = 333 while the CRC stays that of 77.
  broken[5] ^= 1;
  line.insert(line.end(), broken.begin(), broken.end());
  append_header(line, Form::bin16, Header::at(static_cast<Type>(0x55), 1), escaper);
  // ZDLE h ends a subpacket and has no place in a header, so this one is bad and the whole header
  // after it is still found.
  line.insert(line.end(), {'*', 0x18, 'A', 9, 0x18, 'h'});
  line.insert(line.end(), bin.begin(), bin.end());
  const Rec bad = only(Kind::bad_header);
  EXPECT_EQ(decode_every_way(line), (std::vector<Rec>{bad, bad, bad, bad, header(Form::hex, zrpos),
                                                      bad, bad, bad, header(Form::bin32, zrpos)}));
}

TEST(ZmodemCodec, HeaderInsideDataEndsTheFrame) {
  Escaper escaper;
  Bytes line;
  append_header(line, Form::bin32, Header::at(Type::zdata, 0), escaper);
  append_subpacket(line, awkward_data(300, 1), End::crcg, true, escaper);
  Bytes cut;
  append_subpacket(cut, awkward_data(300, 2), End::crcg, true, escaper);
  // The subpacket stops after 150 of its bytes, short of its 300 data bytes, and a new header
  // follows. The decoder gives bad_data for the piece, then the header.
  line.insert(line.end(), cut.begin(), cut.begin() + 150);
  append_header(line, Form::bin32, Header::at(Type::zdata, 300), escaper);
  append_subpacket(line, awkward_data(10, 3), End::crce, true, escaper);
  // ZCRCE has closed the frame, so these 20 bytes are noise between headers and give no bad_data.
  line.insert(line.end(), cut.begin(), cut.begin() + 20);
  append_header(line, Form::hex, Header::at(Type::zeof, 310), escaper);
  EXPECT_EQ(
      decode_every_way(line),
      (std::vector<Rec>{
          header(Form::bin32, Header::at(Type::zdata, 0)), data(End::crcg, awkward_data(300, 1)),
          only(Kind::bad_data), header(Form::bin32, Header::at(Type::zdata, 300)),
          data(End::crce, awkward_data(10, 3)), header(Form::hex, Header::at(Type::zeof, 310))}));
}

TEST(ZmodemCodec, DataLikeAHeaderOfTheOtherCrcIsData) {
  // With controls escaped, '*' 0x01 goes out as the start of a CRC-16 header, and what
  // follows can be one; in a CRC-32 frame it is data.
  Bytes inner;
  Escaper plain_escaper;
  append_header(inner, Form::bin16, Header::at(Type::zdata, 5), plain_escaper);
  Bytes d{'x', '*', 0x01};
  // The first three bytes of inner are '*', ZDLE and A. In d the '*' and 0x01 stand for them,
  // since the escaper turns 0x01 into ZDLE A; the type, position and CRC follow from inner.
  d.insert(d.end(), inner.begin() + 3, inner.end());
  d.push_back('y');
  Escaper escaper(true);
  Bytes line;
  append_header(line, Form::bin32, Header::at(Type::zdata, 0), escaper);
  append_subpacket(line, d, End::crce, true, escaper);
  EXPECT_EQ(
      decode_every_way(line),
      (std::vector<Rec>{header(Form::bin32, Header::at(Type::zdata, 0)), data(End::crce, d)}));
}

TEST(ZmodemCodec, FlowControlNoiseIsIgnored) {
  std::mt19937 random(5);
  const std::uint8_t noise[] = {0x11, 0x13, 0x91, 0x93};
  Bytes line;
  for (const std::uint8_t b : sz_session) {
    // A noise byte can land anywhere, also between a ZDLE and the byte it escapes or among hex
    // digits. Data with these values is sent escaped, so a raw one can be dropped.
    if (random() % 3 == 0) line.push_back(noise[random() % 4]);
    line.push_back(b);
  }
  EXPECT_EQ(decode_every_way(line), decode(sz_session));
}

TEST(ZmodemCodec, ResetDropsTheFrame) {
  Escaper escaper;
  Bytes line;
  append_header(line, Form::bin16, Header::at(Type::zdata, 0), escaper);
  Decoder d;
  Event e;
  bool got = false;
  EXPECT_EQ(d.feed(line, e, got), line.size());
  ASSERT_TRUE(got);
  line.clear();
  append_subpacket(line, awkward_data(50, 1), End::crcg, false, escaper);
  line.resize(30);
  // got is still true from the header; feed has to set it to false itself when there is no event.
  EXPECT_EQ(d.feed(line, e, got), line.size());
  EXPECT_FALSE(got);
  d.reset();
  // What follows the reset is not data: the rest of the subpacket is skipped.
  line.clear();
  append_subpacket(line, awkward_data(50, 1), End::crcg, false, escaper);
  append_header(line, Form::hex, Header::at(Type::zeof, 50), escaper);
  // Feeding goes on at byte 30, where the first part left off. The 33 below is those 30 plus the
  // header's three trailing bytes. The first event is the header, so the skipped data gives no
  // bad_data.
  std::span<const std::uint8_t> rest(line);
  // Up to the header's last digit (its CR, LF and XON are left).
  EXPECT_EQ(d.feed(rest.subspan(30), e, got), rest.size() - 33);
  ASSERT_TRUE(got);
  EXPECT_EQ(e.kind, Kind::header);
  EXPECT_EQ(e.header, Header::at(Type::zeof, 50));
}

}  // namespace
