// Viewdata mode in a real terminal (tmux): the keys that enter it typed as the terminal sends
// them, a page from a host on the test's line, and the screen tmux keeps with each cell's
// colours: the page's colours as ANSI colour, mosaics as Unicode sextants, and no colour at
// all when colour is not wanted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"
#include "tests/test_line.h"
#include "tests/tmux.h"

namespace {

constexpr int default_colour = -1;

// One cell of the captured screen: its character (UTF-8) and colours, 0..7 for the normal
// ANSI colours, 8..15 for the bright ones, 16 on for the 256-colour palette's others.
struct Cell {
  std::string text;
  int fg = default_colour;
  int bg = default_colour;
};

struct Capture {
  std::vector<std::vector<Cell>> rows;
  bool colour_seen = false;  // any SGR that sets a foreground or background colour
  // Rows and columns from 1; an empty cell past a row's end.
  Cell at(int row, int column) const {
    if (row < 1 || row > int(rows.size())) return {};
    const auto& r = rows[std::size_t(row - 1)];
    return column >= 1 && column <= int(r.size()) ? r[std::size_t(column - 1)] : Cell{};
  }
};

// The SGR parameters of one sequence applied to the colours in force.
void apply_sgr(const std::vector<int>& params, Cell& pen, bool& colour_seen) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int p = params[i];
    if (p == 0) {
      pen.fg = pen.bg = default_colour;
    } else if (p >= 30 && p <= 37) {
      pen.fg = p - 30;
    } else if (p >= 90 && p <= 97) {
      pen.fg = p - 90 + 8;
    } else if (p == 39) {
      pen.fg = default_colour;
    } else if (p >= 40 && p <= 47) {
      pen.bg = p - 40;
    } else if (p >= 100 && p <= 107) {
      pen.bg = p - 100 + 8;
    } else if (p == 49) {
      pen.bg = default_colour;
    } else if ((p == 38 || p == 48) && i + 1 < params.size()) {
      const int colour = params[i + 1] == 5 && i + 2 < params.size() ? params[i + 2] : 16;
      (p == 38 ? pen.fg : pen.bg) = colour;
      i += params[i + 1] == 5 ? 2 : 4;
    } else {
      continue;  // an attribute that is not a colour
    }
    if ((p >= 30 && p <= 38) || (p >= 40 && p <= 48) || (p >= 90 && p <= 107)) {
      colour_seen = true;
    }
  }
}

// What `capture-pane -e` writes: lines of characters, with SGR sequences where the
// attributes change (the pen carries over line ends).
Capture parse_capture(const std::string& text) {
  Capture capture;
  capture.rows.emplace_back();
  Cell pen;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      capture.rows.emplace_back();
      ++i;
    } else if (byte == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < text.size() && (text[end] < 0x40 || text[end] > 0x7E)) ++end;
      if (end < text.size() && text[end] == 'm') {
        std::vector<int> params{0};
        for (std::size_t k = i + 2; k < end; ++k) {
          if (text[k] == ';') {
            params.push_back(0);
          } else if (text[k] >= '0' && text[k] <= '9') {
            params.back() = params.back() * 10 + (text[k] - '0');
          }
        }
        apply_sgr(params, pen, capture.colour_seen);
      }
      i = end + 1;
    } else {
      const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      Cell cell = pen;
      cell.text = text.substr(i, length);
      capture.rows.back().push_back(cell);
      i += length;
    }
  }
  return capture;
}

