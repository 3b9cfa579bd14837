// Tests of the real console: output translation, and TerminalConsole on a pseudo-terminal
// pair and on pipes (raw mode, keys in both key modes, a pipe's line feeds, breaks, signals,
// restore); the real program on a terminal that closes and in a tmux pane too small for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/system_clock.h"
#include "platform/posix/terminal_console.h"
#include "tests/process.h"
#include "tests/support.h"
#include "tests/tmux.h"

namespace platform::posix {
namespace {

// ---------------------------------------------------------------------------------------
// AnsiTranslator

std::string translate(std::string_view text, AnsiOptions options = {}) {
  // A fresh translator for this one call, so a half-finished sequence or a colour left set by one
  // case cannot leak into the next.
  AnsiTranslator translator(options);
  std::string out;
  translator.translate(text, out);
  return out;
}

// Encodes by hand, so the expected glyphs do not come from the code under test. There is no
// two-byte branch: pass code points below 0x80 or from 0x800 up. For example 0x2588 gives E2 96
// 88, and 0x1FB00 gives F0 9F AC 80.
std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

struct TranslationCase {
  std::string input;
  std::string expected;
};

// ESC Y is followed by a row and a column byte, each offset by 0x20 and counted from zero, while
// ANSI counts from one: 0x38 is 24 and becomes row 25, 'o' (0x6F) is 79 and becomes column 80.
// Sequences without an ANSI counterpart here vanish together with their parameter bytes, as ESC 4
// does with "abc". Bytes that are neither text nor mosaics come out as a question mark.
TEST(AnsiTranslator, ConsoleSequencesBecomeAnsi) {
  // Two inputs are pieced together because of C++ literals: "\x1b4abc" would be read as one long
  // hex escape, and a string built from a plain literal would stop at the NUL.
  const TranslationCase cases[] = {
      {"\x1bz", "\x1b[H\x1b[2J"},
      {"\x1bY  ", "\x1b[1;1H"},
      {"\x1bY\x38o", "\x1b[25;80H"},
      {"\x1bY\x22$", "\x1b[3;5H"},
      {"\x1bx5\x1by5", "\x1b[?25l\x1b[?25h"},
      {"\x1bpA\x1bqB", "\x1b[7mA\x1b[27mB"},
      {std::string("\x1b") + "4abcX\x1bx1Y\x1b(Z", "XYZ"},
      {"\r\n\b\a\t", "\r\n\b\a\t"},
      {std::string("a\x01\x0e\x1a\x7f", 5) + std::string(1, '\0') + "b", "ab"},
      {" ~Hello", " ~Hello"},
      {"\x9f\xff", "??"},
  };
  for (const auto& c : cases) EXPECT_EQ(translate(c.input), c.expected) << c.input;
}

// The sequence is cut after ESC Y and again after the row byte, so the translator has to remember
// both the command and the parameter already taken. The 'x' shows that it is back to plain text
// afterwards.
TEST(AnsiTranslator, SequenceSplitAcrossCallsIsKept) {
  AnsiTranslator translator;
  std::string out;
  translator.translate("\x1bY", out);
  translator.translate("\x22", out);
  translator.translate("$x", out);
  EXPECT_EQ(out, "\x1b[3;5Hx");
}

// One byte as the program writes it, and the code point whose UTF-8 form is expected for it.
struct MosaicCase {
  std::uint8_t byte;
  char32_t glyph;
};

// A contiguous mosaic byte is its code plus 0x7F, a separated one its code plus 0x5F. Bits 0 to 4
// of the code are cells 1 to 5 and bit 6 is cell 6. Taken as a six-bit number n, the cells give
// 0x1FB00 + n - 1, but Unicode leaves out n = 21 and n = 42, which are the half blocks 0x258C and
// 0x2590. So 0x34 (n = 20) is 0x1FB13, and 0x36 (n = 22) is 0x1FB14, with the neighbours of each
// gap tested for that reason.
TEST(AnsiTranslator, MosaicsBecomeSextants) {
  const MosaicCase cases[] = {
      {0xA0, 0x1FB00},  // contiguous 0x21: cell 1
      {0xFE, 0x2588},   // contiguous 0x7F: all cells
      {0x80, 0x1FB00},  // separated 0x21
      {0xDE, 0x2588},   // separated 0x7F
      {0xB4, 0x258C},   // 0x35: cells 1, 3, 5
      {0xE9, 0x2590},   // 0x6A: cells 2, 4, 6
      {0xB3, 0x1FB13},  // 0x34: cells 3, 5
      {0xB5, 0x1FB14},  // 0x36: cells 2, 3, 5
      {0xDF, 0x1FB1E},  // 0x60: cell 6
      {0xFD, 0x1FB3B},  // 0x7E: cells 2..6
      {0xA1, 0x1FB01},  // 0x22: cell 2
      {0xBE, 0x1FB1D},  // 0x3F: cells 1..5
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate(std::string(1, static_cast<char>(c.byte))), utf8(c.glyph))
        << std::hex << int(c.byte);
  }
}

// Without the separated_sextants option, both kinds of mosaic give the same glyph.
TEST(AnsiTranslator, SeparatedMosaicsShareTheContiguousGlyphs) {
  for (int code = 0x21; code <= 0x7F; ++code) {
    // Mosaic codes are 0x21 to 0x3F and 0x60 to 0x7F. The gap has to be jumped: 0x40 + 0x5F is
    // 0x9F, which translates to a question mark.
    if (code == 0x40) code = 0x60;
    const std::string contiguous = translate(std::string(1, static_cast<char>(code + 0x7F)));
    const std::string separated = translate(std::string(1, static_cast<char>(code + 0x5F)));
    EXPECT_EQ(contiguous, separated) << std::hex << code;
    EXPECT_NE(contiguous, "?") << std::hex << code;
  }
}

// ESC i takes a foreground and a background digit. 0 becomes 30 or 40, 1 to 7 become 90 or 100
// plus the digit, and 9 is the terminal's own colour, 39 or 49; so "12" gives 91;102. A pair with
// a bad digit, such as "81" or "a1", is swallowed whole and changes nothing.
TEST(AnsiTranslator, ColourSequenceBecomesSgrColourOnlyWhenColourIsOn) {
  struct Case {
    std::string input;
    std::string coloured;
    std::string plain;
  };
  const Case cases[] = {
      {"\x1bi12A", "\x1b[91;102mA", "A"},
      {"\x1bi70\x1bi07", "\x1b[97;40m\x1b[30;107m", ""},
      {"\x1bi34\x1bi56", "\x1b[93;104m\x1b[95;106m", ""},
      {"\x1bi99", "\x1b[39;49m", ""},
      {"\x1bi93", "\x1b[39;103m", ""},
      {"\x1bi81B\x1bia1C", "BC", "BC"},
      // The clear takes the terminal's own colours back first, so the screen is cleared in
      // them; without colours set the clear is as ever.
      {"\x1bi14\x1bz", "\x1b[91;104m\x1b[39;49m\x1b[H\x1b[2J", "\x1b[H\x1b[2J"},
      {"\x1bi14\x1bi99\x1bz", "\x1b[91;104m\x1b[39;49m\x1b[H\x1b[2J", "\x1b[H\x1b[2J"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate(c.input, {.colour = true}), c.coloured) << c.input;
    // With colour off the sequence must still be consumed, or its digits would show up as text.
    EXPECT_EQ(translate(c.input), c.plain) << c.input;
  }
}

// Ending is tied to colours being set: nothing comes out before the first colour, and the second
// of two calls in a row adds nothing to the first one's reset.
TEST(AnsiTranslator, EndingColoursOnlyWhenSet) {
  AnsiTranslator translator({.colour = true});
  std::string out;
  translator.end_colours(out);
  EXPECT_EQ(out, "");
  translator.translate("\x1bi25x", out);
  translator.end_colours(out);
  translator.end_colours(out);
  EXPECT_EQ(out, "\x1b[92;105mx\x1b[39;49m");
}

// The separated glyphs run without gaps, so with the cells as a six-bit number n the code point is
// 0x1CE51 + n - 1, half blocks included: 0x35 has n = 21 and gives 0x1CE65. The last three cases
// check that contiguous bytes keep their usual glyphs under this option.
TEST(AnsiTranslator, SeparatedMosaicsBecomeSeparatedSextantsWhenAskedFor) {
  const MosaicCase cases[] = {
      {0x80, 0x1CE51},  // separated 0x21: cell 1
      {0x81, 0x1CE52},  // separated 0x22: cell 2
      {0x82, 0x1CE53},  // separated 0x23: cells 1, 2
      {0x94, 0x1CE65},  // separated 0x35: cells 1, 3, 5
      {0x9E, 0x1CE6F},  // separated 0x3F: cells 1..5
      {0xBF, 0x1CE70},  // separated 0x60: cell 6
      {0xC9, 0x1CE7A},  // separated 0x6A: cells 2, 4, 6
      {0xDE, 0x1CE8F},  // separated 0x7F: all cells
      {0xA0, 0x1FB00},  // contiguous 0x21 stays a contiguous sextant
      {0xB4, 0x258C},   // contiguous 0x35
      {0xFE, 0x2588},   // contiguous 0x7F
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate(std::string(1, static_cast<char>(c.byte)), {.separated_sextants = true}),
              utf8(c.glyph))
        << std::hex << int(c.byte);
  }
}

