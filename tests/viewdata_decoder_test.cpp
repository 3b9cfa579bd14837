// Tests of the Viewdata page decoder on its own: received streams in, the page model and the
// calls a recording screen receives out; the redraws of a loaded page, a cell and the
// flashing cells.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "viewdata/page.h"

namespace viewdata {
namespace {

using namespace std::string_literals;

// Plays received bytes into a PageDecoder and compares three results with expected text: the calls
// its screen gets, the cells of its page model and the active position. The screen is a recorder
// that turns each call into a short string, so a failed comparison prints readable lines.
// Table-driven tests go through run, which builds a new screen and decoder for each case. The
// remaining tests hold their own decoder, because they call it between bytes, write its model
// directly or look at what a byte returns. Where a test needs a prepared page, it feeds the page
// first and then empties the recorder, so that the expectations cover the later calls alone.
const char* colour_name(Colour c) {
  // Indexed by the numeric value of the colour, so the order must stay that of the Colour values,
  // from 0 for black to 7 for white. A value outside that range would read past the array.
  static const char* const names[] = {"black", "red",     "green", "yellow",
                                      "blue",  "magenta", "cyan",  "white"};
  return names[static_cast<int>(c)];
}

// A draw as "row,column kind+hex colour foreground/background flags", e.g. "1,2 m7f 2
// red/black" for a red mosaic or "5,1 a20 3 white/black dh" for a double-height space.
class RecordingScreen : public PageScreen {
 public:
  // The flags are written in a fixed order and left out when false. Comparing the whole string
  // therefore also catches a flag that is set where none is expected.
  void draw_cell(int row, int column, std::uint8_t x, CellKind kind,
                 const CellAttributes& a) override {
    char text[96];
    // The longest line for a cell of the page, such as "24,40 m7f 3 magenta/magenta dh sep flash
    // nb", has 43 characters, so nothing is cut off in the buffer.
    std::snprintf(text, sizeof text, "%d,%d %c%02x %d %s/%s%s%s%s%s", row, column,
                  kind == CellKind::mosaic ? 'm' : 'a', x, a.colour, colour_name(a.foreground),
                  colour_name(a.background), a.double_height ? " dh" : "",
                  a.separated ? " sep" : "", a.flashing ? " flash" : "",
                  a.new_background ? " nb" : "");
    draws.push_back(text);
  }
  void show_cursor_state(bool visible) override {
    calls.push_back(visible ? "cursor on" : "cursor off");
  }
  void clear_screen_area() override { calls.push_back("clear area"); }
  // Records the place but not the attributes. A wrong background colour shows up in the strings of
  // draw_cell, not here.
  void paint_background(const PageDecoder&, int row, int column, const CellAttributes&) override {
    calls.push_back("paint " + at(row, column));
  }
  // The suffix keeps the two kinds of call apart, so that a test can tell which of them the
  // decoder made at the same cell.
  void clear_background(const PageDecoder&, int row, int column, const CellAttributes&,
                        bool in_redraw) override {
    calls.push_back("black " + at(row, column) + (in_redraw ? " redraw" : ""));
  }
  void extend_background_below(const PageDecoder&, int row) override {
    calls.push_back("extend " + std::to_string(row));
  }
  void forget_backgrounds() override { calls.push_back("forget"); }

  static std::string at(int row, int column) {
    return std::to_string(row) + "," + std::to_string(column);
  }
  // Empties the record but leaves the decoder as it is: its page, position and pending escape
  // carry on into the next step of the test.
  void reset() {
    draws.clear();
    calls.clear();
  }

