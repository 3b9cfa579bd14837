// Number formatting, cursor addressing, line input and the screen emulator's own rules.
#include <gtest/gtest.h>

#include "core/console_io.h"
#include "tests/support.h"

namespace {

// Blanks on the left fill the text up to eight columns. 99999999 just fits, and from 100000000 on
// the text grows, so no digit is lost up to the largest 32-bit value.
TEST(FormatDecimal, RightAlignedInEightColumnsAndWiderWhenNeeded) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "       0"},
      {1000, "    1000"},
      {1234, "    1234"},
      {10000000, "10000000"},
      {99999999, "99999999"},
      {100000000, "100000000"},
      {4294967295u, "4294967295"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(core::format_decimal(value), text) << value;
}

TEST(FormatTwoDigits, Digits) {
  EXPECT_EQ(core::format_two_digits(5), "05");
  EXPECT_EQ(core::format_two_digits(59), "59");
  EXPECT_EQ(core::format_two_digits(0), "00");
}

TEST(ConsoleIo, MoveCursorAndClearScreenBytes) {
  test::OneCopy t;
  t.start();
  auto& out = t.copy.console.output;
  out.clear();
  t.copy.program.con.move_cursor(1, 1);
  // Row and column each go out as one character, 31 plus the number counted from 1, so 1, 1
  // becomes two blanks (32) after ESC Y.
  EXPECT_EQ(out, std::string("\x1bY  ", 4));
  out.clear();
  t.copy.program.con.clear_screen();
  EXPECT_EQ(out, "\r\x1bz");
  EXPECT_EQ(t.screen().text(), "");
}

TEST(ConsoleIo, ReadLineCapacityBackspaceAndEscape) {
  test::OneCopy t;
  t.start();
  auto& con = t.copy.program.con;
  core::LineInput in;
  in.capacity = 2;
  // The keys are queued first because read_line runs in the test itself. With room for two, a and
  // b are stored, c is refused with the one bell, the backspace takes b out and x fills its place.
  t.copy.console.type("abc\x08x\r");
  con.read_line(in);
  EXPECT_EQ(in.count, 2);
  EXPECT_EQ(std::string(in.text, 2), "ax");
  EXPECT_EQ(t.screen().bells(), 1);
  in.capacity = 10;
  // No carriage return is queued: ESC alone ends the call and discards the three characters.
  t.copy.console.type("xyz\x1b");
  con.read_line(in);
  EXPECT_EQ(in.count, 0);
  t.copy.console.type("\r");
  con.read_line(in);
  EXPECT_EQ(in.count, 0);
}

TEST(ConsoleIo, PollKeyboardEscapeStopsCommandFile) {
  test::OneCopy t;
  t.start();
  auto& p = t.copy.program;
  p.input.command_file_active = true;
  t.copy.console.type("\x1b");
  EXPECT_EQ(p.con.poll_keyboard(), 0x1B);
  EXPECT_FALSE(p.input.command_file_active);
}

TEST(Screen, WrapsAtColumnEightyAndScrollsAtTheBottom) {
  platform::sim::Screen s;
  s.feed(std::string(85, 'x'));
  EXPECT_EQ(s.row(0), std::string(80, 'x'));
  EXPECT_EQ(s.row(1), "xxxxx");
  // Row 25, column 1 of the sequence is row(24) here, counted from 0. The line feed after "bottom"
  // scrolls the screen by one, which moves the five x from row 1 to row 0.
  s.feed("\x1bY" + std::string(1, char(31 + 25)) + std::string(1, char(31 + 1)) + "bottom\n\rnext");
  EXPECT_EQ(s.row(23), "bottom");
  EXPECT_EQ(s.row(24), "next");
  EXPECT_EQ(s.row(0), "xxxxx");
  // The literal is split because a hex escape takes in all hex digits after it: unsplit, \x1b
  // would swallow 41f.
  s.feed(
      "\x1bp!\x1bq\x1bx5\x1b"
      "41f*");
  EXPECT_TRUE(s.reverse_at(24, 4));
  EXPECT_FALSE(s.cursor_visible());
  EXPECT_EQ(s.row(24), "next!");
}

TEST(Screen, TheColourSequenceColoursWhatIsWrittenAfterIt) {
  using platform::sim::CellColour;
  constexpr int own = platform::terminal_colour;
  platform::sim::Screen s;
  // Arguments that name no colour are consumed with the sequence and change nothing; the
  // set-up sequences' bytes are no colour sequence; a sequence may arrive in pieces.
  for (const char* piece : {"\x1bi12AB", "\x1bi81C", "\03341f*\03341]_", "\x1bi", "7", "0", "D",
                            "\x1bi99E", "\x1bia4F", "\x1bi04G"}) {
    s.feed(piece);
  }
  EXPECT_EQ(s.row(0), "ABCDEFG");
  // 81 and a4 are refused as a whole, though 1 and 4 alone are colours: C keeps A's pair and F
  // keeps E's. 99 brings back the terminal's own pair for E.
  const CellColour expected[] = {{1, 2}, {1, 2}, {1, 2}, {7, 0}, {own, own}, {own, own}, {0, 4}};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(s.colour_at(0, c), expected[c]) << c;
  EXPECT_EQ(s.colour_at(0, 7), CellColour{});
  // A clear screen gives everything the terminal's own colours back.
  s.feed("\x1bzH");
  EXPECT_EQ(s.colour_at(0, 0), CellColour{});
  EXPECT_EQ(s.colour(), CellColour{});
}

TEST(ScreenConsole, HostBytesAreShownPlainNotReadAsTheConsoleLanguage) {
  // The same bytes through write (the program's own output) and write_raw (a host's).
  const std::string bytes = "old\r\n\x1bz\x1bY\x22$new\b\bW\a";
  platform::sim::ScreenConsole console;
  console.write(bytes);
  // ESC z wipes "old"; ESC Y with " (34) and $ (36) leads to row 3, column 5. Two backspaces then
  // put W over the e of "new".
  EXPECT_EQ(console.screen.text(), "\n\n    nWw\n");
  EXPECT_EQ(console.screen.bells(), 1);
  EXPECT_EQ(console.raw_output, "");

  platform::sim::ScreenConsole host;
  host.write_raw(bytes);
  // ESC itself shows nothing, but the characters after it appear as text; carriage return, line
  // feed, backspace and bell still act.
  EXPECT_EQ(host.screen.text(), "old\nzY\"$nWw\n");
  EXPECT_EQ(host.screen.bells(), 1);
  EXPECT_EQ(host.raw_output, bytes);
  EXPECT_EQ(host.output, bytes);
  // Console-language output still works after host bytes.
  host.write("\x1bz");
  EXPECT_EQ(host.screen.text(), "");
  EXPECT_EQ(host.raw_output, bytes);
}

}  // namespace
