// The IBM PC's Viewdata screen: glyphs on the in-memory graphics screen, characters on the
// text screen, new backgrounds, the block cursor, the layouts and the palette keys.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "viewdata/pc_screen.h"

namespace viewdata {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of the
// type it prints. The casts make a failed comparison read as a character and a number; without
// int() the attribute would print as a character.
void PrintTo(const PcScreen::TextCell& cell, std::ostream* os) {
  *os << "'" << static_cast<char>(cell.ch) << "' attribute " << int(cell.attribute);
}
}  // namespace viewdata

namespace {

using viewdata::CellAttributes;
using viewdata::CellKind;
using viewdata::Glyph;
using viewdata::PageDecoder;
using viewdata::PcScreen;
namespace pc_colour = viewdata::pc_colour;

// A Glyph holds eight rows, top first, and in each byte 0x80 is the leftmost pixel, the same order
// in which cell_bits builds its result.
constexpr Glyph blank{};
constexpr Glyph full{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// 0x48 sets the two upright strokes (pixels 1 and 4 from the left, counted from 0) and the 0xFC
// rows are the two crossbars.
constexpr Glyph hash_sign{0x48, 0x48, 0xFC, 0x48, 0x48, 0xFC, 0x48, 0x48};

// A bit for each pixel of the cell that is not the background (value 0).
Glyph cell_bits(const PcScreen& s, int row, int column) {
  // Starts at zero because the loop only ever sets bits.
  Glyph g{};
  for (int r = 0; r < 8; ++r) {
    for (int b = 0; b < 8; ++b) {
      // Cells count from 1 and pixels from 0: row 3, column 7 covers x 48 to 55 and y 16 to 23.
      // The colour is lost here, so a cell filled with a background reads as a full glyph;
      // cell_values tells the two apart.
      if (s.pixel((column - 1) * 8 + b, (row - 1) * 8 + r) != 0)
        g[r] |= static_cast<std::uint8_t>(0x80 >> b);
    }
  }
  return g;
}

// The distinct pixel values in a cell. {2} shows that the cell is one solid colour, {0, 2} that
// something in colour 2 stands on the background.
std::set<int> cell_values(const PcScreen& s, int row, int column) {
  std::set<int> values;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) values.insert(s.pixel((column - 1) * 8 + x, (row - 1) * 8 + y));
  }
  return values;
}

// Blank means that each pixel has value 0, so a row painted with a new background does not count
// as blank.
bool row_blank(const PcScreen& s, int row) {
  for (int column = 1; column <= PcScreen::graphics_columns; ++column) {
    if (cell_bits(s, row, column) != blank) return false;
  }
  return true;
}

// Builds the attributes for one draw call. Fields without a parameter here keep the defaults of
// CellAttributes.
CellAttributes with(std::uint8_t colour, bool separated = false, bool double_height = false,
                    bool new_background = false) {
  CellAttributes a;
  a.colour = colour;
  a.separated = separated;
  a.double_height = double_height;
  a.new_background = new_background;
  return a;
}

// A default-constructed PcScreen goes to the graphics screen in prepare_screen, so the tests can
// read pixels from it at once.
PcScreen graphics_screen() {
  PcScreen s;
  s.prepare_screen();
  return s;
}

// Collects the characters only; a test that cares about the attribute compares text_cell itself.
// Rows and columns count from 1.
std::string text_row(const PcScreen& s, int row, int column, int length) {
  std::string out;
  for (int c = column; c < column + length; ++c) out += static_cast<char>(s.text_cell(row, c).ch);
  return out;
}