  // Draws and other calls are kept in separate lists. The order within each list is checked, but
  // not how a draw falls between two background calls.
  std::vector<std::string> draws;
  std::vector<std::string> calls;
};

struct Cell {
  int row, column;
  int ch, code, flash;
};

// Puts the whole cell into one string, so that a mismatch in any field shows all of them: {1, 2,
// 0x7f, 0, 0} becomes "1,2 char 7f code 00 flash 0".
std::string describe(const Cell& c) {
  char text[48];
  std::snprintf(text, sizeof text, "%d,%d char %02x code %02x flash %d", c.row, c.column, c.ch,
                c.code, c.flash);
  return text;
}

// Reads the model without drawing. Row and column count from 1 and must lie within the page, as
// the index is used unchecked.
Cell cell_of(const PageDecoder& d, int row, int column) {
  const std::size_t i = cell_index(row, column);
  return {row, column, d.page.cell_chars[i], d.page.cell_codes[i], d.page.cell_flash[i]};
}

// The loop goes by the string's length, so NUL bytes are fed too if the string was built with the
// s suffix. The cast keeps bytes from 0x80 up in the range 0 to 255 where char is signed. The
// events that feed returns are dropped; a test that needs them calls the decoder itself.
void feed(PageDecoder& d, const std::string& stream) {
  for (const char b : stream) d.feed(static_cast<std::uint8_t>(b));
}

// The list of calls comes last and has a default so that cases without any can leave it out. It is
// still compared, so such a case fails if the decoder makes a call other than a draw.
struct Case {
  const char* name;
  std::string stream;
  std::vector<std::string> draws;
  std::vector<Cell> cells;  // cells whose model is checked
  int row, column;          // the active position afterwards
  std::vector<std::string> calls = {};
};

// The checks are EXPECTs, so one wrong case does not stop the rest, and the trace adds the case's
// name to each failure.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingScreen screen;
    PageDecoder d(screen);
    feed(d, c.stream);
    EXPECT_EQ(screen.draws, c.draws);
    EXPECT_EQ(screen.calls, c.calls);
    for (const Cell& want : c.cells) {
      EXPECT_EQ(describe(cell_of(d, want.row, want.column)), describe(want));
    }
    // Compared as text, so that a failure shows row and column together.
    EXPECT_EQ(RecordingScreen::at(d.cursor_row, d.cursor_col),
              RecordingScreen::at(c.row, c.column));
    // Row 1 has no row above it, so it must not count as a lower row even after double height on
    // row 24. Row 25 is one past the page and must give false as well.
    EXPECT_FALSE(d.is_lower_row(1));
    EXPECT_FALSE(d.is_lower_row(25));
  }
}

