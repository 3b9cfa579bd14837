// The Viewdata screen of machine models 2 to 4 on the screen-grid double: the split layout's
// fixed parts, cells at their places as the console's characters, their colours, the cursor
// sequences, the clear of the page area, and the console stream itself.
#include <gtest/gtest.h>

#include "tests/support.h"
#include "viewdata/console_screen.h"

namespace {

using platform::terminal_colour;
using platform::sim::CellColour;
using viewdata::CellAttributes;
using viewdata::CellKind;
using viewdata::Colour;

std::string bytes_of(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s.push_back(static_cast<char>(c));
  return s;
}

std::string move(int row, int column) {
  return bytes_of({0x1B, 'Y', 31 + row, 31 + column});
}

CellColour colours(Colour foreground, Colour background) {
  return {static_cast<int>(foreground), static_cast<int>(background)};
}

struct ScreenTest : test::OneCopy {
  explicit ScreenTest(int model = 3) {
    start();
    copy.program.serial.machine_model = static_cast<std::uint8_t>(model);
  }
  std::string take_output() {
    std::string out = copy.console.output;
    copy.console.output.clear();
    return out;
  }
  // Cell of the page, rows and columns from 1.
  char cell(int row, int column) {
    const std::string shown = screen().row(row - 1);
    return static_cast<std::size_t>(column) <= shown.size() ? shown[column - 1] : ' ';
  }
  CellColour colour(int row, int column) { return screen().colour_at(row - 1, column - 1); }
  viewdata::ConsoleScreen vd{copy.program};
};

// What the split layout shows on row r (from 1) right of the page.
std::string panel(int row) {
  static const char* const help[] = {
      "^G = Save this page.",
      "^D = Display next saved page.",
      "^U = Display previous saved page.",
      "^F = Close page files.",
      "^W = Print page now on screen.",
      "^Q = Quit to terminal mode.",
      "^E = Toggle actual/online time.",
      "^T = Zero online time.",
  };
  std::string s = "|";
  if (row == 1) s += std::string(3, ' ') + "     Viewdata mode on";
  if (row >= 10 && row <= 17) s += std::string(" ") + help[row - 10];
  return s;
}

TEST(ConsoleScreen, PrepareSetsTheConsoleUpAndDrawsTheSplitLayout) {
  struct Case {
    int model;
    std::string setup;
  };
  const Case cases[] = {
      {3, "\03341f*\03341g_\03341]_"},
      {2, "\03341^*\03341__"},
      {4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    ScreenTest t(c.model);
    t.copy.program.con.write("left over");
    t.take_output();
    t.vd.prepare_screen();
    const std::string out = t.take_output();
    EXPECT_EQ(out.substr(0, c.setup.size() + 3), c.setup + "\r\x1bz");
    EXPECT_EQ(out.substr(c.setup.size() + 3, 4), move(1, 45));
    for (int row = 1; row <= 24; ++row) {
      EXPECT_EQ(t.screen().row(row - 1), std::string(40, ' ') + panel(row)) << row;
    }
    EXPECT_EQ(t.screen().row(24), "");
    EXPECT_FALSE(t.vd.full_screen());
  }
}

struct CellCase {
  int row;
  int column;
  std::uint8_t x;
  CellKind kind;
  bool separated;
  bool double_height;
  Colour foreground;
  Colour background;
  std::uint8_t shown;  // the console character in the cell
};

TEST(ConsoleScreen, CellsAreTheConsolesCharactersInTheirColoursAtTheirPlaces) {
  constexpr auto alpha = CellKind::alphanumeric;
  constexpr auto mosaic = CellKind::mosaic;
  const CellCase cases[] = {
      {1, 1, 'A', alpha, false, false, Colour::white, Colour::black, 'A'},
      {1, 2, 0x5F, alpha, false, false, Colour::green, Colour::black, 0x5F},  // the hash sign
      {2, 7, 0x35, mosaic, false, false, Colour::red, Colour::black, 0xB4},
      {2, 8, 0x35, mosaic, true, false, Colour::red, Colour::black, 0x94},
      {3, 1, 0x21, mosaic, false, false, Colour::cyan, Colour::black, 0xA0},
      {3, 2, 0x7F, mosaic, false, false, Colour::cyan, Colour::black, 0xFE},
      {3, 3, 0x21, mosaic, true, false, Colour::cyan, Colour::black, 0x80},
      {3, 4, 0x60, mosaic, true, false, Colour::cyan, Colour::black, 0xBF},
      {3, 5, 0x7F, mosaic, true, false, Colour::cyan, Colour::black, 0xDE},
      {3, 6, 0x60, mosaic, false, false, Colour::cyan, Colour::black, 0xDF},
      // The blank mosaic shows the background, here a new one.
      {4, 10, 0x20, mosaic, false, false, Colour::yellow, Colour::blue, ' '},
      {4, 11, 0x20, mosaic, true, false, Colour::yellow, Colour::blue, ' '},
      {4, 12, 'x', alpha, false, false, Colour::yellow, Colour::blue, 'x'},
      // Bit 7 of a stored character is no part of it; a control character is never sent.
      {5, 1, 0xC1, alpha, false, false, Colour::magenta, Colour::black, 'A'},
      {5, 2, 0x1B, alpha, false, false, Colour::magenta, Colour::black, ' '},
      {5, 3, 0xB5, mosaic, false, false, Colour::magenta, Colour::black, 0xB4},
      // Double height is drawn as normal height: the row below is left alone.
      {6, 20, 'D', alpha, false, true, Colour::white, Colour::red, 'D'},
      {6, 21, 0x7F, mosaic, false, true, Colour::white, Colour::red, 0xFE},
      {24, 40, 'Z', alpha, false, false, Colour::blue, Colour::white, 'Z'},
  };
  ScreenTest t;
  t.vd.prepare_screen();
  t.vd.clear_screen_area();
  for (const auto& c : cases) {
    CellAttributes a;
    a.graphics = c.kind == CellKind::mosaic;
    a.separated = c.separated;
    a.double_height = c.double_height;
    a.foreground = c.foreground;
    a.background = c.background;
    t.vd.draw_cell(c.row, c.column, c.x, c.kind, a);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
    EXPECT_EQ(static_cast<std::uint8_t>(t.cell(c.row, c.column)), c.shown);
    EXPECT_EQ(t.colour(c.row, c.column), colours(c.foreground, c.background));
  }
  // Cells not drawn are the cleared page's, in the page's black; the row below double
  // height among them.
  const std::pair<int, int> blank_cells[] = {{1, 3}, {7, 20}, {7, 21}, {23, 40}, {24, 39}};
  for (const auto& [row, column] : blank_cells) {
    EXPECT_EQ(t.cell(row, column), ' ') << row << "," << column;
    EXPECT_EQ(t.colour(row, column), colours(Colour::white, Colour::black));
  }
  // The layout right of the page is untouched, in the terminal's own colours; the last cell
  // did not wrap or scroll.
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(t.screen().row(row - 1).substr(40), panel(row)) << row;
    EXPECT_EQ(t.colour(row, 41), CellColour{}) << row;
  }
  EXPECT_EQ(t.screen().row(24), "");
}

TEST(ConsoleScreen, TheStreamIsFiveCharactersACellAndColoursOnlyWhenTheyChange) {
  ScreenTest t;
  t.vd.prepare_screen();
  t.take_output();
  CellAttributes white;
  CellAttributes red;
  red.foreground = Colour::red;
  CellAttributes red_on_green = red;
  red_on_green.background = Colour::green;
  t.vd.draw_cell(1, 1, 'A', CellKind::alphanumeric, white);
  t.vd.draw_cell(1, 2, 'B', CellKind::alphanumeric, white);
  t.vd.draw_cell(1, 3, 0x7F, CellKind::mosaic, red);
  t.vd.draw_cell(1, 4, 0x23, CellKind::mosaic, red);
  t.vd.draw_cell(1, 5, 'C', CellKind::alphanumeric, red_on_green);
  t.vd.draw_cell(1, 6, 'D', CellKind::alphanumeric, white);
  // A message outside the page is in the terminal's own colours, and only the next cell
  // needs its colours again.
  t.vd.place_cursor(7, 43);
  t.copy.program.con.write("O.K.");
  t.vd.place_cursor(9, 43);
  t.vd.draw_cell(1, 7, 'E', CellKind::alphanumeric, white);
  const std::string expected[] = {
      move(1, 1) + "\x1bi70A",          move(1, 2) + "B",
      move(1, 3) + "\x1bi10\xfe",       move(1, 4) + "\xa2",
      move(1, 5) + "\x1bi12C",          move(1, 6) + "\x1bi70D",
      "\x1bi99" + move(7, 43) + "O.K.", move(9, 43),
      move(1, 7) + "\x1bi70E",
  };
  std::string stream;
  for (const auto& piece : expected) stream += piece;
  EXPECT_EQ(t.take_output(), stream);
  EXPECT_EQ(t.screen().row(0).substr(0, 7), "AB\xfe\xa2" + std::string("CDE"));
  EXPECT_EQ(t.colour(7, 44), CellColour{});
}

TEST(ConsoleScreen, ClearingBlanksThePageAreaAndLeavesTheLayout) {
  ScreenTest t;
  t.vd.prepare_screen();
  CellAttributes cyan_on_blue;
  cyan_on_blue.foreground = Colour::cyan;
  cyan_on_blue.background = Colour::blue;
  for (int row = 1; row <= 24; ++row) {
    for (int column = 1; column <= 40; ++column) {
      t.vd.draw_cell(row, column, static_cast<std::uint8_t>('A' + row), CellKind::alphanumeric,
                     cyan_on_blue);
    }
  }
  EXPECT_EQ(t.screen().row(23), std::string(40, 'Y') + panel(24));
  t.take_output();
  t.vd.clear_screen_area();
  const std::string out = t.take_output();
  EXPECT_EQ(out.substr(0, 4 + 4 + 41), "\x1bi70" + move(1, 1) + "\r" + std::string(40, ' '));
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(t.screen().row(row - 1), std::string(40, ' ') + panel(row)) << row;
    EXPECT_EQ(t.colour(row, 40), colours(Colour::white, Colour::black)) << row;
    EXPECT_EQ(t.colour(row, 41), CellColour{}) << row;
  }
}

TEST(ConsoleScreen, CursorSequencesOnModelsTwoAndThreeOnly) {
  struct Case {
    int model;
    bool visible;
    std::string sent;
  };
  const Case cases[] = {
      {3, false, "\x1bx5"}, {3, true, "\x1by5"}, {2, false, "\x1bx5"},
      {2, true, "\x1by5"},  {4, false, ""},      {4, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << " " << c.visible);
    ScreenTest t(c.model);
    t.copy.console.screen.feed(c.visible ? "\x1bx5" : "\x1by5");
    t.take_output();
    t.vd.show_cursor_state(c.visible);
    EXPECT_EQ(t.take_output(), c.sent);
    EXPECT_EQ(t.screen().cursor_visible(), c.sent.empty() ? !c.visible : c.visible);
  }
}

}  // namespace