// A page for the tests that need the decoder: the screen draws what it asks.
struct PageOnPc {
  // With colour_adapter false, prepare_screen gives the text screen, and the tests then read
  // text_cell instead of pixels.
  explicit PageOnPc(bool colour_adapter = true) : screen(colour_adapter), page(screen) {
    screen.prepare_screen();
  }
  // Writes into the page model only and draws nothing, so the characters appear once some screen
  // call reads the page. Nothing here checks for the end of the row.
  void put(int row, int column, std::string_view chars) {
    for (char c : chars) page.page.cell_chars[viewdata::cell_index(row, column++)] = c;
  }
  // Codes lie in an array beside the characters, under the same index, so put and code can fill
  // one cell independently.
  void code(int row, int column, std::uint8_t code) {
    page.page.cell_codes[viewdata::cell_index(row, column)] = code;
  }
  // Unlike put and code, this goes through the decoder, which stores and draws as it does for the
  // host's bytes. The cast keeps bytes above 0x7F from turning negative where char is signed.
  void feed(std::string_view received) {
    for (char c : received) page.feed(static_cast<std::uint8_t>(c));
  }
  // Must stay declared before page: members are built in this order, and the decoder is
  // constructed on the screen.
  PcScreen screen;
  PageDecoder page;
};

TEST(PcScreenGlyphs, MosaicsFollowTheirPartsInBothForms) {
  struct Case {
    std::uint8_t mosaic;
    bool separated;
    Glyph expected;
  };
  // The parts are bits: 0x01 and 0x02 the top pair, 0x04 and 0x08 the middle, 0x10 and 0x40 the
  // bottom. So 0x35 is 0x20 + 0x10 + 0x04 + 0x01, the left column. The pairs take rows 0 to 2, 3
  // to 4 and 5 to 7. The separated form drops the first row of each part and its right-hand pixel
  // column, which turns 0xF0 into 0xE0.
  const Case cases[] = {
      // 0x35: the whole left column.
      {0x35, false, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}},
      {0x35, true, {0x00, 0xE0, 0xE0, 0x00, 0xE0, 0x00, 0xE0, 0xE0}},
      {0x7F, false, full},
      {0x7F, true, {0x00, 0xEE, 0xEE, 0x00, 0xEE, 0x00, 0xEE, 0xEE}},
      // 0x62: top right and bottom right (bit 0x40, not 0x20, is the bottom right).
      {0x62, false, {0x0F, 0x0F, 0x0F, 0x00, 0x00, 0x0F, 0x0F, 0x0F}},
      {0x2C, true, {0x00, 0x00, 0x00, 0x00, 0xEE, 0x00, 0x00, 0x00}},
      // The blank mosaic is a space: it clears what the cell showed.
      {0x20, false, blank},
      {0x20, true, blank},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "mosaic " << std::hex << int(c.mosaic) << " separated " << c.separated);
    PcScreen s = graphics_screen();
    // Fills the cell first, so that pixels left behind by the second draw would show up in the
    // comparison.
    s.draw_cell(3, 7, 0x7F, CellKind::mosaic, with(1));
    s.draw_cell(3, 7, c.mosaic, CellKind::mosaic, with(1, c.separated));
    EXPECT_EQ(cell_bits(s, 3, 7), c.expected);
    // Drawn in the colour's value, nothing else.
    const std::set<int> values = cell_values(s, 3, 7);
    EXPECT_EQ(values.count(2) + values.count(3), 0u);
    // The neighbours to the left and right, above and below must stay untouched.
    for (auto [row, column] : {std::pair{3, 6}, {3, 8}, {2, 7}, {4, 7}}) {
      EXPECT_EQ(cell_bits(s, row, column), blank) << row << "," << column;
    }
  }
}