// The stream's octal escapes stop after three digits, so a code letter can follow ESC (\033).
TEST(ViewdataDecoder, ControlCodesAndMosaics) {
  // ESC and a letter fill one cell: "\033Q" stores the code 0x51 with a space at 1,1, still white,
  // and red starts at 1,2. In "ABC\r\033A" the redraw begins at the code's own cell while that
  // still holds the old letter, hence a41 at 1,1 before the final a20 there. In the bit 7 case the
  // bytes 0xC1, 0x9B, 0xD1 and 0xFF act as A, ESC, Q and 0x7F.
  run({
      {"a colour code is a blank cell, then a full mosaic in its colour",
       "\033Q\177",
       {"1,1 a20 3 white/black", "1,2 m7f 2 red/black"},
       {{1, 1, 0x20, 0x51, 0}, {1, 2, 0x7f, 0, 0}},
       1,
       3},
      {"hold: the hold cell and the next control cell show the held mosaic",
       "\033Q\177\033^\033R",
       {"1,1 a20 3 white/black", "1,2 m7f 2 red/black", "1,3 m7f 2 red/black",
        "1,4 m7f 2 red/black"},
       {{1, 3, 0x7f, 0x5e, 0}, {1, 4, 0x7f, 0x52, 0}},
       1,
       5},
      {"without hold a control cell in graphics is a blank mosaic",
       "\033Q\177\033R",
       {"1,1 a20 3 white/black", "1,2 m7f 2 red/black", "1,3 m20 2 red/black"},
       {{1, 3, 0x20, 0x52, 0}},
       1,
       4},
      {"blast-through: a capital in graphics is a letter and leaves the held mosaic",
       "\033Q\177A\033^",
       {"1,1 a20 3 white/black", "1,2 m7f 2 red/black", "1,3 a41 2 red/black",
        "1,4 m7f 2 red/black"},
       {{1, 3, 0x41, 0, 0}, {1, 4, 0x7f, 0x5e, 0}},
       1,
       5},
      {"a scan that passes an alphanumeric colour forgets the held mosaic",
       "\033A\033Q\177\033^",
       {"1,1 a20 3 white/black", "1,2 a20 2 red/black", "1,3 m7f 2 red/black",
        "1,4 m20 2 red/black"},
       {{1, 4, 0x20, 0x5e, 0}},
       1,
       5},
      {"a code that is no colour keeps the held mosaic",
       "\033Y\033Q\177\033^",
       {"1,1 a20 3 white/black", "1,2 a20 3 white/black", "1,3 m7f 2 red/black",
        "1,4 m7f 2 red/black"},
       {{1, 4, 0x7f, 0x5e, 0}},
       1,
       5},
      {"a new code redraws the cells to its right, then its own cell",
       "ABC\r\033A",
       {"1,1 a41 3 white/black", "1,2 a42 3 white/black", "1,3 a43 3 white/black",
        "1,1 a41 3 white/black", "1,2 a42 2 red/black", "1,3 a43 2 red/black",
        "1,1 a20 3 white/black"},
       {{1, 1, 0x20, 0x41, 0}, {1, 2, 0x42, 0, 0}},
       1,
       2},
      {"a hold code redraws nothing to its right",
       "\033Q\177XY\r\t\t\033^",
       {"1,1 a20 3 white/black", "1,2 m7f 2 red/black", "1,3 a58 2 red/black",
        "1,4 a59 2 red/black", "1,3 m7f 2 red/black"},
       {{1, 3, 0x7f, 0x5e, 0}, {1, 4, 0x59, 0, 0}},
       1,
       4},
      {"under hold a new code redraws nothing to its right either",
       "\033Q\177\033^XY\r\t\t\t\033R",
       {"1,1 a20 3 white/black", "1,2 m7f 2 red/black", "1,3 m7f 2 red/black",
        "1,4 a58 2 red/black", "1,5 a59 2 red/black", "1,4 m7f 2 red/black"},
       {{1, 4, 0x7f, 0x52, 0}, {1, 5, 0x59, 0, 0}},
       1,
       5},
      {"separated and contiguous take effect in their own cells",
       "\033Q\033Z5\033Y5",
       {"1,1 a20 3 white/black", "1,2 m20 2 red/black sep", "1,3 m35 2 red/black sep",
        "1,4 m20 2 red/black", "1,5 m35 2 red/black"},
       {{1, 3, 0x35, 0, 0}},
       1,
       6},
      {"a character over a code clears it",
       "\033A\rX",
       {"1,1 a20 3 white/black", "1,1 a58 3 white/black"},
       {{1, 1, 0x58, 0, 0}},
       1,
       2},
      {"a character over double height keeps the code",
       "\033M\rX",
       {"1,1 a20 3 white/black dh", "1,1 a58 3 white/black dh"},
       {{1, 1, 0x58, 0x4d, 0}},
       1,
       2},
      {"a code the scan does not know is stored and shows a space",
       "\033\033A",
       {"1,1 a20 3 white/black", "1,2 a41 3 white/black"},
       {{1, 1, 0x20, 0x1b, 0}, {1, 2, 0x41, 0, 0}},
       1,
       3},
      {"a NUL after ESC is its code, a control cell with none",
       "AB\033\000C"s,
       {"1,1 a41 3 white/black", "1,2 a42 3 white/black", "1,3 a20 3 white/black",
        "1,4 a43 3 white/black"},
       {{1, 3, 0x20, 0, 0}, {1, 4, 0x43, 0, 0}},
       1,
       5},
      {"bit 7 is cleared, also of a code",
       "\301\233\321\377",
       {"1,1 a41 3 white/black", "1,2 a20 3 white/black", "1,3 m7f 2 red/black"},
       {{1, 1, 0x41, 0, 0}, {1, 2, 0x20, 0x51, 0}},
       1,
       4},
  });
}

