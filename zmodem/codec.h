// ZMODEM on the line, without any I/O: headers (hex, binary with CRC-16, binary with CRC-32),
// ZDLE escaping of the bytes the peer asks for, data subpackets and their ends, the cancel
// sequence, and a decoder that finds headers and subpackets again in damaged input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zmodem {

inline constexpr std::uint8_t zpad = '*';
inline constexpr std::uint8_t zdle = 0x18;  // also CAN
inline constexpr std::uint8_t zbin = 'A';
inline constexpr std::uint8_t zhex = 'B';
inline constexpr std::uint8_t zbin32 = 'C';

enum class Type : std::uint8_t {
  zrqinit = 0,
  zrinit = 1,
  zsinit = 2,
  zack = 3,
  zfile = 4,
  zskip = 5,
  znak = 6,
  zabort = 7,
  zfin = 8,
  zrpos = 9,
  zdata = 10,
  zeof = 11,
  zferr = 12,
  zcrc = 13,
  zchallenge = 14,
  zcompl = 15,
  zcan = 16,
  zfreecnt = 17,
  zcommand = 18,
  zstderr = 19,
};
inline constexpr std::uint8_t type_count = 20;

// The ends of a data subpacket: ZCRCE ends the frame, ZCRCG goes on without an answer, ZCRCQ
// goes on and asks for a ZACK, ZCRCW ends the frame and asks for a ZACK.
enum class End : std::uint8_t { crce = 'h', crcg = 'i', crcq = 'j', crcw = 'k' };

// ZRINIT's capability flags (its ZF0, the header's fourth byte).
inline constexpr std::uint8_t canfdx = 0x01;
inline constexpr std::uint8_t canovio = 0x02;
inline constexpr std::uint8_t canbrk = 0x04;
inline constexpr std::uint8_t canfc32 = 0x20;
inline constexpr std::uint8_t escctl = 0x40;
inline constexpr std::uint8_t esc8 = 0x80;
// ZFILE's conversion option (ZF0, the fourth byte): binary, or resume an interrupted file.
inline constexpr std::uint8_t zcbin = 1;
inline constexpr std::uint8_t zcresum = 3;
// ZSINIT's ZF0: the sender wants control characters escaped.
inline constexpr std::uint8_t tescctl = 0x40;

// A header: its type and four bytes. As a position (ZRPOS, ZDATA, ZEOF, ZACK, ZCRC, and the
// receiver's buffer size in ZRINIT) they are little-endian, p[0] lowest; as flags p[3] is ZF0,
// p[2] ZF1, p[1] ZF2, p[0] ZF3.
struct Header {
  Type type = Type::zrqinit;
  std::array<std::uint8_t, 4> p{};
  std::uint32_t position() const;
  static Header at(Type type, std::uint32_t position);
  static Header flags(Type type, std::uint8_t zf0, std::uint8_t zf1 = 0, std::uint8_t zf2 = 0,
                      std::uint8_t zf3 = 0);
  bool operator==(const Header&) const = default;
};

enum class Form : std::uint8_t { hex, bin16, bin32 };

// Which bytes go out escaped: always ZDLE, DLE, XON, XOFF (in both parities) and CR after '@';
// with escape_controls every control byte (the peer's ESCCTL, or ours).
class Escaper {
 public:
  explicit Escaper(bool escape_controls = false);
  void append(std::uint8_t byte, std::vector<std::uint8_t>& out);
  void append(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
  bool escapes_controls() const { return controls_; }
  // A byte that went out without this escaper (a header's start, a subpacket's end): the CR
  // after '@' rule looks at the last byte on the line.
  void sent(std::uint8_t byte) { last_ = byte; }

 private:
  bool controls_;
  std::uint8_t last_ = 0;
  std::array<bool, 256> table_{};
};

// zlib's CRC-32 (the CRC-16 is transfer::crc16).
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// A header as it goes on the line. A hex header ends with CR, LF and (but for ZACK and ZFIN)
// XON.
void append_header(std::vector<std::uint8_t>& out, Form form, const Header& header,
                   Escaper& escaper);
// A data subpacket: the bytes escaped, ZDLE and the end, the CRC (CRC-32 when crc32), and an
// XON after a ZCRCW.
void append_subpacket(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data, End end,
                      bool crc32, Escaper& escaper);
// The cancel sequence: ten CAN, then ten backspaces that take them off a terminal's screen.
void append_cancel(std::vector<std::uint8_t>& out);

inline constexpr std::size_t max_subpacket = 8192;

// What the decoder found.
struct Event {
  enum class Kind : std::uint8_t {
    header,      // a header whose check passed: header, form
    bad_header,  // a header that failed its check, or whose type is unknown
    data,        // a data subpacket whose check passed: end, and the decoder's data()
    bad_data,    // a subpacket that failed its check or ran past max_subpacket
    cancel,      // five CAN in a row: the peer cancels
  };
  Kind kind = Kind::header;
  Header header;
  Form form = Form::hex;
  End end = End::crce;
};

// Finds headers and data subpackets in what arrives, in any pieces. After a header that
// data follows (ZDATA, ZFILE, ZSINIT, ZCOMMAND) it reads subpackets, checked as the header
// was (CRC-32 after a bin32 header), until one ends the frame (ZCRCE, ZCRCW) or fails; then
// headers again. What is not a header or a subpacket is skipped.
class Decoder {
 public:
  // Reads bytes until an event is complete or the bytes run out: the bytes taken, and whether
  // event was filled. Feed the rest again after an event.
  std::size_t feed(std::span<const std::uint8_t> bytes, Event& event, bool& got);
  // The last data event's bytes (valid until the next feed).
  std::span<const std::uint8_t> data() const { return {data_.data(), data_.size()}; }
  // Back to looking for a header (a receiver that has sent ZRPOS ignores data until a header).
  void reset();

 private:
  enum class Scan : std::uint8_t { idle, pad, zdle, hex, bin };
  enum class Step : std::uint8_t { more, good, bad };
  // The header finder, on every byte: in data too, where a header that checks out means the
  // sender broke the frame off.
  Step scan(std::uint8_t byte);
  // The subpacket reader, on a byte of data mode: whether an event was filled.
  bool read_data(std::uint8_t byte, Event& event);
  void leave_data();

  std::vector<std::uint8_t> data_;
  std::array<std::uint8_t, 9> head_{};  // type, four bytes, CRC (two or four)
  Scan scan_ = Scan::idle;
  Form head_form_ = Form::hex;
  std::uint8_t head_count_ = 0;  // bytes so far, or hex digits in a hex header
  bool head_escape_ = false;
  std::uint8_t can_run_ = 0;
  bool data_mode_ = false;
  bool data_crc32_ = false;
  bool escape_ = false;
  bool in_crc_ = false;
  bool clear_data_ = false;
  std::uint8_t trailer_ = 0;  // a hex header's CR and LF still to skip before its data
  std::uint8_t crc_count_ = 0;
  std::array<std::uint8_t, 4> crc_{};
  End end_ = End::crce;
};

}  // namespace zmodem
