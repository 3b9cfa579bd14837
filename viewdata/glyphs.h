// The IBM PC graphics screen's glyphs: the five tables of codes 0x80..0xFF the program owns
// (mosaics in their four forms, the national characters and the double-height font), built
// from the rules of the mosaic parts at compile time, the machine's own 8 x 8 font for the
// codes below, and the choice of glyph for a page cell.
#pragma once

#include <array>
#include <cstdint>

#include "viewdata/page.h"

namespace viewdata {

// Eight pixel rows, top row first, one byte per row; bit 7 is the leftmost pixel and a set bit
// draws the foreground.
using Glyph = std::array<std::uint8_t, 8>;

// The glyphs of codes 0x80..0xFF, as the video services draw them from the table that
// interrupt vector 0x1F points at.
struct GlyphTable {
  std::array<Glyph, 128> glyphs{};
  constexpr const Glyph& operator[](std::uint8_t code) const { return glyphs[code & 0x7F]; }
};

extern const GlyphTable mosaic_glyphs;
extern const GlyphTable mosaic_upper_glyphs;
extern const GlyphTable mosaic_lower_glyphs;
extern const GlyphTable text_upper_glyphs;
extern const GlyphTable text_lower_glyphs;

// The characters whose Viewdata symbols differ from ASCII, in the order of their glyphs
// 0x80.. of text_upper_glyphs.
inline constexpr std::array<std::uint8_t, 12> national_chars = {0x23, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
                                                                0x60, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};

// The position of x in national_chars, or -1.
constexpr int national_index(std::uint8_t x) {
  for (int i = 0; i < static_cast<int>(national_chars.size()); ++i) {
    if (national_chars[i] == x) return i;
  }
  return -1;
}

// The machine's own glyph for a code below 0x80 (blank below 0x20).
const Glyph& machine_glyph(std::uint8_t code);

// Where the graphics screen takes one glyph from: a code of 0x80 or above from a table, a
// code below from the machine's font.
struct GlyphRef {
  const GlyphTable* table = nullptr;
  std::uint8_t code = ' ';
  const Glyph& glyph() const { return table ? (*table)[code] : machine_glyph(code); }
};

// What the graphics screen draws for character x in a cell: the glyph in the cell and, for
// double height, the one in the cell below.
struct CellGlyphs {
  GlyphRef upper;
  GlyphRef lower;
  bool has_lower = false;
};
CellGlyphs cell_glyphs(std::uint8_t x, CellKind kind, bool separated, bool double_height);

}  // namespace viewdata