TEST(ViewdataDecoder, ActivePosition) {
  // Moves draw nothing, so most of these cases expect an empty list. Of the 40 HTs, 39 reach
  // column 40 and the last goes on to 2,1. For the LF on row 24, VT leads to 24,1, four HTs to
  // 24,5 and LF to 1,5. The stream of ignored controls starts with an HT so that one wrongly taken
  // for CR or RS would be seen: the position would fall back to column 1.
  run({
      {"BS at row 1 column 1 goes to row 24 column 40", "\010", {}, {}, 24, 40},
      {"BS at column 1 goes to column 40 of the row above", "\n\n\010", {}, {}, 2, 40},
      {"HT at row 24 column 40 goes to row 1 column 1", "\010\t", {}, {}, 1, 1},
      {"HT at column 40 goes to the next row", std::string(40, '\t'), {}, {}, 2, 1},
      {"LF on row 24 goes to row 1, column kept", "\013\t\t\t\t\n", {}, {}, 1, 5},
      {"VT on row 1 goes to row 24, column kept", "\t\013", {}, {}, 24, 2},
      {"a character in the last cell wraps to the first",
       "\010X",
       {"24,40 a58 3 white/black"},
       {{24, 40, 0x58, 0, 0}},
       1,
       1},
      {"CR goes to column 1 of the row",
       "\n\nAB\r",
       {"3,1 a41 3 white/black", "3,2 a42 3 white/black"},
       {},
       3,
       1},
      {"0x8D is a CR", "AB\215", {"1,1 a41 3 white/black", "1,2 a42 3 white/black"}, {}, 1, 1},
      {"RS goes to row 1 column 1", "\n\n\t\036", {}, {}, 1, 1},
      {"NUL, 0x80 and the controls without a meaning are ignored",
       "\t\000\200\001\002\003\004\006\007\016\017\020\022\023\025\026\027\030\031\032\034\035\037"s,
       {},
       {{1, 2, 0x20, 0, 0}},
       1,
       2},
  });
}

TEST(ViewdataDecoder, DoubleHeightHidesTheRowBelowUntilTheNextPage) {
  // Four LFs lead to row 5, so the double-height code there makes row 6 the lower row. Bytes sent
  // to row 6 still move the position: XY, and likewise ESC A and Z, end at 6,3 although no cell
  // changes. FF returns to 1,1, which is why five LFs are needed to reach row 6 again. A later
  // normal-height code in the same row does not free the row below, as the C sent to 2,1 shows.
  run({
      {"the row below a double-height row takes nothing",
       "\n\n\n\n\033MAB\r\nXY",
       {"5,1 a20 3 white/black dh", "5,2 a41 3 white/black dh", "5,3 a42 3 white/black dh"},
       {{6, 1, 0x20, 0, 0}, {6, 2, 0x20, 0, 0}},
       6,
       3},
      // What is sent to the lower row is neither stored nor has an effect, codes included.
      {"a code sent to the row below is not stored",
       "\n\n\n\n\033M\r\n\033AZ",
       {"5,1 a20 3 white/black dh"},
       {{6, 1, 0x20, 0, 0}, {6, 2, 0x20, 0, 0}},
       6,
       3},
      {"FF frees the row below",
       "\n\n\n\n\033M\014\n\n\n\n\nZ",
       {"5,1 a20 3 white/black dh", "6,1 a5a 3 white/black"},
       {{5, 1, 0x20, 0, 0}, {6, 1, 0x5a, 0, 0}},
       6,
       2,
       {"forget", "clear area"}},
      {"ESC FF frees it like FF",
       "\n\n\n\n\033M\033\014\n\n\n\n\nZ",
       {"5,1 a20 3 white/black dh", "6,1 a5a 3 white/black"},
       {{5, 1, 0x20, 0, 0}, {6, 1, 0x5a, 0, 0}},
       6,
       2,
       {"forget", "clear area"}},
      {"ESC with FF's parity bit set too",
       "\n\n\n\n\033M\033\214\n\n\n\n\nZ",
       {"5,1 a20 3 white/black dh", "6,1 a5a 3 white/black"},
       {{6, 1, 0x5a, 0, 0}},
       6,
       2,
       {"forget", "clear area"}},
      {"double height and normal height take effect in their own cells",
       "\033MA\033LB\r\nC",
       {"1,1 a20 3 white/black dh", "1,2 a41 3 white/black dh", "1,3 a20 3 white/black",
        "1,4 a42 3 white/black"},
       {{2, 1, 0x20, 0, 0}},
       2,
       2},
      {"double height on row 24 hides no row",
       "\013\033M\nA",
       {"24,1 a20 3 white/black dh", "1,2 a41 3 white/black"},
       {{1, 2, 0x41, 0, 0}},
       1,
       3},
  });
}