// The code of a UTF-8 character (one character expected).
char32_t code_point(const std::string& s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t k) { return char32_t(static_cast<unsigned char>(s[k])); };
  if (s.size() == 4)
    return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  if (s.size() == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  if (s.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  return b(0);
}

// A colour in its normal or its bright form.
bool is_colour(int colour, int ansi) {
  return colour == ansi || colour == ansi + 8;
}

constexpr int red = 1, blue = 4, cyan = 6;

std::string code(char c) {
  return std::string{'\x1b', c};
}

// One row of 40 cells: an ESC and its code take one cell, as every character does.
std::string row(const std::vector<std::string>& parts) {
  std::string out;
  int cells = 0;
  for (const std::string& part : parts) {
    out += part;
    cells += part[0] == '\x1b' ? 1 : int(part.size());
  }
  return out + std::string(std::size_t(40 - cells), ' ');
}

// Contiguous mosaics none of which has an older block character (half blocks, full block):
// all are sextants of the U+1FB00 block.
const std::string mosaics = "\x21\x23\x2c\x2e\x62\x66\x70\x7c";

// Red text in row 1, blue text on a new cyan background in row 2, red mosaics in row 3 and
// a last row to wait for.
const std::string page = "\x0c" + row({code('A'), "Red text"}) +
                         row({code('F'), code(']'), code('D'), "On cyan"}) +
                         row({code('Q'), mosaics}) + row({"Page end"});

struct Session {
  std::string page_screen;    // once the page shows, with its attributes
  std::string after_leaving;  // once ^Q has left Viewdata mode, with its attributes
};

// The program in a pane on the test's line, started through launcher with args: terminal
// mode, then Viewdata mode entered with Ctrl-V v as typed; the host sends the page, ^Q
// leaves, and the program is ended.
void show_page(const std::string& args, const std::string& launcher, Session& session) {
  test::TempDir dir;
  test::TestLine line;
  ASSERT_FALSE(line.path.empty());
  test::Tmux t(dir.path(), "--line " + line.path + " " + args, launcher);
  ASSERT_TRUE(t.wait_for("A=>")) << t.screen();
  t.keys("t Enter");
  ASSERT_TRUE(t.wait_for("Local echo is OFF")) << t.screen();
  t.keys("C-v v");
  ASSERT_TRUE(t.wait_for("Viewdata mode on")) << t.screen();
  ASSERT_TRUE(line.send(page));
  ASSERT_TRUE(t.wait_for("Page end")) << t.screen();
  session.page_screen = t.screen_with_attributes();
  t.keys("C-q");
  ASSERT_TRUE(t.wait_for("Viewdata mode off")) << t.screen();
  session.after_leaving = t.screen_with_attributes();
  t.keys("C-v q");
  ASSERT_TRUE(t.wait_for("Returning to command mode.")) << t.screen();
  t.keys("q Enter");
  ASSERT_TRUE(t.wait_for_file("stty-after.txt"));
  EXPECT_EQ(dir.read("exit.txt"), "EXIT=0\n");
}

// The terminal shows colour; NO_COLOR is not set in the pane.
const std::string colour_terminal = "env -u NO_COLOR TERM=xterm-256color";

TEST(ViewdataInARealTerminal, ThePageInItsColoursAndMosaicsAsSextants) {
  if (!test::tmux_installed()) GTEST_SKIP() << "tmux is not installed";
  Session session;
  show_page("", colour_terminal, session);
  if (HasFatalFailure()) return;
  const Capture screen = parse_capture(session.page_screen);

  for (int column = 2; column <= 9; ++column) {
    const Cell cell = screen.at(1, column);
    EXPECT_EQ(cell.text, std::string(1, "Red text"[column - 2])) << column;
    EXPECT_TRUE(is_colour(cell.fg, red)) << column << ": " << cell.fg;
  }
  // The new background runs from its own cell to the row's end; the text after the blue
  // code is blue on it.
  for (int column = 2; column <= 40; ++column) {
    const Cell cell = screen.at(2, column);
    EXPECT_TRUE(is_colour(cell.bg, cyan)) << column << ": " << cell.bg;
    if (column >= 4 && column <= 10) {
      EXPECT_EQ(cell.text, std::string(1, "On cyan"[column - 4])) << column;
      EXPECT_TRUE(is_colour(cell.fg, blue)) << column << ": " << cell.fg;
    }
  }
  EXPECT_FALSE(is_colour(screen.at(1, 20).bg, cyan));
  EXPECT_FALSE(is_colour(screen.at(3, 20).bg, cyan));

  // The mosaics, wherever a terminal that takes sextants as wide would put them.
  std::vector<Cell> sextants;
  for (const auto& cell : screen.rows.at(2)) {
    const char32_t cp = code_point(cell.text);
    if (cp >= 0x1FB00 && cp <= 0x1FB3B) sextants.push_back(cell);
  }
  ASSERT_EQ(sextants.size(), mosaics.size()) << session.page_screen;
  // 0x21 is the top left sixth alone.
  EXPECT_EQ(code_point(sextants[0].text), char32_t(0x1FB00));
  for (const Cell& cell : sextants) EXPECT_TRUE(is_colour(cell.fg, red)) << cell.fg;

  // Leaving clears the screen in the terminal's own colours.
  EXPECT_FALSE(parse_capture(session.after_leaving).colour_seen) << session.after_leaving;
}

TEST(ViewdataInARealTerminal, NoColourWhenItIsNotWanted) {
  if (!test::tmux_installed()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* args;
    const char* launcher;
  };
  const Case cases[] = {
      {"--no-colour", "env -u NO_COLOR TERM=xterm-256color"},
      {"", "env NO_COLOR=1 TERM=xterm-256color"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " " + c.launcher);
    Session session;
    show_page(c.args, c.launcher, session);
    if (HasFatalFailure()) return;
    const Capture screen = parse_capture(session.page_screen);
    EXPECT_FALSE(screen.colour_seen) << session.page_screen;
    // The page is there all the same, mosaics and all.
    EXPECT_EQ(screen.at(1, 2).text, "R");
    EXPECT_EQ(screen.at(2, 4).text, "O");
    EXPECT_EQ(code_point(screen.at(3, 2).text), char32_t(0x1FB00)) << session.page_screen;
  }
}

}  // namespace
