/*
 * Builds and parses ZMODEM's line format over byte buffers. On the way out, the append functions
 * share an Escaper that remembers the last byte sent, so output must pass it in line order. On the
 * way in, Decoder::feed gives bytes to scan until a header checks out; if data follows that type,
 * read_data takes the bytes while scan still watches for a header that interrupts. Both directions
 * put CRC-16 high byte first and CRC-32 low byte first.
 */
#include "zmodem/codec.h"

#include <zlib.h>

#include <algorithm>

#include "transfer/crc16.h"

namespace zmodem {

namespace {

constexpr std::uint8_t xon = 0x11;
constexpr std::uint8_t xoff = 0x13;
constexpr std::uint8_t cr = 0x0D;
constexpr std::uint8_t lf = 0x0A;
constexpr std::uint8_t zrub0 = 'l';  // ZDLE 'l': 0x7F
constexpr std::uint8_t zrub1 = 'm';  // ZDLE 'm': 0xFF

// The mask drops the top bit, so 0x91 and 0x93 count as XON and XOFF too.
constexpr bool flow_control(std::uint8_t b) {
  return (b & 0x7F) == xon || (b & 0x7F) == xoff;
}

// The byte a ZDLE escape stands for; false when the byte after ZDLE escapes nothing.
bool unescape(std::uint8_t& b) {
  if (b == zrub0) {
    b = 0x7F;
  } else if (b == zrub1) {
    b = 0xFF;
  } else if ((b & 0x60) == 0x40) {
    // Undoes Escaper's XOR for codes 0x40-0x5F and 0xC0-0xDF: 'X' (0x58) gives back 0x18, and 0xD1
    // gives 0x91.
    b ^= 0x40;
  } else {
    return false;
  }
  return true;
}

// These codes have both 0x60 bits set, so an end cannot be mistaken for an escaped byte.
bool is_end(std::uint8_t b) {
  return b >= 'h' && b <= 'k';
}

bool data_follows(Type type) {
  return type == Type::zdata || type == Type::zfile || type == Type::zsinit ||
         type == Type::zcommand;
}

// Bytes of data the decoder can copy in a run: not ZDLE, not flow control, not a ZPAD that
// may start a header.
constexpr std::array<bool, 256> make_plain() {
  std::array<bool, 256> plain{};
  for (unsigned i = 0; i < 256; ++i) {
    const auto b = static_cast<std::uint8_t>(i);
    plain[i] = b != zdle && b != zpad && !flow_control(b);
  }
  return plain;
}
constexpr auto plain = make_plain();

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex(std::vector<std::uint8_t>& out, std::uint8_t b) {
  out.push_back(static_cast<std::uint8_t>(hex_digits[b >> 4]));
  out.push_back(static_cast<std::uint8_t>(hex_digits[b & 0x0F]));
}

int hex_value(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}

// Shifts make the result independent of the host's byte order and of the alignment of p.
std::uint32_t little_endian(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::uint32_t Header::position() const {
  return little_endian(p.data());
}

Header Header::at(Type type, std::uint32_t position) {
  Header h;
  h.type = type;
  // Position 0x1234 gives p = {0x34, 0x12, 0, 0}.
  for (int i = 0; i < 4; ++i) h.p[i] = static_cast<std::uint8_t>(position >> (8 * i));
  return h;
}

Header Header::flags(Type type, std::uint8_t zf0, std::uint8_t zf1, std::uint8_t zf2,
                     std::uint8_t zf3) {
  Header h;
  h.type = type;
  h.p = {zf3, zf2, zf1, zf0};
  return h;
}

Escaper::Escaper(bool escape_controls) : controls_(escape_controls) {
  for (unsigned i = 0; i < 256; ++i) {
    const auto b = static_cast<std::uint8_t>(i);
    const std::uint8_t low = b & 0x7F;
    // ZDLE is matched exactly, so 0x98 goes out as it is unless controls are escaped. The last
    // test takes 0x00-0x1F and 0x80-0x9F.
    table_[i] = b == zdle || low == 0x10 || low == xon || low == xoff ||
                (escape_controls && (b & 0x60) == 0);
  }
}

void Escaper::append(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  // Both sides ignore the top bit: 0x8D after '@' goes out as ZDLE 0xCD. last_ holds the byte as
  // it went out, after the XOR.
  if (table_[byte] || ((byte & 0x7F) == cr && (last_ & 0x7F) == '@')) {
    out.push_back(zdle);
    byte ^= 0x40;
  }
  out.push_back(byte);
  last_ = byte;
}

void Escaper::append(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  for (const std::uint8_t b : bytes) append(b, out);
}

// Passing an earlier result as crc continues it, which is how the end byte is added after a
// subpacket's data. zlib answers a null pointer with 0, the right value for an empty first piece.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  return static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

void append_header(std::vector<std::uint8_t>& out, Form form, const Header& header,
                   Escaper& escaper) {
  const std::array<std::uint8_t, 5> body{static_cast<std::uint8_t>(header.type), header.p[0],
                                         header.p[1], header.p[2], header.p[3]};
  if (form == Form::hex) {
    // Hex digits need no escaping, so this form bypasses the escaper and reports just its last
    // byte to it.
    out.insert(out.end(), {zpad, zpad, zdle, zhex});
    for (const std::uint8_t b : body) append_hex(out, b);
    const std::uint16_t crc = transfer::crc16(body);
    append_hex(out, static_cast<std::uint8_t>(crc >> 8));
    append_hex(out, static_cast<std::uint8_t>(crc));
    // The line feed with its top bit set, as lrzsz sends it; the XON restarts a peer that
    // a stray XOFF stopped (not after ZACK and ZFIN, which the peer answers at once).
    out.push_back(cr);
    out.push_back(lf | 0x80);
    if (header.type != Type::zack && header.type != Type::zfin) out.push_back(xon);
    escaper.sent(out.back());
    return;
  }
  out.insert(out.end(), {zpad, zdle, form == Form::bin32 ? zbin32 : zbin});
  escaper.sent(out.back());
  // The type is escaped like the rest: with controls escaped, ZDATA (0x0A) goes out as ZDLE 'J'.
  escaper.append(body, out);
  if (form == Form::bin32) {
    const std::uint32_t crc = crc32(body);
    for (int i = 0; i < 4; ++i) escaper.append(static_cast<std::uint8_t>(crc >> (8 * i)), out);
  } else {
    const std::uint16_t crc = transfer::crc16(body);
    escaper.append(static_cast<std::uint8_t>(crc >> 8), out);
    escaper.append(static_cast<std::uint8_t>(crc), out);
  }
}

void append_subpacket(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data, End end,
                      bool crc32, Escaper& escaper) {
  // An estimate, not a limit: 1024 bytes reserve 1168 more, an eighth for escapes and 16 for the
  // end, the CRC and the XON. With more escapes the vector still grows by itself.
  out.reserve(out.size() + data.size() + data.size() / 8 + 16);
  escaper.append(data, out);
  const auto e = static_cast<std::uint8_t>(end);
  // The end bypasses append, because this ZDLE must stay a bare marker. The CRC below covers the
  // data and then the end byte, but not the ZDLE.
  out.push_back(zdle);
  out.push_back(e);
  escaper.sent(e);
  if (crc32) {
    const std::uint32_t crc = zmodem::crc32({&e, 1}, zmodem::crc32(data));
    for (int i = 0; i < 4; ++i) escaper.append(static_cast<std::uint8_t>(crc >> (8 * i)), out);
  } else {
    const std::uint16_t crc = transfer::crc16({&e, 1}, transfer::crc16(data));
    escaper.append(static_cast<std::uint8_t>(crc >> 8), out);
    escaper.append(static_cast<std::uint8_t>(crc), out);
  }
  if (end == End::crcw) {
    out.push_back(xon);
    escaper.sent(xon);
  }
}

void append_cancel(std::vector<std::uint8_t>& out) {
  out.insert(out.end(), 10, zdle);
  out.insert(out.end(), 10, 0x08);
}

// Leaves data_ and clear_data_ alone: a reported subpacket stays readable until the next feed, and
// the remains of an unfinished one go when the next data header arrives.
void Decoder::reset() {
  scan_ = Scan::idle;
  head_escape_ = false;
  can_run_ = 0;
  leave_data();
}

// Leaves scan_ alone, so a header half matched while data was being read can still complete
// afterwards.
void Decoder::leave_data() {
  data_mode_ = false;
  escape_ = false;
  in_crc_ = false;
  trailer_ = 0;
}

// Step::more means either a header in progress or nothing found. Step::bad comes only after the
// form byte has been seen, so stray pads raise no event. One ZPAD is enough here, for the binary
// forms.
Decoder::Step Decoder::scan(std::uint8_t b) {
  switch (scan_) {
    case Scan::idle:
      if (b == zpad) scan_ = Scan::pad;
      return Step::more;
    case Scan::pad:
      if (b == zdle)
        scan_ = Scan::zdle;
      else if (b != zpad)
        scan_ = Scan::idle;
      return Step::more;
    case Scan::zdle:
      head_count_ = 0;
      head_escape_ = false;
      if (b == zhex) {
        head_form_ = Form::hex;
        scan_ = Scan::hex;
      } else if (b == zbin || b == zbin32) {
        head_form_ = b == zbin ? Form::bin16 : Form::bin32;
        scan_ = Scan::bin;
      } else {
        scan_ = b == zpad ? Scan::pad : Scan::idle;
      }
      return Step::more;
    case Scan::hex: {
      const int v = hex_value(b);
      if (v < 0) {
        scan_ = b == zpad ? Scan::pad : Scan::idle;
        return Step::bad;
      }
      std::uint8_t& slot = head_[head_count_ / 2];
      slot = (head_count_ % 2 == 0) ? static_cast<std::uint8_t>(v << 4)
                                    : static_cast<std::uint8_t>(slot | v);
      if (++head_count_ < 14) return Step::more;
      scan_ = Scan::idle;
      const std::uint16_t crc = transfer::crc16({head_.data(), 5});
      // The type is checked along with the CRC because feed casts head_[0] to Type.
      const bool good = head_[0] < type_count && head_[5] == (crc >> 8) && head_[6] == (crc & 0xFF);
      return good ? Step::good : Step::bad;
    }
    case Scan::bin: {
      if (b == zdle && !head_escape_) {
        head_escape_ = true;
        return Step::more;
      }
      if (head_escape_) {
        head_escape_ = false;
        // A second ZDLE in a row also ends up here and makes the header bad, whereas read_data
        // lets such a run pass.
        if (!unescape(b)) {
          scan_ = Scan::idle;
          return Step::bad;
        }
      }
      head_[head_count_++] = b;
      // Type, four bytes and the CRC: 5 + 4 for bin32, 5 + 2 for bin16, counted after unescaping.
      const std::uint8_t size = head_form_ == Form::bin32 ? 9 : 7;
      if (head_count_ < size) return Step::more;
      scan_ = Scan::idle;
      bool good = head_[0] < type_count;
      if (head_form_ == Form::bin32) {
        good = good && crc32({head_.data(), 5}) == little_endian(head_.data() + 5);
      } else {
        const std::uint16_t crc = transfer::crc16({head_.data(), 5});
        good = good && head_[5] == (crc >> 8) && head_[6] == (crc & 0xFF);
      }
      return good ? Step::good : Step::bad;
    }
  }
  return Step::more;
}

bool Decoder::read_data(std::uint8_t b, Event& event) {
  if (trailer_ > 0) {
    // A hex header's CR and LF come before its data.
    const std::uint8_t want = trailer_ == 2 ? cr : lf;
    // The top bit is ignored because append_header sends the line feed as 0x8A. Any other byte
    // ends the skipping and is read as data; the XON that may follow never gets here, since feed
    // drops it.
    if ((b & 0x7F) == want) {
      --trailer_;
      return false;
    }
    trailer_ = 0;
  }
  if (!escape_ && b == zdle) {
    escape_ = true;
    return false;
  }
  if (escape_) {
    if (b == zdle) return false;  // a run of CAN: the cancel count sees it
    escape_ = false;
    // Inside the CRC an end code is not accepted; it falls through to unescape, which refuses it,
    // and the subpacket is bad.
    if (is_end(b) && !in_crc_) {
      end_ = static_cast<End>(b);
      in_crc_ = true;
      crc_count_ = 0;
      return false;
    }
    if (!unescape(b)) {
      leave_data();
      event = Event{};
      event.kind = Event::Kind::bad_data;
      return true;
    }
  }
  if (!in_crc_) {
    if (data_.size() >= max_subpacket) {
      leave_data();
      event = Event{};
      event.kind = Event::Kind::bad_data;
      return true;
    }
    data_.push_back(b);
    return false;
  }
  crc_[crc_count_++] = b;
  if (crc_count_ < (data_crc32_ ? 4 : 2)) return false;
  in_crc_ = false;
  const auto e = static_cast<std::uint8_t>(end_);
  bool good;
  if (data_crc32_) {
    good = crc32({&e, 1}, crc32(data_)) == little_endian(crc_.data());
  } else {
    const std::uint16_t crc = transfer::crc16({&e, 1}, transfer::crc16(data_));
    good = crc_[0] == (crc >> 8) && crc_[1] == (crc & 0xFF);
  }
  if (!good) {
    leave_data();
    event = Event{};
    event.kind = Event::Kind::bad_data;
    return true;
  }
  // After ZCRCG or ZCRCQ data mode stays on, and the next byte begins another subpacket.
  if (end_ == End::crce || end_ == End::crcw) leave_data();
  event = Event{};
  event.kind = Event::Kind::data;
  event.end = end_;
  event.form = data_crc32_ ? Form::bin32 : Form::bin16;
  // Clearing waits for the next feed so that the caller can read data() after this event.
  clear_data_ = true;
  return true;
}

std::size_t Decoder::feed(std::span<const std::uint8_t> bytes, Event& event, bool& got) {
  got = false;
  if (clear_data_) {
    data_.clear();
    clear_data_ = false;
  }
  const std::uint8_t* const begin = bytes.data();
  const std::uint8_t* const end = begin + bytes.size();
  const std::uint8_t* p = begin;
  while (p < end) {
    // The bulk of a subpacket: plain bytes copied in runs.
    if (data_mode_ && !escape_ && !in_crc_ && trailer_ == 0 && scan_ == Scan::idle) {
      const std::uint8_t* q = p;
      // With 8190 bytes held the run may copy two more. At the limit it copies none, and the next
      // byte reaches read_data, which reports the overrun.
      const std::size_t room = max_subpacket - std::min(data_.size(), max_subpacket);
      const std::uint8_t* const stop = q + std::min<std::size_t>(room, end - q);
      while (q < stop && plain[*q]) ++q;
      if (q != p) {
        data_.insert(data_.end(), p, q);
        // The copied run holds no CAN, so it breaks a count begun before it.
        can_run_ = 0;
        p = q;
        if (p == end) break;
      }
    }
    const std::uint8_t b = *p;
    // Dropped ahead of all parsing, so flow control inside a header, an escape or a CRC does no
    // harm, and it does not break a run of CAN either.
    if (flow_control(b)) {
      ++p;
      continue;
    }
    // Escaped data never has two ZDLEs in a row, as a 0x18 byte goes out as ZDLE 'X', so a run of
    // five cannot come from file contents.
    if (b == zdle) {
      // The fifth CAN in a row cancels; the rest of the run (lrzsz sends ten) does not again.
      if (can_run_ < 5 && ++can_run_ == 5) {
        ++p;
        scan_ = Scan::idle;
        leave_data();
        event = Event{};
        event.kind = Event::Kind::cancel;
        got = true;
        break;
      }
    } else {
      can_run_ = 0;
    }
    if (data_mode_) {
      if (scan_ != Scan::idle || b == zpad) {
        // Kept so that a completed header can be rolled back by one byte. Any other result of this
        // scan is ignored: a failed header inside data raises no bad_header event.
        const Scan saved = scan_;
        const std::uint8_t count = head_count_;
        const bool escape = head_escape_;
        // A sender's binary headers have the CRC of its frames; one of the other CRC here
        // is data that escaped controls made look like one ('*', 0x01...).
        const Form same = data_crc32_ ? Form::bin32 : Form::bin16;
        if (scan(b) == Step::good && (head_form_ == Form::hex || head_form_ == same)) {
          // A header broke the frame off: report the frame, then read this byte again so
          // the header is the next event (storing a header byte again changes nothing).
          scan_ = saved;
          head_count_ = count;
          head_escape_ = escape;
          leave_data();
          event = Event{};
          event.kind = Event::Kind::bad_data;
          got = true;
          break;
        }
      }
      // Until a header is proven, its bytes are taken as data as well.
      ++p;
      if (read_data(b, event)) {
        got = true;
        break;
      }
      continue;
    }
    ++p;
    const Step step = scan(b);
    if (step == Step::more) continue;
    event = Event{};
    if (step == Step::bad) {
      event.kind = Event::Kind::bad_header;
      event.form = head_form_;
      got = true;
      break;
    }
    event.kind = Event::Kind::header;
    event.form = head_form_;
    // scan has refused types from type_count up, so the cast yields a named Type.
    event.header.type = static_cast<Type>(head_[0]);
    std::copy(head_.begin() + 1, head_.begin() + 5, event.header.p.begin());
    if (data_follows(event.header.type)) {
      data_mode_ = true;
      data_crc32_ = head_form_ == Form::bin32;
      escape_ = false;
      in_crc_ = false;
      trailer_ = head_form_ == Form::hex ? 2 : 0;
      if (data_.capacity() < max_subpacket) data_.reserve(max_subpacket);
      // Removes what a failed or interrupted subpacket left behind.
      data_.clear();
    }
    got = true;
    break;
  }
  // This can be 0 with got set: when an interrupting header's last byte comes first in bytes, it
  // is left for the next call. A caller's loop must therefore not take 0 as the end of input.
  return static_cast<std::size_t>(p - begin);
}

}  // namespace zmodem