TEST(ViewdataDecoder, FlashingAndConcealedCells) {
  // The flash value in the model belongs to the shown character, not to the code: after ESC H at
  // 1,1 it is 0 there and 1 at 1,2. In the concealed case the colour code at 1,3 does not end the
  // concealment, and the code cells are not drawn either. Row 2 starts afresh, so its C is drawn.
  run({
      {"flash is set after its cell, steady at its own",
       "\033HA\033IB",
       {"1,1 a20 3 white/black", "1,2 a41 3 white/black flash", "1,3 a20 3 white/black",
        "1,4 a42 3 white/black"},
       {{1, 1, 0x20, 0x48, 0}, {1, 2, 0x41, 0, 1}, {1, 3, 0x20, 0x49, 0}, {1, 4, 0x42, 0, 0}},
       1,
       5},
      {"concealed text is stored, not drawn, to the end of the row",
       "\033XA\033GB\r\nC",
       {"2,1 a43 3 white/black"},
       {{1, 1, 0x20, 0x58, 0}, {1, 2, 0x41, 0, 0}, {1, 3, 0x20, 0x47, 0}, {1, 4, 0x42, 0, 0}},
       2,
       2},
  });
}

// Each row starts white on black; a new background takes the foreground in force at its
// cell and keeps it when the foreground changes; a black background is black. The scan
// tells the screen of every background code it passes, again and again.
TEST(ViewdataDecoder, RealColoursAndBackgrounds) {
  const std::string paint = "paint 1,2";
  // The lists of calls are compared whole, repeats included, so a change in how often the decoder
  // scans a row alters them even if the picture stays the same. A scan runs from left to right:
  // once the black background is at 1,3, each "black 1,3" follows a "paint 1,2". In the first case
  // X is red on red, and Z at 1,5 is green on the red that was taken at 1,2.
  run({
      {"a new background takes the foreground",
       "\033A\033]X\033BZ",
       {"1,1 a20 3 white/black", "1,2 a20 2 red/red nb", "1,3 a58 2 red/red nb",
        "1,4 a20 2 red/red nb", "1,5 a5a 1 green/red nb"},
       {{1, 2, 0x20, 0x5d, 0}},
       1,
       6,
       std::vector<std::string>(7, paint)},
      {"a black background is black",
       "\033C\033]\033\\Y",
       {"1,1 a20 3 white/black", "1,2 a20 3 yellow/yellow nb", "1,3 a20 3 yellow/black",
        "1,4 a59 3 yellow/black"},
       {{1, 3, 0x20, 0x5c, 0}},
       1,
       5,
       {paint, paint, paint, paint, "black 1,3", paint, "black 1,3", paint, "black 1,3"}},
      {"double height on a new background extends it below",
       "\033]\033M",
       {"1,1 a20 3 white/white nb", "1,2 a20 3 white/white dh nb"},
       {},
       1,
       3,
       {"paint 1,1", "paint 1,1", "paint 1,1", "paint 1,1", "extend 1", "paint 1,1", "extend 1"}},
      {"the cursor's state",
       "\024\021\224",
       {},
       {},
       1,
       1,
       {"cursor off", "cursor on", "cursor off"}},
  });
}

TEST(ViewdataDecoder, CursorStateFollowsDc1AndDc4) {
  RecordingScreen screen;
  PageDecoder d(screen);
  EXPECT_TRUE(d.cursor_visible);
  d.feed(0x14);
  EXPECT_FALSE(d.cursor_visible);
  // 0x91 is DC1, 0x11, with bit 7 set.
  d.feed(0x91);
  EXPECT_TRUE(d.cursor_visible);
}