// The first argument is the switch that turns colour off, the second the value of an environment
// variable or null when it is unset. An empty value counts as unset, while a non-empty one turns
// colour off whatever it says, "0" included.
TEST(AnsiTranslator, ColourIsWantedUnlessTurnedOff) {
  struct Case {
    bool option;
    const char* env;
    bool wanted;
  };
  const Case cases[] = {
      {false, nullptr, true}, {false, "", true}, {false, "1", false},
      {true, nullptr, false}, {true, "", false}, {false, "0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colour_wanted(c.option, c.env), c.wanted)
        << c.option << " " << (c.env ? c.env : "unset");
  }
}

// ---------------------------------------------------------------------------------------
// TerminalConsole

// Safety limit for waits on the other end; never reached when things work.
constexpr int safety_ms = 5000;

// Returns once at least want bytes are in, and can return more, since a read takes whatever is
// there up to the buffer size. On a timeout, end of input or error it returns what it has, and the
// caller's comparison shows the shortfall.
std::string read_some(int fd, std::size_t want) {
  std::string got;
  const std::int64_t give_up = SystemClock().monotonic_us() + safety_ms * 1000;
  while (got.size() < want && SystemClock().monotonic_us() < give_up) {
    pollfd p{fd, POLLIN, 0};
    // The short poll brings the loop back to its time check, so a silent other end cannot block
    // the test in read.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Reads from fd until the output ends with marker; returns what came before it.
std::string read_until(int fd, std::string_view marker) {
  std::string got;
  const std::int64_t give_up = SystemClock().monotonic_us() + safety_ms * 1000;
  // The marker must be the last thing to arrive: if more bytes follow it, the loop runs on until
  // the limit and the check below fails.
  while (!got.ends_with(marker) && SystemClock().monotonic_us() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  // EXPECT rather than ASSERT, because a fatal assertion can be used only in a function returning
  // void. After a failure the caller gets the unstripped text.
  EXPECT_TRUE(got.ends_with(marker)) << testing::PrintToString(got);
  if (got.ends_with(marker)) got.resize(got.size() - marker.size());
  return got;
}

// The next key, waiting the way the idle wait does: on the input and on a pending ESC.
int next_key(TerminalConsole& console) {
  SystemClock clock;
  const std::int64_t give_up = clock.monotonic_us() + safety_ms * 1000;
  while (clock.monotonic_us() < give_up) {
    // Asks for a key before waiting, because the console may already hold keys it has read, which
    // a poll on the descriptor would not report.
    const int key = console.poll_key();
    if (key != no_key) return key;
    int timeout_ms = 100;
    const std::int64_t deadline = console.escape_deadline_us();
    // A negative deadline means that no ESC is waiting to be settled.
    if (deadline >= 0) {
      // The division rounds down, so one is added to wake after the deadline and not just before
      // it: with 2500 microseconds left the wait is 3 ms.
      timeout_ms = static_cast<int>((deadline - clock.monotonic_us()) / 1000 + 1);
      // A negative timeout would make poll wait without limit.
      if (timeout_ms < 0) timeout_ms = 0;
    }
    pollfd p{console.input_fd(), POLLIN, 0};
    // The result does not matter: after input or a timeout alike, the next poll_key decides
    // whether there is a key. A descriptor of -1 is ignored by poll, which then just sleeps.
    poll(&p, 1, timeout_ms);
  }
  return no_key;
}

// Stops at the first timeout, so missing keys show up as a shorter list in the caller's
// comparison.
std::vector<int> next_keys(TerminalConsole& console, std::size_t count) {
  std::vector<int> keys;
  while (keys.size() < count) {
    const int key = next_key(console);
    if (key == no_key) break;
    keys.push_back(key);
  }
  return keys;
}

// The assertion leaves this helper, not the calling test. The inputs are a few bytes long, so a
// single write is expected to take them whole.
void write_all(int fd, std::string_view bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Compared field by field, since a termios may also hold padding and fields of the platform's own,
// which a comparison of raw memory would take in.
bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

// The test plays the keyboard and screen on the master side, while the console gets the slave as
// both input and output. Because the fixture holds the slave open itself, its settings can still
// be read after a console, or a child process, is gone.
class PtyTest : public testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    // The slave has to be granted and unlocked before it can be opened.
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    // Taken before a console exists; the restore tests compare against this.
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed half-way, hence the checks against -1.
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

TEST_F(PtyTest, RawModeNeitherEchoesNorTranslates) {
  TerminalConsole console(slave_, slave_);
  std::string error;
  ASSERT_TRUE(console.start(error)) << error;
  termios mode{};
  ASSERT_EQ(tcgetattr(slave_, &mode), 0);
  EXPECT_EQ(mode.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(mode.c_iflag & (ICRNL | IXON | IXOFF), 0u);
  EXPECT_EQ(mode.c_oflag & OPOST, 0u);

  write_all(master_, "ab\r\n\x1a");
  // A terminal's line feed (Ctrl-J) is a key of its own, not the Enter key.
  EXPECT_EQ(next_keys(console, 5), (std::vector<int>{'a', 'b', 0x0D, 0x0A, 0x1A}));
  // Any echo would have reached the master before this output does.
  console.write("Z\n");
  console.flush();
  EXPECT_EQ(read_until(master_, "Z\n"), "");
}

TEST_F(PtyTest, KeySequencesAndLoneEscape) {
  TerminalConsole console(slave_, slave_);
  std::string error;
  ASSERT_TRUE(console.start(error)) << error;
  // Five keys come from these four inputs: the cursor sequence turns into two, ESC and 'A', while
  // ESC O P and ESC [ 3 ~ become one key each.
  write_all(master_, "\x1b[A\x1bOP\x1b[3~q");
  EXPECT_EQ(next_keys(console, 5), (std::vector<int>{0x1B, 'A', 0xF1, 0x7F, 'q'}));
  write_all(master_, "\x1b");
  // A lone ESC could be the start of a sequence, so it is handed over when its deadline has
  // passed; next_key shortens its wait to match. After that no deadline may be left.
  EXPECT_EQ(next_key(console), 0x1B);
  EXPECT_EQ(console.escape_deadline_us(), -1);
  EXPECT_EQ(console.poll_key(), no_key);
}

TEST_F(PtyTest, RawKeysComeAsSentButForTheFunctionCommandKey) {
  TerminalConsole console(slave_, slave_);
  std::string error;
  ASSERT_TRUE(console.start(error)) << error;
  console.set_raw_keys(true);
  // Both spellings of F1, ESC O P and ESC [ 1 1 ~, become raw_function_key. The cursor sequence
  // stays three separate bytes, and 0x7F and 0xF1 pass unchanged.
  write_all(master_, "\x1b[A\x1bOP\x7f\x1b[11~\xf1q");
  EXPECT_EQ(next_keys(console, 8), (std::vector<int>{0x1B, '[', 'A', raw_function_key, 0x7F,
                                                     raw_function_key, 0xF1, 'q'}));
  // ESC and O could still be F1: they wait, then come as they were.
  write_all(master_, "\x1bO");
  EXPECT_EQ(next_keys(console, 2), (std::vector<int>{0x1B, 'O'}));
  EXPECT_EQ(console.escape_deadline_us(), -1);
  // The key mode can be switched while the console runs: 0x7F, passed through a moment ago, now
  // becomes 0x08.
  console.set_raw_keys(false);
  write_all(master_, "\x1b[A\x7f");
  EXPECT_EQ(next_keys(console, 3), (std::vector<int>{0x1B, 'A', 0x08}));
  EXPECT_EQ(console.poll_key(), no_key);
}

// The setting for Ctrl-C, the keys that should then arrive for "xy", Ctrl-C, "a", and whether a
// break should be reported.
struct CtrlCCase {
  bool breaks;
  std::vector<int> keys;
  bool break_taken;
};

TEST_F(PtyTest, CtrlCIsBreakOrKey) {
  // As the break key, Ctrl-C also throws away what was typed ahead of it ("xy").
  const CtrlCCase cases[] = {{true, {'a'}, true}, {false, {'x', 'y', 0x03, 'a'}, false}};
  for (const bool raw_keys : {false, true}) {
    for (const auto& c : cases) {
      // Made anew in each round, so that its destructor puts the terminal back before the next one
      // starts.
      TerminalConsole console(slave_, slave_);
      std::string error;
      ASSERT_TRUE(console.start(error)) << error;
      console.set_raw_keys(raw_keys);
      console.set_ctrl_c_breaks(c.breaks);
      // Ctrl-C is written in octal because "\x03a" would be read as the single hex escape 0x3A.
      write_all(master_, "xy\003a");
      EXPECT_EQ(next_keys(console, c.keys.size()), c.keys);
      // A typed break wakes the idle wait as a signal does.
      pollfd wake{console.signal_fd(), POLLIN, 0};
      // No waiting is needed: reading the 'a' typed after it means the Ctrl-C has already been
      // seen.
      EXPECT_EQ(poll(&wake, 1, 0), c.break_taken ? 1 : 0);
      EXPECT_EQ(console.take_break(), c.break_taken);
      // Taking a break clears it, so one Ctrl-C is reported once.
      EXPECT_FALSE(console.take_break());
    }
  }
}

// A loop that never waits still gets what is typed: the looks at the keyboard it is spared
// are put off, never dropped. A Ctrl-C that breaks is found by the break check alone.
TEST_F(PtyTest, ALoopThatNeverWaitsStillGetsKeysAndBreaks) {
  struct Case {
    bool breaks;
    char typed;
  };
  const Case cases[] = {{false, 'a'}, {false, '\x03'}, {true, 'a'}, {true, '\x03'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.breaks << " " << int(c.typed));
    TerminalConsole console(slave_, slave_);
    std::string error;
    ASSERT_TRUE(console.start(error)) << error;
    console.set_ctrl_c_breaks(c.breaks);
    // Looks at the empty keyboard first, so the byte typed next arrives just after a look that
    // found nothing.
    EXPECT_EQ(console.poll_key(), no_key);
    write_all(master_, std::string_view(&c.typed, 1));
    const bool as_break = c.breaks && c.typed == '\x03';
    bool got = false;
    SystemClock clock;
    const std::int64_t give_up = clock.monotonic_us() + safety_ms * 1000;
    while (!got && clock.monotonic_us() < give_up) {
      // Spins without waiting on purpose. In the break case poll_key is not called at all, so
      // take_break has to find the Ctrl-C by itself.
      got = as_break ? console.take_break() : console.poll_key() == c.typed;
    }
    EXPECT_TRUE(got);
  }
}

TEST_F(PtyTest, OutputIsTranslatedAndFlushed) {
  TerminalConsole console(slave_, slave_);
  std::string error;
  ASSERT_TRUE(console.start(error)) << error;
  console.write("\x1bz\x1bY\x22$A\x1bpB\x1bq\r\n\xa0");
  // Raw output skips the translation but must keep its place after the text written before it.
  console.write_raw("\x1b[31m\n");
  console.flush();
  const std::string expected =
      "\x1b[H\x1b[2J\x1b[3;5HA\x1b[7mB\x1b[27m\r\n" + utf8(0x1FB00) + "\x1b[31m\n";
  EXPECT_EQ(read_some(master_, expected.size()), expected);
}

// With colour on, the reset 39;49 comes before the cursor and attribute resets; with colour off it
// must be absent. The 'M' written directly to the slave marks the end of what the console sent.
TEST_F(PtyTest, ColourReachesATerminalWhenAskedForAndIsTakenBackAtTheEnd) {
  for (const bool colour : {true, false}) {
    {
      TerminalConsole console(slave_, slave_, {.colour = colour});
      std::string error;
      ASSERT_TRUE(console.start(error)) << error;
      console.write("\x1bi12A");
      console.restore();
    }
    write_all(slave_, "M");
    EXPECT_EQ(read_until(master_, "M"),
              colour ? "\x1b[91;102mA\x1b[39;49m\x1b[?25h\x1b[0m" : "A\x1b[?25h\x1b[0m");
  }
}

TEST_F(PtyTest, RestoreGivesBackTheTerminal) {
  // One round restores twice and then runs the destructor, the other leaves it to the destructor
  // alone. Both must give the same bytes, so restoring takes effect once.
  for (const bool explicit_restore : {true, false}) {
    {
      TerminalConsole console(slave_, slave_);
      std::string error;
      ASSERT_TRUE(console.start(error)) << error;
      console.write("\x1bx5");
      if (explicit_restore) {
        console.restore();
        console.restore();
      }
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_TRUE(same_mode(original_, after));
    // Written past the console: anything a second restore had added would come before it.
    write_all(slave_, "M");
    EXPECT_EQ(read_until(master_, "M"), "\x1b[?25l\x1b[?25h\x1b[0m");
  }
}

TEST_F(PtyTest, FatalSignalPutsTheTerminalBackFirst) {
  for (const int sig : {SIGSEGV, SIGABRT}) {
    // The signal has to kill a process, so a child takes it. The parent then looks at the
    // terminal, which both share.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      TerminalConsole console(slave_, slave_);
      std::string error;
      // The exit codes tell a failed start (2) from a signal that did not kill (3). _exit is used
      // so that the child does not run the test program's exit handlers.
      if (!console.start(error)) _exit(2);
      if (sig == SIGABRT) abort();
      raise(sig);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // Putting the terminal back must not hide the cause: the child still has to die of the same
    // signal.
    EXPECT_EQ(WTERMSIG(status), sig);
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_TRUE(same_mode(original_, after));
    write_all(slave_, "M");
    EXPECT_EQ(read_until(master_, "M"), "\x1b[?25h\x1b[0m");
  }
}

// Input and output on pipes: no raw mode, bytes are keys, the end of input is quiet.
class PipeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(output_), 0);
    // Non-blocking, so that output_now can drain the pipe and stop when it is empty instead of
    // hanging while the write end is open.
    ASSERT_EQ(fcntl(output_[0], F_SETFL, O_NONBLOCK), 0);
  }
  void TearDown() override {
    close(output_[0]);
    close(output_[1]);
  }
  std::string output_now() {
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = read(output_[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
    return got;
  }
  int output_[2] = {-1, -1};
};

TEST_F(PipeTest, InputEndIsNotAnError) {
  struct InputCase {
    bool from_pipe;
    std::vector<int> keys;
  };
  const InputCase cases[] = {{true, {'x', 0x1B, 'y', 0x1B}}, {false, {}}};
  for (const auto& c : cases) {
    int in = -1;
    int feed[2] = {-1, -1};
    if (c.from_pipe) {
      ASSERT_EQ(pipe(feed), 0);
      write_all(feed[1], "x\x1by\x1b");
      // With the write end closed, the reader gets the four bytes and then the end of input.
      close(feed[1]);
      in = feed[0];
    } else {
      in = open("/dev/null", O_RDONLY);
    }
    ASSERT_GE(in, 0);
    {
      TerminalConsole console(in, output_[1]);
      std::string error;
      ASSERT_TRUE(console.start(error)) << error;
      // Keys still to be read: more can come from the keyboard.
      if (c.from_pipe) {
        EXPECT_FALSE(console.input_ended());
      }
      std::vector<int> keys;
      // input_fd turns to -1 once the console has met the end of input. The count of ten keeps a
      // console that misses the end from looping here forever.
      for (int i = 0; i < 10 && console.input_fd() >= 0; ++i) {
        const int key = console.poll_key();
        if (key != no_key) keys.push_back(key);
      }
      EXPECT_EQ(console.input_fd(), -1);
      // The ESC left at the end of input is given at once, there is nothing to wait for.
      for (int key; (key = console.poll_key()) != no_key;) keys.push_back(key);
      EXPECT_EQ(keys, c.keys);
      EXPECT_TRUE(console.input_ended());
      EXPECT_FALSE(console.key_ready());
      EXPECT_FALSE(console.take_break());
      EXPECT_FALSE(console.termination_requested());
      console.restore();
    }
    EXPECT_EQ(output_now(), "");  // not a terminal: nothing to reset
    close(in);
  }
}

// Lines piped in as today's systems write them end in line feeds alone: each is the Enter key,
// as in a command file. The line feed of a CR LF pair is no second one, even when the pair
// comes in two reads.
TEST_F(PipeTest, LineFeedsOfAPipeAreCarriageReturns) {
  int feed[2] = {-1, -1};
  ASSERT_EQ(pipe(feed), 0);
  TerminalConsole console(feed[0], output_[1]);
  std::string error;
  ASSERT_TRUE(console.start(error)) << error;
  struct Case {
    std::string bytes;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"l\nq\n", {'l', 0x0D, 'q', 0x0D}},
      {"a\r\nb\r", {'a', 0x0D, 0x0A, 'b', 0x0D}},
      {"\n", {0x0A}},
      {"\n\nz", {0x0D, 0x0D, 'z'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    write_all(feed[1], c.bytes);
    EXPECT_EQ(next_keys(console, c.keys.size()), c.keys);
    EXPECT_EQ(console.poll_key(), no_key);
  }
  console.restore();
  close(feed[0]);
  close(feed[1]);
}

// The real program with its keys from a pipe: `printf 'l\nq\n' | quorlink` lists drive A and
// ends.
TEST(PipedKeys, LinesEndedByLineFeedsAreCommands) {
  test::TempDir dir;
  dir.write("HELLO.TXT", "x");
  test::Process p({QUORLINK_BINARY}, dir.path());
  p.type("l\nq\n");
  p.close_input();
  EXPECT_EQ(p.wait_exit(), 0) << p.out;
  EXPECT_NE(p.out.find("HELLO"), std::string::npos) << p.out;
}

TEST_F(PipeTest, OutputThatIsNotATerminalGetsNoColour) {
  const int in = open("/dev/null", O_RDONLY);
  ASSERT_GE(in, 0);
  {
    // Colour depends on the output being a terminal, but the choice of glyphs does not: the
    // separated sextant still appears, and the clear comes without a colour reset before it.
    TerminalConsole console(in, output_[1], {.colour = true, .separated_sextants = true});
    std::string error;
    ASSERT_TRUE(console.start(error)) << error;
    console.write("\x1bi12A\x80\x1bz");
    console.restore();
  }
  std::string expected = "A";
  expected += utf8(0x1CE51);
  expected += "\x1b[H\x1b[2J";
  EXPECT_EQ(output_now(), expected);
  close(in);
}

TEST_F(PipeTest, SignalsBreakAndEnd) {
  struct sigaction before {};
  // A null new action only reads the current handler, to be compared at the end with the one left
  // after the consoles are gone.
  sigaction(SIGINT, nullptr, &before);
  for (const int ending : {SIGTERM, SIGHUP}) {
    const int in = open("/dev/null", O_RDONLY);
    ASSERT_GE(in, 0);
    TerminalConsole console(in, output_[1]);
    std::string error;
    ASSERT_TRUE(console.start(error)) << error;
    // This setting concerns a typed Ctrl-C; a SIGINT sent to the process must break all the same.
    console.set_ctrl_c_breaks(false);
    raise(SIGINT);
    pollfd wake{console.signal_fd(), POLLIN, 0};
    // In a single thread raise returns after the handler has run, so the wake-up must already be
    // there without waiting.
    EXPECT_EQ(poll(&wake, 1, 0), 1);
    EXPECT_TRUE(console.take_break());
    EXPECT_FALSE(console.take_break());
    // A break is not a request to end. In the second round this also shows that the earlier
    // console's signal is not carried over.
    EXPECT_EQ(console.termination_signal(), 0);
    raise(ending);
    EXPECT_EQ(console.termination_signal(), ending);
    // The first signal is the one that asked for the end.
    raise(ending == SIGTERM ? SIGHUP : SIGTERM);
    EXPECT_EQ(console.termination_signal(), ending);
    console.restore();
    close(in);
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(PipeTest, BigOutputGoesOutWithoutFlushAndBrokenOutputIsDropped) {
  const int in = open("/dev/null", O_RDONLY);
  ASSERT_GE(in, 0);
  TerminalConsole console(in, output_[1]);
  std::string error;
  ASSERT_TRUE(console.start(error)) << error;
  std::string expected;
  // Lines of 508 or 509 bytes make 20350 in total. Nobody reads during the loop, so the pipe must
  // hold whatever goes out; on Linux its usual size is 64 KiB.
  for (int i = 0; i < 40; ++i) {
    const std::string line = "line " + std::to_string(i) + std::string(500, '.') + "\r\n";
    console.write(line);
    expected += line;
  }
  std::string got = output_now();
  EXPECT_FALSE(got.empty());
  // How much has left before the flush is up to the console, but it must be an unbroken beginning
  // of the text.
  EXPECT_EQ(got, expected.substr(0, got.size()));
  console.flush();
  got += output_now();
  EXPECT_EQ(got, expected);
  // Broken output: the reader is gone. Writing must neither kill nor hang the program.
  close(output_[0]);
  // Gives TearDown a valid descriptor to close. The pipe itself still has no reader, so a write to
  // it fails and raises SIGPIPE, which by default would end the program.
  output_[0] = open("/dev/null", O_RDONLY);
  console.write("more");
  console.flush();
  // Writes once more after the failed flush, since output must still be accepted, and restore must
  // still return, when the other end is gone.
  console.write("and more");
  console.restore();
  close(in);
}

// The program on a terminal that is not its controlling one (a window's terminal handed to it):
// when the window closes no SIGHUP comes, only the terminal's end, and it ends as on SIGHUP
// (idle: an ordinary end).
TEST(ClosedTerminal, TheProgramEndsAsOnSighup) {
  test::TempDir dir;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, slave, 0);
  posix_spawn_file_actions_adddup2(&fa, slave, 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // A session of its own, without a controlling terminal: the pty never becomes one.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<std::string> args = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.path(),
                                   QUORLINK_BINARY};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", &fa, &attr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(slave);
  read_until(master, "A=>");
  close(master);
  int status = -1;
  const std::int64_t give_up = test::now_ms() + 5000;
  while (waitpid(pid, &status, WNOHANG) == 0 && test::now_ms() < give_up) usleep(20'000);
  if (test::now_ms() >= give_up) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "still running after its terminal closed";
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The program alone in a tmux pane of a given size (its process the pane's), resized at will.
class SizedPane {
 public:
  SizedPane(const std::string& dir, int columns, int rows)
      : name_("quorlink-size-" + std::to_string(getpid())) {
    tmux("new-session -d -s main -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
         " -c '" + dir + "' 'exec " + QUORLINK_BINARY + "'");
  }
  ~SizedPane() { tmux("kill-server 2>/dev/null"); }
  SizedPane(const SizedPane&) = delete;
  SizedPane& operator=(const SizedPane&) = delete;

  void resize(int columns, int rows) {
    tmux("resize-window -t main -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }
  pid_t pid() { return std::atoi(tmux("display -p -t main '#{pane_pid}'").c_str()); }
  void keys(const std::string& keys) { tmux("send-keys -t main " + keys); }
  // Everything the pane showed, what scrolled away too.
  std::string history() { return tmux("capture-pane -p -J -S - -t main"); }
  // Waits (the guard against a hang only) until the history holds needle count times.
  bool wait_for(const std::string& needle, std::size_t count = 1) {
    const std::int64_t end = test::now_ms() + 20'000;
    while (test::occurrences(history(), needle) < count) {
      if (test::now_ms() > end) return false;
      usleep(50'000);
    }
    return true;
  }

 private:
  std::string tmux(const std::string& command) {
    return test::shell_output("tmux -L " + name_ + " " + command);
  }
  std::string name_;
};

// A terminal smaller than the screens gets one notice at the start and one after each resize
// into a size too small; none while the size stays the same, none when it fits.
TEST(SmallTerminal, ANoticeAtTheStartAndAfterAResizeIntoTooSmall) {
  if (!test::tmux_installed()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  SizedPane pane(dir.path(), 70, 20);
  const std::string notice = "QUORLINK's screens need 80 x 25.";
  const std::string at_70 = "Terminal is 70 x 20: " + notice;
  const std::string at_60 = "Terminal is 60 x 18: " + notice;
  ASSERT_TRUE(pane.wait_for("A=>")) << pane.history();
  std::string shown = pane.history();
  ASSERT_EQ(test::occurrences(shown, at_70), 1u) << shown;
  EXPECT_LT(shown.find(at_70), shown.find("A=>")) << "given before the prompt";

  pane.resize(80, 25);
  pane.resize(60, 18);
  ASSERT_TRUE(pane.wait_for(at_60)) << pane.history();
  // The same size again, and a size that fits: nothing. The key's echo shows that the program
  // has looked.
  kill(pane.pid(), SIGWINCH);
  pane.resize(100, 30);
  pane.keys("x");
  ASSERT_TRUE(pane.wait_for(at_60 + "\nx")) << pane.history();
  pane.resize(70, 20);
  ASSERT_TRUE(pane.wait_for(at_70, 2)) << pane.history();
  shown = pane.history();
  EXPECT_EQ(test::occurrences(shown, at_60), 1u) << shown;
  EXPECT_EQ(test::occurrences(shown, "Terminal is"), 3u) << shown;
}

}  // namespace
}  // namespace platform::posix
