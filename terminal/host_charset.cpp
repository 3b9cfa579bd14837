// Host character sets: the upper half of code page 437 and of Latin-1, converted once by the
// system's iconv into UTF-8.
#include "terminal/host_charset.h"

#include <iconv.h>

#include <array>
#include <string>

namespace terminal {

namespace {

// Each table holds the UTF-8 form of one character set's upper half, entry i standing for
// character 0x80 + i. Both are filled through iconv when first needed and only read afterwards.
// Characters below 0x80 and the utf8 set never reach them.
struct UpperHalf {
  std::array<std::string, 128> utf8;
};

UpperHalf convert_upper_half(const char* iconv_name) {
  UpperHalf table;
  iconv_t cd = iconv_open("UTF-8", iconv_name);
  for (std::size_t i = 0; i < table.utf8.size(); ++i) {
    char in = static_cast<char>(0x80 + i);
    char out[8];
    // iconv advances these pointers and counts, so they start afresh for each byte. A UTF-8
    // character takes at most 4 bytes, so out is large enough.
    char* in_at = &in;
    std::size_t in_left = 1;
    char* out_at = out;
    std::size_t out_left = sizeof(out);
    if (cd != reinterpret_cast<iconv_t>(-1) &&
        iconv(cd, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1)) {
      table.utf8[i].assign(out, static_cast<std::size_t>(out_at - out));
    } else {
      table.utf8[i] = "\xEF\xBF\xBD";  // the replacement character: the system cannot say
    }
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return table;
}

}  // namespace

std::string_view host_char_bytes(HostCharset charset, const std::uint8_t& ch) {
  if (charset == HostCharset::utf8 || ch < 0x80) {
    // The view points at the caller's own ch and lasts only as long as that variable.
    return std::string_view(reinterpret_cast<const char*>(&ch), 1);
  }
  // The tables live until the program ends, so views into them stay valid.
  static const UpperHalf cp437 = convert_upper_half("CP437");
  static const UpperHalf latin1 = convert_upper_half("ISO-8859-1");
  return (charset == HostCharset::cp437 ? cp437 : latin1).utf8[ch - 0x80];
}

bool parse_host_charset(std::string_view name, HostCharset& out) {
  if (name == "utf8") {
    out = HostCharset::utf8;
  } else if (name == "cp437") {
    out = HostCharset::cp437;
  } else if (name == "latin1") {
    out = HostCharset::latin1;
  } else {
    // An unknown name leaves out unchanged.
    return false;
  }
  return true;
}

}  // namespace terminal