// Every ENQ is reported, so that the mode can clear the keyboard hold each time and start
// the online time at the first; nothing is drawn and the position stays.
TEST(ViewdataDecoder, EnqIsReportedAndDoesNothingElse) {
  RecordingScreen screen;
  PageDecoder d(screen);
  feed(d, "AB");
  // Drops the draws of A and B; the position is now 1,3.
  screen.reset();
  for (const std::uint8_t b : {0x05, 0x05, 0x85}) {
    EXPECT_EQ(d.feed(b), PageDecoder::Event::enq);
  }
  // 0x04 and 0x06 are the neighbours of ENQ and have no effect. 0x45 differs from it in one bit
  // but is the letter E, drawn at 1,3. 0x1B must come last, as it leaves the escape pending that
  // the next check needs.
  for (const std::uint8_t b : {0x04, 0x06, 0x45, 0x1B}) {
    EXPECT_EQ(d.feed(b), PageDecoder::Event::none);
  }
  // The byte is taken as the code of a control cell, which gives the space at 1,4 and moves the
  // position to 1,5.
  EXPECT_EQ(d.feed(0x05), PageDecoder::Event::none) << "the code after an ESC is no ENQ";
  EXPECT_EQ(screen.draws,
            std::vector<std::string>({"1,3 a45 3 white/black", "1,4 a20 3 white/black"}));
  EXPECT_EQ(RecordingScreen::at(d.cursor_row, d.cursor_col), "1,5");
}

TEST(ViewdataDecoder, AnEscapeWithNothingAfterItIsDropped) {
  RecordingScreen screen;
  PageDecoder d(screen);
  feed(d, "AB\033");
  EXPECT_TRUE(d.escape_pending());
  d.drop_escape();
  EXPECT_FALSE(d.escape_pending());
  // The ESC took up no cell, so dropping it leaves the position right after AB.
  EXPECT_EQ(RecordingScreen::at(d.cursor_row, d.cursor_col), "1,3");
  // Were the escape still pending, Q would be stored as the code 0x51 with a space. Dropped, it
  // leaves Q an ordinary letter with code 0.
  feed(d, "Q");
  EXPECT_EQ(describe(cell_of(d, 1, 3)), describe({1, 3, 0x51, 0, 0}));
  EXPECT_EQ(screen.draws,
            std::vector<std::string>(
                {"1,1 a41 3 white/black", "1,2 a42 3 white/black", "1,3 a51 3 white/black"}));
  EXPECT_TRUE(screen.calls.empty());
}

// A page read from a file is drawn from its model alone: the rows below double height are
// found again, bytes with bit 7 set are drawn without it and stay in the model, characters
// below 0x20 are not drawn, and codes in cells that are not drawn still have their effects.
TEST(ViewdataDecoder, PageRedrawAfterAModelIsLoaded) {
  RecordingScreen screen;
  PageDecoder d(screen);
  // The decoder starts with a mark on row 11 that the loaded page does not justify, and with the
  // position at 12,4, so that the redraw has both to put right.
  feed(d, "\n\n\n\n\n\n\n\n\n\033M\n\n\t\t");  // row 11 below a double-height row 10
  ViewdataPage model;
  auto put = [&](int row, int column, std::uint8_t ch, std::uint8_t code) {
    model.cell_chars[cell_index(row, column)] = ch;
    model.cell_codes[cell_index(row, column)] = code;
  };
  // The spaces at 1,1, 3,1 and 6,1 hold codes but do not appear in the expected draws: a page
  // redraw leaves spaces out, while the red, the double height and the black background still
  // count.
  put(1, 1, ' ', 0x51);
  put(1, 2, 0x7f, 0);
  put(3, 1, ' ', 0x4d);
  put(3, 2, 'A', 0);
  // Below the double height of row 3, so it must not be drawn.
  put(4, 1, 'Z', 0);
  put(5, 1, 0xc1, 0);
  put(5, 2, 0x05, 0);
  put(6, 1, ' ', 0x5c);
  put(6, 2, 'B', 0);
  // Drawn only if the old mark on row 11 is gone.
  put(11, 1, 'C', 0);
  screen.reset();
  // Assigning the model bypasses feed, so the marks for lower rows still describe the old page
  // until redraw_page runs.
  d.page = model;
  d.redraw_page();
  EXPECT_EQ(screen.draws,
            std::vector<std::string>({"1,2 m7f 2 red/black", "3,2 a41 3 white/black dh",
                                      "5,1 a41 3 white/black", "6,2 a42 3 white/black",
                                      "11,1 a43 3 white/black"}));
  // The same background code is reported twice, once as a plain call and once flagged as part of
  // the redraw.
  EXPECT_EQ(screen.calls, std::vector<std::string>({"forget", "black 6,1", "black 6,1 redraw"}));
  EXPECT_TRUE(d.page.cell_chars == model.cell_chars);
  EXPECT_TRUE(d.page.cell_codes == model.cell_codes);
  EXPECT_TRUE(d.is_lower_row(4));
  EXPECT_FALSE(d.is_lower_row(11));
  // The redraw ends at 1,1, not at the earlier 12,4; a caller that wants to keep the position has
  // to put it back itself.
  EXPECT_EQ(RecordingScreen::at(d.cursor_row, d.cursor_col), "1,1");
}

