// The terminal's ZMODEM auto-start: real sz and rz start it, at the last digit of their first
// header; text that only looks like a header does not.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/process.h"
#include "tests/support.h"
#include "zmodem/autostart.h"

namespace {

using zmodem::AutoStart;
using Seen = AutoStart::Seen;

// Where in the bytes the detector spoke, and what it said.
std::vector<std::pair<std::size_t, Seen>> detect(const std::string& bytes, AutoStart& a) {
  std::vector<std::pair<std::size_t, Seen>> seen;
  // The index recorded is that of the byte whose feed gave the answer, so the tests check when the
  // detector speaks as well as what it says.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const Seen s = a.feed(static_cast<std::uint8_t>(bytes[i]));
    if (s != Seen::nothing) seen.emplace_back(i, s);
  }
  return seen;
}

std::vector<std::pair<std::size_t, Seen>> detect(const std::string& bytes) {
  AutoStart a;
  return detect(bytes, a);
}

// The literals are split after \x18 because a hex escape takes every hex digit that follows it,
// and the B and the zeros would join it.
const std::string zrqinit =
    "**\x18"
    "B00000000000000\r\x8a\x11";
const std::string zrinit =
    "**\x18"
    "B0100000023be50\r\x8a\x11";
// Two pads, ZDLE and B take indexes 0 to 3 and the 14 digits take 4 to 17; CR, 0x8A and XON are
// the last three bytes.
constexpr std::size_t last_digit = 17;  // of a hex header's 21 bytes

struct Case {
  const char* name;
  std::string bytes;
  Seen seen;  // at the last digit of the header that ends the bytes' last 4 (or nothing)
};

class ZmodemAutoStart : public testing::TestWithParam<Case> {};

TEST_P(ZmodemAutoStart, SeesOnlyRealStarts) {
  const Case& c = GetParam();
  const auto seen = detect(c.bytes);
  if (c.seen == Seen::nothing) {
    EXPECT_TRUE(seen.empty());
  } else {
    // Size minus 4 is the last digit, since CR, 0x8A and XON follow it. For SzFirstBytes that is
    // 24 - 4 = 20, or 3 + 17. A case that expects a start must therefore end with a whole 21-byte
    // header.
    const std::size_t at = c.bytes.size() - 4;
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, Seen>>{{at, c.seen}}));
  }
}

// Among the cases that must stay silent, Zrpos and Zfin have a right CRC but are not starts,
// CutShort has 13 digits where 14 are needed, and Typed has no ZDLE byte (its ^X is two
// characters). Binary gives its length because its NULs would end a C string.
INSTANTIATE_TEST_SUITE_P(
    Lines, ZmodemAutoStart,
    testing::Values(
        Case{"SzFirstBytes", "rz\r" + zrqinit, Seen::sender},
        Case{"RzFirstBytes", "rz waiting to receive." + zrinit, Seen::receiver},
        Case{"AmongText", "Welcome.\r\n* ** *\x18 **B00 ready\r\n" + zrqinit, Seen::sender},
        Case{"AfterABrokenOne",
             "**\x18"
             "B0100" +
                 zrinit,
             Seen::receiver},
        Case{"MorePads",
             "*****\x18"
             "B00000000000000\r\x8a\x11",
             Seen::sender},
        Case{"BadCrc",
             "**\x18"
             "B00000000000001\r\x8a\x11",
             Seen::nothing},
        Case{"BadFlags",
             "**\x18"
             "B0100000021be50\r\x8a\x11",
             Seen::nothing},
        Case{"UpperCase",
             "**\x18"
             "B0100000023BE50\r\x8a\x11",
             Seen::nothing},
        Case{"Zrpos",
             "**\x18"
             "B0900000000a87c\r\x8a\x11",
             Seen::nothing},
        Case{"Zfin",
             "**\x18"
             "B0800000000022d\r\x8a",
             Seen::nothing},
        Case{"Typed", "you type **B00000000000000 and **^XB00000000000000\r\n", Seen::nothing},
        Case{"OnePad",
             "*\x18"
             "B00000000000000\r\x8a\x11",
             Seen::nothing},
        Case{"Binary",
             std::string("*\x18"
                         "A\0\0\0\0\0\0\0 ok",
                         14),
             Seen::nothing},
        Case{"CutShort",
             "**\x18"
             "B0000000000000\r\x8a\x11 ",
             Seen::nothing}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ZmodemAutoStartFeeds, StateCarriesOverUntilReset) {
  AutoStart a;
  EXPECT_TRUE(detect(zrqinit.substr(0, 9), a).empty());
  // Nine bytes went in before, so the digit at index 17 of the header is at index 8 of this piece.
  EXPECT_EQ(detect(zrqinit.substr(9), a),
            (std::vector<std::pair<std::size_t, Seen>>{{last_digit - 9, Seen::sender}}));
  EXPECT_TRUE(detect(zrinit.substr(0, 9), a).empty());
  // Without the reset the remaining 12 bytes would complete the header, as they did above for
  // ZRQINIT.
  a.reset();
  EXPECT_TRUE(detect(zrinit.substr(9), a).empty());
}

// The first bytes of a real program on a pipe.
std::string first_bytes(const std::vector<std::string>& args, const std::string& dir) {
  test::Process p(args, dir);
  // The CR and 0x8A come after the last digit, so once they are there the whole header is in the
  // output. EXPECT is used because ASSERT works only in a function that returns void.
  EXPECT_TRUE(p.wait_for_output("\r\x8a", 10)) << p.err;
  return p.out;
}

TEST(ZmodemAutoStartFeeds, RealSzAndRz) {
  if (!test::installed("sz") || !test::installed("rz")) GTEST_SKIP() << "lrzsz not installed";
  test::TempDir dir;
  dir.write("file.txt", "some text\n");
  const std::string sz = first_bytes({"sz", "file.txt"}, dir.path());
  const std::size_t sz_header = sz.find(
      "**\x18"
      "B");
  ASSERT_NE(sz_header, std::string::npos);
  EXPECT_EQ(detect(sz),
            (std::vector<std::pair<std::size_t, Seen>>{{sz_header + last_digit, Seen::sender}}));
  const std::string rz = first_bytes({"rz"}, dir.path());
  const std::size_t rz_header = rz.find(
      "**\x18"
      "B");
  ASSERT_NE(rz_header, std::string::npos);
  EXPECT_EQ(detect(rz),
            (std::vector<std::pair<std::size_t, Seen>>{{rz_header + last_digit, Seen::receiver}}));
}

}  // namespace
