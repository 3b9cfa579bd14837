// Pictures of pages: cells in the Viewdata colours with the PC's glyphs, and --page-to-png
// run as the real program, its PNG files read back through libpng.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/png_reader.h"
#include "tests/process.h"
#include "tests/support.h"
#include "viewdata/glyphs.h"
#include "viewdata/picture.h"

namespace {

using viewdata::Colour;
using viewdata::Glyph;
using viewdata::Picture;
using viewdata::Rgb;
using viewdata::rgb_of;
using viewdata::ViewdataPage;

// All eight rows are 0, so a comparison with this glyph expects the background in all 64 pixels.
// The foreground named beside it in a case is then never looked at.
constexpr Glyph blank{};
constexpr Glyph full{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Builds a page cell by cell, with rows and columns counted from 1. Both setters return the
// builder, so one row can be written as a single chain.
struct PageBuilder {
  ViewdataPage page;
  // The characters go into neighbouring cells, starting at the given column. Nothing here stops at
  // column 40, so the caller must keep the text within its row.
  PageBuilder& put(int row, int column, std::string_view chars) {
    for (char c : chars) page.cell_chars[viewdata::cell_index(row, column++)] = std::uint8_t(c);
    return *this;
  }
  // Codes live in an array of their own, so setting one leaves the character of the same cell as
  // it was.
  PageBuilder& code(int row, int column, std::uint8_t code) {
    page.cell_codes[viewdata::cell_index(row, column)] = code;
    return *this;
  }
  // Takes the raw bytes of the page object, so it relies on the struct having the layout of the
  // file: 960 characters, 960 codes and 960 flash bytes without padding, 2880 bytes in all.
  std::string record() const {
    return std::string(reinterpret_cast<const char*>(&page), sizeof page);
  }
};

// The cell's pixels as a glyph of its foreground over its background; false if any pixel is
// neither.
bool cell_is(const Picture& p, int row, int column, const Glyph& glyph, Colour fg, Colour bg,
             std::string& why) {
  for (int r = 0; r < 8; ++r) {
    for (int b = 0; b < 8; ++b) {
      // The top bit is the leftmost pixel: a row of 0x48 sets pixels 1 and 4, counted from 0.
      const bool set = glyph[r] & (0x80 >> b);
      const Rgb want = rgb_of(set ? fg : bg);
      // Cells count from 1 and pixels from 0, so the cell at row 2, column 2 has its top left
      // pixel at x = 8, y = 8.
      const Rgb got = p.at((column - 1) * 8 + b, (row - 1) * 8 + r);
      if (!(got == want)) {
        why = "pixel row " + std::to_string(r) + " column " + std::to_string(b) + " is " +
              std::to_string(got.r) + "," + std::to_string(got.g) + "," + std::to_string(got.b);
        return false;
      }
    }
  }
  return true;
}

// The expected shape comes from the program's own glyph lookup, so the cases check which glyph
// stands where and in which colours, not how a letter is drawn.
const Glyph& letter(char c) {
  return viewdata::machine_glyph(std::uint8_t(c));
}
// The sum is an int and is then cut to a byte, which keeps the index within 0 to 255: 'D' is 0x44
// and selects entry 0xC4.
const Glyph& upper_half(char c) {
  return viewdata::text_upper_glyphs[std::uint8_t(c + 0x80)];
}
const Glyph& lower_half(char c) {
  return viewdata::text_lower_glyphs[std::uint8_t(c + 0x80)];
}

// Nearly every row or pair of rows tries one feature. A code fills a cell of its own, which is why
// text starts one column after the last code before it.
ViewdataPage sample_page() {
  PageBuilder b;
  b.put(1, 1, "Plain _");
  b.code(2, 1, 0x41).put(2, 2, "Red");
  // 0x35 has bits 0, 2 and 4 set, the three blocks of the left half, besides bit 5. The code 0x5A
  // before it asks for separated blocks.
  b.code(3, 1, 0x51).put(3, 2, "\x7f").code(3, 3, 0x5A).put(3, 4, "\x35");
  // Blue is set in column 1 and becomes the background in column 2, then column 3 makes the text
  // white. "White" fills columns 4 to 8, so the code for the black background comes right after
  // it, in column 9.
  b.code(5, 1, 0x44).code(5, 2, 0x5D).code(5, 3, 0x47).put(5, 4, "White").code(5, 9, 0x5C);
  b.put(5, 10, "x");
  b.code(8, 1, 0x58).put(8, 2, "secret");
  b.code(9, 1, 0x48).put(9, 2, "F");
  // Row 12 gets text of its own so that the test can tell it apart from the lower half of row 11:
  // column 3 must show the D, and column 4 must not show the "i".
  b.code(11, 1, 0x4D).code(11, 2, 0x43).put(11, 3, "D").put(12, 3, "hidden");
  // Cyan becomes the background from column 2 on, and only then is the text turned blue. Row 15
  // stays empty, so whatever appears there comes from row 14.
  b.code(14, 1, 0x46).code(14, 2, 0x5D).code(14, 3, 0x4D).code(14, 4, 0x44).put(14, 5, "Z");
  b.put(20, 1, "\xc1\x01");
  // The page has no row after 24 to take the lower half of this letter.
  b.code(24, 1, 0x4D).put(24, 2, "Q");
  return b.page;
}

TEST(PagePicture, CellsInTheirViewdataColours) {
  const Picture p = viewdata::draw_page(sample_page());
  // Three blocks, each three pixels wide (0xE0), on rows 1 to 2, 4, and 6 to 7; the zero rows
  // between them are the gaps.
  const Glyph separated_left{0x00, 0xE0, 0xE0, 0x00, 0xE0, 0x00, 0xE0, 0xE0};
  // Written out by hand, because the cell holds 0x5F, whose usual character is the underscore.
  const Glyph hash_sign{0x48, 0x48, 0xFC, 0x48, 0x48, 0xFC, 0x48, 0x48};
  struct Case {
    int row, column;
    Glyph glyph;
    Colour fg, bg;
    const char* what;
  };
  const Case cases[] = {
      {1, 1, letter('P'), Colour::white, Colour::black, "a row starts white on black"},
      {1, 7, hash_sign, Colour::white, Colour::black, "0x5F is the hash sign"},
      {2, 1, blank, Colour::white, Colour::black, "a colour code takes effect after its cell"},
      {2, 2, letter('R'), Colour::red, Colour::black, "red text"},
      {3, 2, full, Colour::red, Colour::black, "a red mosaic"},
      {3, 4, separated_left, Colour::red, Colour::black, "separated: the gaps are background"},
      {5, 2, blank, Colour::blue, Colour::blue, "the new background takes the foreground"},
      {5, 4, letter('W'), Colour::white, Colour::blue, "white on the blue background"},
      {5, 9, blank, Colour::white, Colour::black, "the black background at its own cell"},
      {5, 10, letter('x'), Colour::white, Colour::black, "after the black background"},
      {8, 2, blank, Colour::white, Colour::black, "concealed: only the background"},
      {9, 2, letter('F'), Colour::white, Colour::black, "flashing: in its shown phase"},
      {11, 3, upper_half('D'), Colour::yellow, Colour::black, "double height, upper half"},
      {12, 3, lower_half('D'), Colour::yellow, Colour::black,
       "the lower half, not the row's own text"},
      {12, 4, blank, Colour::white, Colour::black, "the row below shows nothing of its own"},
      {14, 5, upper_half('Z'), Colour::blue, Colour::cyan, "double height on a new background"},
      {15, 5, lower_half('Z'), Colour::blue, Colour::cyan, "its lower half on that background"},
      {15, 2, blank, Colour::cyan, Colour::cyan, "the background goes on below"},
      {15, 1, blank, Colour::white, Colour::black, "left of the new background"},
      {20, 1, letter('A'), Colour::white, Colour::black, "bit 7 of a stored cell cleared"},
      {20, 2, blank, Colour::white, Colour::black, "a stored control character draws nothing"},
      {24, 2, upper_half('Q'), Colour::white, Colour::black, "double height on row 24"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_TRUE(cell_is(p, c.row, c.column, c.glyph, c.fg, c.bg, why))
        << c.what << " (row " << c.row << " column " << c.column << "): " << why;
  }
  // Row 25 is black, whatever row 24 holds.
  for (int column = 1; column <= 40; ++column) {
    std::string why;
    // Row 25 covers y = 192 to 199, just where the lower half of the Q from row 24 would land if
    // it were drawn.
    EXPECT_TRUE(cell_is(p, 25, column, blank, Colour::white, Colour::black, why)) << why;
  }
}

// The real program, in its own directory.
struct Export {
  // Differs from the 0, 1 and 2 the tests expect, so a status that was never filled in cannot
  // pass.
  int status = -1;
  std::string out, err;
};
Export run_export(const test::TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> full = {QUORLINK_BINARY};
  full.insert(full.end(), args.begin(), args.end());
  test::Process p(full, dir.path());
  p.close_input();
  Export e;
  e.status = p.wait_exit();
  p.poll_exit(0);
  e.out = p.out;
  e.err = p.err;
  return e;
}

// Every pixel fully opaque with each channel fully on or off, and the PNG the picture of the
// page enlarged scale times.
void expect_picture_of(const test::PngPicture& png, const ViewdataPage& page, int scale) {
  // A failed ASSERT leaves only this helper, and the calling test goes on. The order matters: the
  // pixels are read only once the file has decoded and its size is right.
  ASSERT_TRUE(png.ok) << png.error;
  ASSERT_EQ(png.width, 320 * scale);
  ASSERT_EQ(png.height, 200 * scale);
  EXPECT_FALSE(png.has_alpha);
  const Picture want = viewdata::draw_page(page);
  int mismatches = 0;
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) {
      const auto got = png.at(x, y);
      // Integer division maps each block of scale by scale pixels to one source pixel: at scale 3,
      // x = 24 to 26 all compare with x = 8.
      const Rgb w = want.at(x / scale, y / scale);
      // Mismatches are counted and reported once, since a wrong picture at scale 3 could otherwise
      // give up to 576000 failures.
      if (!(got == test::PngPicture::Pixel{w.r, w.g, w.b, 255})) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(PageToPng, EachWholePageBecomesAPicture) {
  test::TempDir dir;
  PageBuilder red, green;
  red.code(1, 1, 0x51).put(1, 2, "\x7f");
  green.code(1, 1, 0x52).put(1, 2, "\x7f");
  // Two whole records and 40 bytes more: the 5800 bytes of a page file cut short.
  dir.write("PAGES.DAT", red.record() + green.record() + std::string(40, 'x'));

  struct Case {
    std::vector<std::string> scale_args;
    int scale;
  };
  // The first case passes no scale option and so checks that the default is 1.
  for (const Case& c : {Case{{}, 1}, Case{{"--png-scale", "3"}, 3}}) {
    SCOPED_TRACE(c.scale);
    std::vector<std::string> args = {"--page-to-png", "PAGES.DAT", "out/page"};
    args.insert(args.end(), c.scale_args.begin(), c.scale_args.end());
    std::filesystem::create_directories(dir.file("out"));
    const Export e = run_export(dir, args);
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.out, "out/page-1.png\nout/page-2.png\n");
    EXPECT_NE(e.err.find("warning: the last 40 bytes of PAGES.DAT"), std::string::npos) << e.err;
    EXPECT_FALSE(dir.exists("out/page-3.png"));

    const test::PngPicture first = test::read_png(dir.file("out/page-1.png"));
    const test::PngPicture second = test::read_png(dir.file("out/page-2.png"));
    expect_picture_of(first, red.page, c.scale);
    expect_picture_of(second, green.page, c.scale);
    // The sample cell: the mosaic at row 1, column 2 in the record's colour, black around it.
    const int mid = 4 * c.scale;
    // At scale 3 the cell in column 2 starts at x = 24, so its middle is x = 36, y = 12. The two
    // checks on black look at x = 23 and x = 48, the pixels just outside the cell.
    EXPECT_EQ(first.at(8 * c.scale + mid, mid), (test::PngPicture::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(second.at(8 * c.scale + mid, mid), (test::PngPicture::Pixel{0, 255, 0, 255}));
    EXPECT_EQ(first.at(8 * c.scale - 1, mid), (test::PngPicture::Pixel{0, 0, 0, 255}));
    EXPECT_EQ(first.at(16 * c.scale, mid), (test::PngPicture::Pixel{0, 0, 0, 255}));
    // Removed after each scale, so that pictures left by the first run cannot satisfy the checks
    // of the second.
    std::filesystem::remove_all(dir.file("out"));
  }
}

TEST(PageToPng, FilesWithoutAWholePageAndBadRequestsFail) {
  test::TempDir dir;
  // One byte less than a whole page of 2880.
  dir.write("SHORT.DAT", std::string(2879, ' '));
  dir.write("EMPTY.DAT", "");
  // A whole page, so that the cases using it can fail only through the prefix or the options.
  dir.write("ONE.DAT", PageBuilder().record());
  std::filesystem::create_directories(dir.file("SUB.DAT"));
  // A FIFO nobody writes would block a plain open for ever; /dev/zero never ends.
  ASSERT_EQ(mkfifo(dir.file("FIFO.DAT").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    int status;  // 1: the export failed, 2: the command line is wrong
    const char* message;
  };
  const Case cases[] = {
      {{"--page-to-png", "SHORT.DAT", "p"}, 1, "SHORT.DAT holds no whole page (2879 bytes"},
      {{"--page-to-png", "EMPTY.DAT", "p"}, 1, "EMPTY.DAT holds no whole page (0 bytes"},
      {{"--page-to-png", "NONE.DAT", "p"}, 1, "cannot read the page file NONE.DAT"},
      {{"--page-to-png", "SUB.DAT", "p"}, 1, "cannot read the page file SUB.DAT"},
      {{"--page-to-png", "FIFO.DAT", "p"}, 1, "page file FIFO.DAT: not a regular file\n"},
      {{"--page-to-png", "/dev/zero", "p"}, 1, "page file /dev/zero: not a regular file\n"},
      {{"--page-to-png", "ONE.DAT", "nodir/p"}, 1, "cannot write nodir/p-1.png"},
      {{"--page-to-png", "ONE.DAT", "p", "--png-scale", "0"}, 2, "bad --png-scale '0'"},
      {{"--page-to-png", "ONE.DAT", "p", "--png-scale", "11"}, 2, "bad --png-scale '11'"},
      {{"--png-scale", "2"}, 2, "--png-scale goes with --page-to-png"},
      {{"--page-to-png", "ONE.DAT"}, 2, "--page-to-png needs a page file and a prefix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Export e = run_export(dir, c.args);
    EXPECT_EQ(e.status, c.status);
    EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
    EXPECT_EQ(e.out, "");
    // The cases share one directory and mostly the prefix p, so a picture written by one would
    // also fail those after it.
    EXPECT_FALSE(dir.exists("p-1.png"));
  }
}

}  // namespace