TEST(PcScreenGlyphs, NationalCharactersAndTheHashSignOnEachScreen) {
  struct Case {
    std::uint8_t x;
    CellKind kind;
    Glyph graphics;  // on the graphics screen
    char text;       // on the text screen
  };
  // The same byte can look different by kind: 0x7F is a 6 by 6 block as a character and fills all
  // 64 pixels as a mosaic. The text screen shows '*' for the national characters and the full
  // mosaic alike.
  const Case cases[] = {
      {0x5F, CellKind::alphanumeric, hash_sign, '*'},
      {0x23, CellKind::alphanumeric, {0x38, 0x64, 0x60, 0xF0, 0x60, 0x60, 0xFC, 0x00}, '*'},
      {0x7F, CellKind::alphanumeric, {0x00, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x00}, '*'},
      {0x41, CellKind::alphanumeric, viewdata::machine_glyph('A'), 'A'},
      // A letter in graphics mode (blast-through) reaches the driver as alphanumeric.
      {0x7F, CellKind::mosaic, full, '*'},
      {0x20, CellKind::mosaic, blank, ' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << std::hex << int(c.x));
    PcScreen g = graphics_screen();
    g.draw_cell(12, 40, c.x, c.kind, with(3));
    EXPECT_EQ(cell_bits(g, 12, 40), c.graphics);

    PcScreen t(false);
    t.prepare_screen();
    t.draw_cell(12, 40, c.x, c.kind, with(2));
    // On the text screen the colour passed in becomes the cell's attribute unchanged, here 2.
    EXPECT_EQ(t.text_cell(12, 40), (PcScreen::TextCell{std::uint8_t(c.text), 2}));
  }
  // Guards the 'A' case above: if the font's glyph were blank, that case would pass with nothing
  // drawn.
  EXPECT_NE(viewdata::machine_glyph('A'), blank);
}

TEST(PcScreenGlyphs, ReceivedStreamsOnBothScreens) {
  // What the host sends, decoded and drawn: on the graphics screen the cell's glyph and the
  // colour value it is drawn in; on the text screen the character and its attribute.
  struct Case {
    const char* what;
    std::string_view received;
    int row, column;
    Glyph glyph;
    int value;
    PcScreen::TextCell text;
  };
  // A control code takes up a cell and its colour starts with the next one. After ESC Q, cell 1 is
  // therefore blank and still has attribute 3, while the byte that follows lands in cell 2 with
  // value 2. In the last case two codes take cells 1 and 2, so the mosaic is in cell 3.
  const Case cases[] = {
      {"the control cell of ESC Q", "\x1bQ\x7f", 1, 1, blank, 0, {' ', 3}},
      {"a red mosaic, all six parts", "\x1bQ\x7f", 1, 2, full, 2, {'*', 2}},
      {"the hash key's code", "\x5f", 1, 1, hash_sign, 3, {'*', 3}},
      {"blast-through", "\x1bQA", 1, 2, viewdata::machine_glyph('A'), 2, {'A', 2}},
      {"separated",
       "\x1bQ\x1bZ\x35",
       1,
       3,
       {0x00, 0xE0, 0xE0, 0x00, 0xE0, 0x00, 0xE0, 0xE0},
       2,
       {'*', 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageOnPc g;
    g.feed(c.received);
    EXPECT_EQ(cell_bits(g.screen, c.row, c.column), c.glyph);
    const std::set<int> values = cell_values(g.screen, c.row, c.column);
    // The set is ordered, so its last element is the highest value: the glyph's colour, or 0 when
    // the cell is blank.
    EXPECT_EQ(*values.rbegin(), c.value);

    PageOnPc t(false);
    t.feed(c.received);
    EXPECT_EQ(t.screen.text_cell(c.row, c.column), c.text);
  }
}

TEST(PcScreenGlyphs, DoubleHeightReceivedOnRow24DrawsOnlyItsUpperHalf) {
  PageOnPc t;
  // 0x1E moves to the top left and 0x0B moves up from there, which wraps to row 24. ESC M takes
  // column 1, so the character stands in column 2.
  t.feed("\x1e\x0b\x1bM#");  // row 24, double height, a pound sign
  EXPECT_EQ(cell_bits(t.screen, 24, 2), viewdata::text_upper_glyphs[0xA3]);
  // Keeps the comparison above from passing on an empty glyph.
  EXPECT_NE(cell_bits(t.screen, 24, 2), blank);
  // The lower half must neither spill into the status row nor wrap round to row 1.
  EXPECT_TRUE(row_blank(t.screen, 25));
  EXPECT_TRUE(row_blank(t.screen, 1));
}

TEST(PcScreenGlyphs, DoubleHeightHalvesOnTheGraphicsScreen) {
  struct Case {
    int row;
    std::uint8_t x;
    CellKind kind;
    bool separated;
    Glyph upper;
    Glyph lower;  // in the row below; nothing below row 24
  };
  // Each row of hash_sign appears twice: its rows 0 to 3 (48 48 FC 48) make the upper half and
  // rows 4 to 7 (48 FC 48 48) the lower.
  const Glyph hash_upper{0x48, 0x48, 0x48, 0x48, 0xFC, 0xFC, 0x48, 0x48};
  const Glyph hash_lower{0x48, 0x48, 0xFC, 0xFC, 0x48, 0x48, 0x48, 0x48};
  const Case cases[] = {
      {5, 0x5F, CellKind::alphanumeric, false, hash_upper, hash_lower},
      {24, 0x5F, CellKind::alphanumeric, false, hash_upper, blank},
      {10,
       0x35,
       CellKind::mosaic,
       true,
       {0x00, 0xE0, 0xE0, 0xE0, 0xE0, 0x00, 0xE0, 0xE0},
       {0xE0, 0xE0, 0xE0, 0x00, 0xE0, 0xE0, 0xE0, 0xE0}},
      {10,
       0x23,
       CellKind::mosaic,
       false,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00},
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {24, 0x7F, CellKind::mosaic, false, full, blank},
      // The blank mosaic draws blank halves over what both cells showed.
      {5, 0x20, CellKind::mosaic, false, blank, blank},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " x " << std::hex << int(c.x));
    PcScreen s = graphics_screen();
    // Both cells start full, so a half that is not completely overwritten leaves pixels that the
    // comparison catches.
    s.draw_cell(c.row, 9, 0x7F, CellKind::mosaic, with(3));
    if (c.row < 24) s.draw_cell(c.row + 1, 9, 0x7F, CellKind::mosaic, with(3));
    s.draw_cell(c.row, 9, c.x, c.kind, with(3, c.separated, true));
    EXPECT_EQ(cell_bits(s, c.row, 9), c.upper);
    if (c.row < 24) {
      EXPECT_EQ(cell_bits(s, c.row + 1, 9), c.lower);
    }
    // Nothing else is touched: on row 24 neither row 25 nor row 1.
    EXPECT_TRUE(row_blank(s, 25));
    EXPECT_TRUE(row_blank(s, 1));
    if (c.row > 1) {
      EXPECT_TRUE(row_blank(s, c.row - 1));
    }
  }
}

TEST(PcScreenGlyphs, DoubleHeightLettersAreTheNormalOnesStretched) {
  for (std::uint8_t x : {std::uint8_t('A'), std::uint8_t('g'), std::uint8_t('~')}) {
    // The normal letter stands in row 1 and the tall one in rows 3 and 4, so all three glyphs can
    // be read from one screen.
    PcScreen s = graphics_screen();
    s.draw_cell(1, 1, x, CellKind::alphanumeric, with(3));
    s.draw_cell(3, 1, x, CellKind::alphanumeric, with(3, false, true));
    const Glyph normal = cell_bits(s, 1, 1);
    const Glyph upper = cell_bits(s, 3, 1);
    const Glyph lower = cell_bits(s, 4, 1);
    EXPECT_NE(normal, blank);
    for (int r = 0; r < 8; ++r) {
      // Integer division doubles the rows: for r = 5 the upper half shows normal row 2 and the
      // lower half normal row 6.
      EXPECT_EQ(upper[r], normal[r / 2]) << x << " row " << r;
      EXPECT_EQ(lower[r], normal[4 + r / 2]) << x << " row " << r;
    }
  }
}

TEST(PcScreenText, DoubleHeightOnTheTextScreen) {
  struct Case {
    int row;
    std::uint8_t x;
    CellKind kind;
    char cell;
    char below;  // ' ': nothing drawn below
  };
  // Double height follows other rules than normal height here: 0x5F stays '_' instead of becoming
  // '*', and the blank mosaic is drawn as '*' instead of a space. Only mosaics mark the cell
  // below, and from row 24 not even they do.
  const Case cases[] = {
      {5, 'A', CellKind::alphanumeric, 'A', ' '},
      {5, 0x5F, CellKind::alphanumeric, '_', ' '},  // national characters as themselves
      {5, 0x20, CellKind::mosaic, '*', '*'},
      {5, 0x35, CellKind::mosaic, '*', '*'},
      {24, 0x35, CellKind::mosaic, '*', ' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " x " << std::hex << int(c.x));
    PcScreen s(false);
    s.prepare_screen();
    s.draw_cell(c.row, 3, c.x, c.kind, with(3, false, true));
    EXPECT_EQ(s.text_cell(c.row, 3), (PcScreen::TextCell{std::uint8_t(c.cell), 3}));
    EXPECT_EQ(s.text_cell(c.row + 1, 3).ch, std::uint8_t(c.below));
    EXPECT_EQ(text_row(s, 25, 1, 40), std::string(40, ' '));
  }
}

TEST(PcScreenColours, NewBackgroundCombinesTheGlyphWithABlock) {
  // The block is drawn in colour 2, the glyph over it by exclusive-or of its colour.
  struct Case {
    std::uint8_t colour;
    int glyph_value;
  };
  // The results are 2 xor 3 = 1, 2 xor 2 = 0 and 2 xor 1 = 3. A pixel keeps two bits, so colour 7
  // gives the same 1 as colour 3.
  for (const Case c : {Case{3, 1}, Case{7, 1}, Case{2, 0}, Case{1, 3}}) {
    PcScreen s = graphics_screen();
    s.draw_cell(2, 2, 0x35, CellKind::mosaic, with(c.colour, false, false, true));
    for (int y = 0; y < 8; ++y) {
      // Mosaic 0x35 covers the left half of the cell at x 8 to 15, so x = 8 lies in the glyph and
      // x = 13 shows the bare block.
      EXPECT_EQ(s.pixel(8 + 0, 8 + y), c.glyph_value) << "colour " << int(c.colour);
      EXPECT_EQ(s.pixel(8 + 5, 8 + y), 2) << "colour " << int(c.colour);
    }
  }
}

TEST(PcScreenColours, PaletteKeySwapsRedForMagenta) {
  PageOnPc t;
  PcScreen& s = t.screen;
  EXPECT_EQ(s.background_colour(), pc_colour::blue);
  // The literal is split because A is a hexadecimal digit: written as one, the escape would
  // swallow it.
  t.feed(
      "\x1b"
      "AH");  // red text
  EXPECT_EQ(cell_bits(s, 1, 2), viewdata::machine_glyph('H'));
  EXPECT_EQ(cell_values(s, 1, 2), (std::set<int>{0, 2}));
  // What each pixel value looks like under palette 0 and palette 1. Value 0 is left out because it
  // shows the background colour, which is chosen separately.
  const struct {
    std::uint8_t value, palette0, palette1;
  } shown[] = {{1, pc_colour::green, pc_colour::cyan},
               {2, pc_colour::red, pc_colour::magenta},
               {3, pc_colour::brown, pc_colour::white}};
  for (auto c : shown) EXPECT_EQ(s.shown_colour(c.value), c.palette0) << int(c.value);
  s.next_palette();
  for (auto c : shown) EXPECT_EQ(s.shown_colour(c.value), c.palette1) << int(c.value);
  EXPECT_EQ(cell_values(s, 1, 2), (std::set<int>{0, 2}));  // the pixels stay, their colour moves
  s.next_palette();
  EXPECT_EQ(s.shown_colour(2), pc_colour::red);
  EXPECT_EQ(s.shown_colour(0), pc_colour::blue);

  // Off the graphics screen the keys do nothing.
  s.restore_text_screen();
  s.next_palette();
  s.next_background_colour();
  EXPECT_EQ(s.palette(), 0);
  EXPECT_EQ(s.background_colour(), pc_colour::blue);
}

TEST(PcScreenColours, SixteenBackgroundKeysComeBackToTheStart) {
  PcScreen s = graphics_screen();
  const int start = s.background_colour();
  std::set<int> seen;
  for (int i = 0; i < 16; ++i) {
    s.next_background_colour();
    seen.insert(s.background_colour());
    EXPECT_EQ(s.shown_colour(0), s.background_colour());
  }
  EXPECT_EQ(s.background_colour(), start);
  // Sixteen different colours in sixteen steps, ending at the start, means that the key visits
  // each one once before it repeats.
  EXPECT_EQ(seen.size(), 16u);
  // Entering again starts from background 1 and palette 0.
  s.next_background_colour();
  s.next_palette();
  s.prepare_screen();
  EXPECT_EQ(s.background_colour(), 1);
  EXPECT_EQ(s.palette(), 0);
}

TEST(PcScreenCursor, BlockFollowsTheActivePositionAndLeavesTheCellAsStored) {
  PageOnPc t;
  // Stored in the page but not drawn, so when the letter appears after the block has moved on, it
  // can only have come from the page and not from saved pixels.
  t.put(3, 5, "A");
  t.page.cursor_row = 3;
  t.page.cursor_col = 5;
  t.screen.update_cursor(t.page);
  EXPECT_TRUE(t.screen.block_shown());
  // The block is solid in value 3 and hides the character under it.
  EXPECT_EQ(cell_values(t.screen, 3, 5), (std::set<int>{3}));
  t.screen.update_cursor(t.page);  // not moved: the block stays
  EXPECT_EQ(cell_values(t.screen, 3, 5), (std::set<int>{3}));

  t.page.cursor_col = 6;
  t.screen.update_cursor(t.page);
  EXPECT_EQ(cell_bits(t.screen, 3, 5), viewdata::machine_glyph('A'));
  EXPECT_EQ(cell_values(t.screen, 3, 6), (std::set<int>{3}));

  t.page.cursor_visible = false;  // DC4
  t.screen.update_cursor(t.page);
  EXPECT_FALSE(t.screen.block_shown());
  EXPECT_EQ(cell_bits(t.screen, 3, 6), blank);

  // A clear screen takes the block with it; the next pass draws it again.
  t.page.cursor_visible = true;
  t.screen.update_cursor(t.page);
  // Wipes the screen but not the decoder's cursor, which is why the next update_cursor can put the
  // block back at the same place.
  t.screen.clear_screen_area();
  EXPECT_FALSE(t.screen.block_shown());
  t.screen.update_cursor(t.page);
  EXPECT_EQ(cell_values(t.screen, 3, 6), (std::set<int>{3}));

  // The text screen has no block.
  PageOnPc text(false);
  text.screen.update_cursor(text.page);
  EXPECT_FALSE(text.screen.block_shown());
}

TEST(PcScreenBackgrounds, PaintedUpToTheBlackBackgroundOnceUntilForgotten) {
  PageOnPc t;
  // 0x5D is the new-background code and 0x5C the black-background one. The painting runs from the
  // first up to the cell before the second, columns 5 to 19 here.
  t.code(3, 5, 0x5D);
  t.code(3, 20, 0x5C);
  CellAttributes a = with(3);
  a.new_background = true;
  t.screen.paint_background(t.page, 3, 5, a);
  for (int column = 1; column <= 40; ++column) {
    EXPECT_EQ(cell_values(t.screen, 3, column),
              column >= 5 && column < 20 ? std::set<int>{2} : std::set<int>{0})
        << column;
  }
  EXPECT_TRUE(row_blank(t.screen, 4));

  // The memo: a scan passing the code again paints nothing until the memory is emptied.
  t.screen.draw_cell(3, 6, 'x', CellKind::alphanumeric, with(3));
  // The letter drawn just before contains value 0, so the cell would be solid 2 again only if this
  // call had painted.
  t.screen.paint_background(t.page, 3, 5, a);
  EXPECT_NE(cell_values(t.screen, 3, 6), std::set<int>{2});
  t.screen.forget_backgrounds();
  t.screen.paint_background(t.page, 3, 5, a);
  EXPECT_EQ(cell_values(t.screen, 3, 6), std::set<int>{2});

  // The black background writes spaces to the end of the row, except in redraw mode.
  t.screen.clear_background(t.page, 3, 12, a, true);
  EXPECT_EQ(cell_values(t.screen, 3, 12), std::set<int>{2});
  t.screen.clear_background(t.page, 3, 12, a, false);
  EXPECT_EQ(cell_values(t.screen, 3, 11), std::set<int>{2});
  for (int column = 12; column <= 40; ++column) EXPECT_EQ(cell_bits(t.screen, 3, column), blank);
}

TEST(PcScreenBackgrounds, DoubleHeightCarriesTheBackgroundBelow) {
  struct Case {
    int row;
    int stop_in_row;  // black-background codes, 0 none
    int stop_below;
    int painted_below_to;
  };
  // The row below is painted up to the nearer of the two stops, less one: stops at 25 and 18 give
  // 17, and no stop gives 40. A stop in the upper row limits the lower one too. Row 24 has nothing
  // below it to paint.
  const Case cases[] = {
      {7, 0, 0, 40}, {7, 0, 30, 29}, {7, 25, 0, 24}, {7, 25, 18, 17}, {24, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "row " << c.row << " stops " << c.stop_in_row << ", " << c.stop_below);
    PageOnPc t;
    t.code(c.row, 10, 0x5D);
    if (c.stop_in_row) t.code(c.row, c.stop_in_row, 0x5C);
    if (c.stop_below) t.code(c.row + 1, c.stop_below, 0x5C);
    CellAttributes a = with(3, false, true, true);
    t.screen.paint_background(t.page, c.row, 10, a);
    for (int column = 1; column <= 40; ++column) {
      const bool painted = column >= 10 && column <= c.painted_below_to;
      if (c.row < 24) {
        EXPECT_EQ(cell_values(t.screen, c.row + 1, column),
                  painted ? std::set<int>{2} : std::set<int>{0})
            << column;
      }
    }
    EXPECT_TRUE(row_blank(t.screen, 25));
    EXPECT_TRUE(row_blank(t.screen, 1));
  }

  // A double-height code met after the new background paints the row below from its start.
  PageOnPc t;
  // The page holds no 0x5D code here, so the start column 4 that extend_background_below uses has
  // to come from what this call left behind in the screen.
  t.screen.paint_background(t.page, 9, 4, with(3, false, false, true));
  EXPECT_TRUE(row_blank(t.screen, 10));
  t.screen.extend_background_below(t.page, 9);
  EXPECT_EQ(cell_values(t.screen, 10, 3), std::set<int>{0});
  EXPECT_EQ(cell_values(t.screen, 10, 4), std::set<int>{2});
  EXPECT_EQ(cell_values(t.screen, 10, 40), std::set<int>{2});
}

TEST(PcScreenLayouts, LayoutKeyMovesThePageBetweenGraphicsAndText) {
  PageOnPc t;
  // This code makes the 0x7F after it a mosaic when the row is drawn again. Nothing has been drawn
  // yet: both layouts below are built from the stored page.
  t.code(2, 1, 0x51);
  t.put(2, 2,
        "\x7f"
        "A");
  t.page.cursor_row = 7;
  t.page.cursor_col = 9;
  t.screen.next_palette();
  EXPECT_TRUE(t.screen.full_screen());

  // Column 41 holds the bar and the panel's text starts at column 43, leaving columns 1 to 40 to
  // the page.
  t.screen.switch_layout(t.page);
  EXPECT_FALSE(t.screen.full_screen());
  EXPECT_EQ(t.screen.video_mode(), PcScreen::VideoMode::text);
  EXPECT_EQ(text_row(t.screen, 2, 1, 3), " *A");
  EXPECT_EQ(text_row(t.screen, 1, 41, 25),
            "|   "
            "     Viewdata mode on");
  EXPECT_EQ(text_row(t.screen, 24, 41, 1), "|");
  EXPECT_EQ(text_row(t.screen, 10, 43, 20), "^G = Save this page.");
  EXPECT_EQ(text_row(t.screen, 17, 43, 22), "^T = Zero online time.");
  EXPECT_EQ(text_row(t.screen, 19, 43, 27), "^B = Return to full screen.");
  // Drawing the page again must not move the host's writing position, or the next character
  // received would land in the wrong cell.
  EXPECT_EQ(t.page.cursor_row, 7);
  EXPECT_EQ(t.page.cursor_col, 9);

  // The split layout's clear leaves the bar and the side panel.
  t.screen.clear_screen_area();
  EXPECT_EQ(text_row(t.screen, 2, 1, 41), std::string(40, ' ') + "|");
  EXPECT_EQ(text_row(t.screen, 10, 43, 20), "^G = Save this page.");

  t.screen.switch_layout(t.page);
  EXPECT_TRUE(t.screen.full_screen());
  EXPECT_EQ(cell_bits(t.screen, 2, 2), full);
  EXPECT_EQ(cell_bits(t.screen, 2, 3), viewdata::machine_glyph('A'));
  EXPECT_EQ(t.screen.palette(), 1);  // chosen again as it was
  EXPECT_EQ(t.page.cursor_row, 7);
  EXPECT_EQ(t.page.cursor_col, 9);

  t.screen.restore_text_screen();
  EXPECT_EQ(t.screen.video_mode(), PcScreen::VideoMode::text);
  EXPECT_FALSE(t.screen.full_screen());
}

TEST(PcScreenLayouts, WithoutAColourAdapterTheTextScreenIsAllThereIs) {
  PageOnPc t(false);
  EXPECT_FALSE(t.screen.full_screen());
  EXPECT_EQ(text_row(t.screen, 15, 43, 27), "^Q = Quit to terminal mode.");
  // The line for returning to full screen is absent after prepare_screen; switch_layout writes it,
  // as the end of this test shows.
  EXPECT_EQ(text_row(t.screen, 19, 43, 27), std::string(27, ' '));
  t.put(1, 1, "#Z");
  t.screen.switch_layout(t.page);
  EXPECT_FALSE(t.screen.full_screen());
  EXPECT_EQ(text_row(t.screen, 1, 1, 2), "*Z");
  EXPECT_EQ(text_row(t.screen, 19, 43, 27), "^B = Return to full screen.");
}

TEST(PcScreenLayouts, StatusRowAndClearOfTheGraphicsScreen) {
  PcScreen s = graphics_screen();
  s.place_cursor(25, 1);
  s.write_text("Saving page ...");
  EXPECT_NE(cell_bits(s, 25, 1), blank);
  // The text is 15 characters long and starts in column 1, so the cursor ends in column 16.
  EXPECT_EQ(s.cursor_column(), 16);
  // The last cell directly above the status row, where clearing one row too many would show.
  s.draw_cell(24, 40, 0x7F, CellKind::mosaic, with(3));
  s.clear_status_row();
  EXPECT_TRUE(row_blank(s, 25));
  EXPECT_EQ(cell_bits(s, 24, 40), full);
  s.draw_cell(1, 1, 0x7F, CellKind::mosaic, with(3));
  s.clear_screen_area();
  // Unlike the split layout's clear, which leaves the panel, this one must leave nothing in any of
  // the 25 rows.
  for (int row = 1; row <= 25; ++row) EXPECT_TRUE(row_blank(s, row)) << row;
}

}  // namespace