TEST(ViewdataDecoder, FlashingCellsRedrawnHiddenAndShownStoreNothing) {
  RecordingScreen screen;
  PageDecoder d(screen);
  // Two cells flash: A at 1,2 and the green mosaic at 2,3. B at 1,4 follows the steady code and
  // must stay out of both redraws.
  feed(d, "\033HA\033IB\r\n\033R\033H\177");
  const ViewdataPage before = d.page;
  screen.reset();
  // Hidden cells are drawn as a space of their own kind, m20 for the mosaic, with colours and
  // flags unchanged.
  d.redraw_flashing(true);
  EXPECT_EQ(screen.draws, std::vector<std::string>(
                              {"1,2 a20 3 white/black flash", "2,3 m20 1 green/black flash"}));
  screen.reset();
  // The characters come back from the model. Had hiding stored its spaces there, this pass would
  // have nothing to show.
  d.redraw_flashing(false);
  EXPECT_EQ(screen.draws, std::vector<std::string>(
                              {"1,2 a41 3 white/black flash", "2,3 m7f 1 green/black flash"}));
  EXPECT_TRUE(d.page.cell_chars == before.cell_chars);
  EXPECT_TRUE(d.page.cell_codes == before.cell_codes);
  EXPECT_TRUE(d.page.cell_flash == before.cell_flash);
  EXPECT_EQ(RecordingScreen::at(d.cursor_row, d.cursor_col), "2,4");
}

// The block cursor's removal: the cell shown again from the model, a space included; a cell
// of a lower row, below 0x20 or outside the page is left alone.
TEST(ViewdataDecoder, OneCellRedrawn) {
  RecordingScreen screen;
  PageDecoder d(screen);
  // Row 1 gets a code and a mosaic, row 2 double height. The Y goes to 3,2 in the lower row, so it
  // is not stored but moves the position to 3,3.
  feed(d, "\033Q\177\r\n\033M\r\n\tY");
  // Written straight into the model, because feeding 0x01 would be ignored. Row 4 is not a lower
  // row, so the value alone must keep the cell from being drawn.
  d.page.cell_chars[cell_index(4, 1)] = 0x01;
  const ViewdataPage before = d.page;
  screen.reset();
  // The last four places lie just outside the page, one beyond each edge. At 1,1 and 2,1 the space
  // is drawn, unlike in a redraw of the whole page, since here it has to replace what is on the
  // screen.
  struct {
    int row, column;
    std::vector<std::string> draws;
  } cases[] = {
      {1, 2, {"1,2 m7f 2 red/black"}},
      {1, 1, {"1,1 a20 3 white/black"}},
      {2, 1, {"2,1 a20 3 white/black dh"}},
      {3, 2, {}},  // below double height
      {4, 1, {}},
      {0, 1, {}},
      {25, 1, {}},
      {1, 41, {}},
      {1, 0, {}},
  };
  // All the cases share one decoder. The checks after the loop therefore show that none of the
  // redraws, the refused ones included, changed the characters, the codes or the position.
  for (const auto& c : cases) {
    SCOPED_TRACE(RecordingScreen::at(c.row, c.column));
    screen.reset();
    d.redraw_cell(c.row, c.column);
    EXPECT_EQ(screen.draws, c.draws);
  }
  EXPECT_TRUE(d.page.cell_chars == before.cell_chars);
  EXPECT_TRUE(d.page.cell_codes == before.cell_codes);
  EXPECT_EQ(RecordingScreen::at(d.cursor_row, d.cursor_col), "3,3");
}

}  // namespace
}  // namespace viewdata
