// Viewdata mode as a whole in the simulated world: entered from terminal mode with V, a host's
// page shown in the split layout, the keys, the escape wait and the flash timer on the
// virtual clock, the clock's first ENQ, and the ways out.
#include <gtest/gtest.h>

#include "tests/support.h"
#include "viewdata/pc_screen.h"

namespace {

using test::OneCopy;

constexpr std::int64_t ms = 1'000;

struct Viewdata : OneCopy {
  Viewdata() {
    start();
    type("t\r");
    type("\x16v");
    peer.receive_all();
  }
  void host(const std::string& bytes) {
    peer.send(bytes);
    world.run_for(0);
  }
  std::string sent() { return peer.receive_all(); }
  // The page's cell, rows and columns from 1.
  char cell(int row, int column) {
    const std::string shown = screen().row(row - 1);
    return static_cast<std::size_t>(column) <= shown.size() ? shown[column - 1] : ' ';
  }
  std::string page_row(int row) { return screen().row(row - 1).substr(0, 40); }
  auto& vd() { return copy.program.viewdata; }
};

TEST(ViewdataMode, EntryDrawsTheSplitLayoutAndAPageArrives) {
  Viewdata t;
  EXPECT_TRUE(t.vd().viewdata_active);
  EXPECT_EQ(t.screen().row(0).substr(40),
            "|   "
            "     Viewdata mode on");
  EXPECT_EQ(t.screen().row(9).substr(40), "| ^G = Save this page.");
  EXPECT_EQ(t.screen().row(16).substr(40), "| ^T = Zero online time.");
  t.host(
      "\x0c"
      "Hello\r\n\x1b"
      "AWorld");
  EXPECT_EQ(t.page_row(1).substr(0, 5), "Hello");
  EXPECT_EQ(t.page_row(2).substr(0, 6), " World");
  EXPECT_EQ(t.screen().colour_at(1, 1).foreground, static_cast<int>(viewdata::Colour::red));
  // The model holds the page as received.
  const auto& page = t.vd().decoder->page;
  EXPECT_EQ(page.cell_chars[viewdata::cell_index(1, 1)], 'H');
  EXPECT_EQ(page.cell_codes[viewdata::cell_index(2, 1)], 'A');
}

TEST(ViewdataMode, KeysToTheHost) {
  struct Case {
    std::string keys;
    std::string sent;
  };
  const Case cases[] = {
      {"#", "\x5f"},
      {"\x15", "\x15"},  // ^U with no page file open for reading
      {"\x1b"
       "A",
       "\x0b"},  // the arrows as the console gives them
      {"\x1b"
       "B",
       "\x0a"},
      {"\x1b"
       "C",
       "\x09"},
      {"\x1b"
       "D",
       "\x08"},
      {"\x1b"
       "x",
       "\x1b"},  // ESC and another key: ESC, the key dropped
      {std::string("\0\x48", 2), "\x0b"},
      {std::string("\0\x20", 2), ""},
      {"x*\x02", "x*\x02"},  // ^B goes to the line on this machine
  };
  for (const auto& c : cases) {
    Viewdata t;
    t.type(c.keys);
    t.world.run_for(10 * ms);
    EXPECT_EQ(t.sent(), c.sent) << testing::PrintToString(c.keys);
  }
}

TEST(ViewdataMode, AnEscapeWaitsHalfASecondForItsCode) {
  {
    Viewdata t;
    t.host("\x0c\x1b");
    t.world.run_for(400 * ms);
    t.host("Ax");  // the code still comes: red alphanumerics from the next cell
    EXPECT_EQ(t.vd().decoder->page.cell_codes[0], 'A');
    EXPECT_EQ(t.cell(1, 2), 'x');
  }
  {
    Viewdata t;
    t.host("\x0c\x1b");
    t.world.run_for(500 * ms);
    t.host("Ax");  // too late: the ESC was dropped, A and x are characters
    EXPECT_EQ(t.vd().decoder->page.cell_codes[0], 0);
    EXPECT_EQ(t.page_row(1).substr(0, 2), "Ax");
  }
}

TEST(ViewdataMode, FlashingCellsHideAfterTheLineIsQuiet) {
  Viewdata t;
  t.host("\x0c\x1bHflash");
  EXPECT_EQ(t.page_row(1).substr(1, 5), "flash");
  // Flashing resumes 3.2 s after the last character; each 1.28 s cycle hides the cells for
  // 64 ms at its start.
  t.world.run_for(3'200 * ms + 1'280 * ms - 1);
  EXPECT_EQ(t.page_row(1).substr(1, 5), "flash");
  t.world.run_for(1);
  EXPECT_EQ(t.page_row(1).substr(1, 5), "     ");
  t.world.run_for(64 * ms);
  EXPECT_EQ(t.page_row(1).substr(1, 5), "flash");
  // A character arriving stops the timer again.
  t.host("!");
  t.world.run_for(3'000 * ms);
  EXPECT_EQ(t.page_row(1).substr(1, 5), "flash");
}

TEST(ViewdataMode, TheFirstEnqStartsOnlineTimeAndEveryEnqReleasesTheText) {
  OneCopy t;
  t.dir.write("RUN.CMD", "t\r\x16v|k|\"after\"");
  t.start();
  t.type("f run.cmd\r");
  t.world.run_for(3'000'000);
  EXPECT_TRUE(t.copy.program.viewdata.viewdata_active);
  EXPECT_EQ(t.peer.receive_all().find("after"), std::string::npos);
  t.peer.send("\x05");
  t.world.run_for(3'000'000);
  EXPECT_NE(t.peer.receive_all().find("after"), std::string::npos);
  EXPECT_TRUE(t.copy.program.viewdata.clock.clock_online);
  EXPECT_NE(t.screen().find_row("ONLINE TIME:"), -1);
}

TEST(ViewdataMode, QuitReturnsToTerminalModeAndBreakToThePrompt) {
  {
    Viewdata t;
    t.type("\x11");
    EXPECT_FALSE(t.vd().viewdata_active);
    EXPECT_NE(t.screen().find_row("Viewdata mode off"), -1);
    EXPECT_NE(t.screen().find_row("Returning to terminal mode"), -1);
    EXPECT_TRUE(t.copy.program.terminal.terminal_mode_active);
    t.host("back");
    EXPECT_NE(t.copy.console.raw_output.find("back"), std::string::npos);
  }
  {
    Viewdata t;
    t.type("\x07");
    t.type("page.vdp\r");
    EXPECT_TRUE(t.vd().files.save_file_open);
    t.copy.console.press_break();
    t.world.run_for(0);
    EXPECT_FALSE(t.vd().viewdata_active);
    EXPECT_FALSE(t.vd().files.save_file_open);
    EXPECT_NE(t.screen().find_row("A=>"), -1);
    EXPECT_EQ(t.dir.read("PAGE.VDP").size(), 2880u);
  }
}

TEST(ViewdataMode, ManyCharactersAtOnceAreAllDecoded) {
  Viewdata t;
  std::string page = "\x0c";
  for (int i = 0; i < 5000; ++i) page += static_cast<char>('a' + i % 26);
  page +=
      "\x1e"
      "END";
  t.host(page);
  t.world.run_for(0);
  EXPECT_EQ(t.page_row(1).substr(0, 3), "END");
  // 5000 characters fill the page 5 times over and more: the last ones stand at their cells.
  const int last = 5000 - 1;
  const int cell = last % 960;
  EXPECT_EQ(t.cell(cell / 40 + 1, cell % 40 + 1), static_cast<char>('a' + last % 26));
}

TEST(ViewdataMode, OnThePcTheFullScreenLayoutIsDrawnInGraphics) {
  OneCopy t;
  t.start();
  t.type("t\r");
  t.copy.program.serial.machine_model = 1;
  t.type("\x16v");
  auto& v = t.copy.program.viewdata;
  ASSERT_TRUE(v.viewdata_active);
  EXPECT_TRUE(v.graphics_layout);
  auto* pc = dynamic_cast<viewdata::PcScreen*>(v.screen.get());
  ASSERT_NE(pc, nullptr);
  t.peer.send("\x0c\x1bQ\x7f");  // a control cell, then a full mosaic in cell 2
  t.world.run_for(0);
  int set = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 8; x < 16; ++x) set += pc->pixel(x, y) != 0;
  }
  EXPECT_EQ(set, 64);
  t.type("\x11");
  EXPECT_FALSE(v.viewdata_active);
  EXPECT_FALSE(v.graphics_layout);
}

TEST(ViewdataMode, ACommandFilesClearScreenClearsThePage) {
  OneCopy t;
  t.dir.write("RUN.CMD", "t\r\x16v|w3|C");
  t.start();
  t.type("f run.cmd\r");
  t.world.run_for(1'000'000);
  t.peer.send("\x0cText");
  t.world.run_for(5'000'000);
  EXPECT_EQ(t.screen().row(0).substr(0, 4), "    ");
  EXPECT_EQ(t.copy.program.viewdata.decoder->page.cell_chars[0], ' ');
  EXPECT_EQ(t.screen().row(0).substr(40, 1), "|");  // the panel stays
}

}  // namespace
