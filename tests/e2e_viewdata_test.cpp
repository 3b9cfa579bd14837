// Viewdata mode in the real program: a host on a pseudo-terminal sends a full page once V is
// entered, a command file saves it with ^G and leaves; the page file holds the page model.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/png_reader.h"
#include "tests/process.h"
#include "tests/support.h"
#include "tests/test_line.h"
#include "viewdata/page.h"

namespace {

// Draws nothing: the test only wants the model a stream leaves.
class NoScreen : public viewdata::PageScreen {
 public:
  void draw_cell(int, int, std::uint8_t, viewdata::CellKind,
                 const viewdata::CellAttributes&) override {}
  void show_cursor_state(bool) override {}
  void clear_screen_area() override {}
};

// FF, then 24 rows of 40 cells: colours, mosaics, a double-height row, flashing, concealed
// text and a new background.
std::string full_page() {
  std::string s = "\x0c";
  for (int row = 1; row <= 24; ++row) {
    std::string line;
    switch (row % 6) {
      case 0:
        line =
            "\x1b"
            "A"
            "Red text on row " +
            std::to_string(row);
        break;
      case 1:
        line =
            "\x1b"
            "Q";
        for (int i = 0; i < 20; ++i) line += static_cast<char>(0x21 + (i * 5) % 0x1F);
        break;
      case 2:
        line =
            "\x1b"
            "M"
            "\x1b"
            "C"
            "Double height " +
            std::to_string(row);
        break;
      case 3:
        line =
            "\x1b"
            "H"
            "Flashing"
            "\x1b"
            "I"
            " steady";
        break;
      case 4:
        line =
            "\x1b"
            "F"
            "\x1b"
            "]"
            "\x1b"
            "D"
            "On cyan"
            "\x1b"
            "X"
            "secret";
        break;
      default:
        line =
            "\x1b"
            "W"
            "\x1b"
            "Z"
            "\x7f\x7f\x35\x6a"
            "\x1b"
            "^"
            "\x1b"
            "S"
            "held";
        break;
    }
    // Each line is padded to exactly 40 cells: an ESC and its code take one cell.
    int cells = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == 0x1b) ++i;
      ++cells;
    }
    line += std::string(static_cast<std::size_t>(40 - cells), ' ');
    s += line;
  }
  return s;
}

TEST(ViewdataProgram, APageFromAHostIsSavedAsItsModel) {
  test::TestLine line;
  test::TempDir dir;
  dir.write("RUN.CMD", "t\r|c022v|w5\x07page.vdp\r|w1\x11|c022qq\r");
  test::Process copy({QUORLINK_BINARY, "--line", line.path, "run.cmd"}, dir.path());
  ASSERT_TRUE(copy.wait_for_output("Viewdata mode on")) << copy.out;
  const std::string page = full_page();
  ASSERT_TRUE(line.send(page));
  EXPECT_EQ(copy.wait_exit(40), 0) << copy.out;

  NoScreen screen;
  viewdata::PageDecoder decoder(screen);
  for (char c : page) decoder.feed(static_cast<std::uint8_t>(c));
  const auto& m = decoder.page;
  std::string record(m.cell_chars.begin(), m.cell_chars.end());
  record.append(m.cell_codes.begin(), m.cell_codes.end());
  record.append(m.cell_flash.begin(), m.cell_flash.end());
  const std::string saved = dir.read("PAGE.VDP");
  ASSERT_EQ(saved.size(), 2880u);
  EXPECT_EQ(saved, record);
  // The page really is full: text of the last row and the double height's hidden row.
  EXPECT_NE(saved.find("Red text on row 24"), std::string::npos);
  EXPECT_EQ(saved.substr(viewdata::cell_index(3, 1), 40), std::string(40, ' '));

  // The picture of the saved page: cells in their Viewdata colours.
  test::Process export_png({QUORLINK_BINARY, "--page-to-png", "PAGE.VDP", "shot"}, dir.path());
  ASSERT_EQ(export_png.wait_exit(), 0) << export_png.err;
  EXPECT_NE(export_png.out.find("shot-1.png"), std::string::npos);
  const test::PngPicture png = test::read_png(dir.file("shot-1.png"));
  ASSERT_TRUE(png.ok) << png.error;
  ASSERT_EQ(png.width, 320);
  ASSERT_EQ(png.height, 200);
  // The colours found in a cell's 8 x 8 pixels.
  auto colours_in = [&](int row, int column) {
    std::vector<test::PngPicture::Pixel> found;
    for (int y = (row - 1) * 8; y < row * 8; ++y) {
      for (int x = (column - 1) * 8; x < column * 8; ++x) {
        const auto px = png.at(x, y);
        if (std::find(found.begin(), found.end(), px) == found.end()) found.push_back(px);
      }
    }
    return found;
  };
  const test::PngPicture::Pixel black{0, 0, 0, 255}, red{255, 0, 0, 255}, white{255, 255, 255, 255},
      cyan{0, 255, 255, 255}, blue{0, 0, 255, 255};
  using Pixels = std::vector<test::PngPicture::Pixel>;
  auto has = [](const Pixels& p, test::PngPicture::Pixel c) {
    return std::find(p.begin(), p.end(), c) != p.end();
  };
  // Row 6: red text on black ("R" in column 2).
  EXPECT_TRUE(has(colours_in(6, 2), red));
  EXPECT_TRUE(has(colours_in(6, 2), black));
  EXPECT_FALSE(has(colours_in(6, 2), white));
  // Row 4: blue text on the cyan background a new background took ("O" in column 4).
  EXPECT_TRUE(has(colours_in(4, 4), blue));
  EXPECT_TRUE(has(colours_in(4, 4), cyan));
  // Row 5: white separated mosaics (ESC Z): the full block 0x7F shows its gaps.
  EXPECT_TRUE(has(colours_in(5, 3), white));
  EXPECT_TRUE(has(colours_in(5, 3), black));
  // Row 1: red contiguous mosaics; the control cell in column 1 is blank.
  EXPECT_TRUE(has(colours_in(1, 2), red));
  EXPECT_EQ(colours_in(1, 1), Pixels{black});
  // Row 25 is black.
  EXPECT_EQ(colours_in(25, 20), Pixels{black});
}

}  // namespace
