// Viewdata page files, printing and the time display, in the simulated world: what lands in
// the page file and in the page model, what the printer receives, and what the side panel or
// the status row shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"
#include "viewdata/clock.h"
#include "viewdata/page_files.h"
#include "viewdata/screen.h"

namespace {

using viewdata::PageFiles;
using viewdata::ViewdataPage;

// A screen driver over the console double: cells, messages and the cursor where the split
// layout (or, when full is set, the full-screen layout's status row) puts them.
class PanelScreen : public viewdata::ViewdataScreen {
 public:
  explicit PanelScreen(core::Program& p) : p_(p) {}
  bool full = false;

  void draw_cell(int row, int column, std::uint8_t x, viewdata::CellKind kind,
                 const viewdata::CellAttributes&) override {
    p_.con.move_cursor(row, column);
    p_.con.put_char(kind == viewdata::CellKind::mosaic ? '#' : x);
  }
  void show_cursor_state(bool visible) override { p_.con.write(visible ? "\x1by5" : "\x1bx5"); }
  void clear_screen_area() override {
    for (int row = 1; row <= 24; ++row) {
      p_.con.move_cursor(row, 1);
      p_.con.write(std::string(40, ' '));
    }
  }
  void prepare_screen() override {}
  void place_cursor(int row, int column) override { p_.con.move_cursor(row, column); }
  void clear_status_row() override {
    if (!full) return;
    p_.con.move_cursor(25, 1);
    p_.con.write(std::string(40, ' '));
  }
  void update_cursor(viewdata::PageDecoder&) override {}
  bool full_screen() const override { return full; }
  void switch_layout(viewdata::PageDecoder&) override {}
  void next_palette() override {}
  void next_background_colour() override {}
  void restore_text_screen() override {}

 private:
  core::Program& p_;
};

// The console's sequence that places the cursor.
std::string at(int row, int column) {
  return {'\x1b', 'Y', static_cast<char>(31 + row), static_cast<char>(31 + column)};
}

// A page model whose characters and codes differ from page to page and cover every byte
// value. A page read back is drawn again, which stores each shown cell's flashing as its
// codes say; these pages hold no flash code, so their flash bytes (all 0) come back as they
// went.
ViewdataPage model(int seed) {
  ViewdataPage m;
  for (std::size_t i = 0; i < viewdata::page_cells; ++i) {
    m.cell_chars[i] = static_cast<std::uint8_t>(i * 7 + seed * 31);
    m.cell_codes[i] = static_cast<std::uint8_t>(i * 13 + seed);
    if (m.cell_codes[i] == 0x48) m.cell_codes[i] = 0x49;
    m.cell_flash[i] = 0;
  }
  return m;
}

// The 2880 bytes a page file holds for the model.
std::string record_of(const ViewdataPage& m) {
  std::string s(m.cell_chars.begin(), m.cell_chars.end());
  s.append(m.cell_codes.begin(), m.cell_codes.end());
  s.append(m.cell_flash.begin(), m.cell_flash.end());
  return s;
}

struct Viewdata : test::OneCopy {
  Viewdata() { start(); }
  // Keys queued for the operations the test calls itself; the copy's own loop does not run.
  void keys(const std::string& k) { copy.console.type(k); }
  void save() { viewdata::save_page(p, page, panel, files); }
  void next() { viewdata::read_next_page(p, page, panel, files); }
  void previous() { viewdata::read_previous_page(p, page, panel, files); }
  void close() { viewdata::close_page_files(p, panel, files); }
  void print() { viewdata::print_page(p, page, panel); }
  // The side panel's row (from 1) from column 43, as the user sees it.
  std::string panel_row(int row) const {
    const std::string text = copy.console.screen.row(row - 1);
    return text.size() > 42 ? text.substr(42) : "";
  }
  int bells() const { return copy.console.screen.bells(); }
  std::size_t said(const std::string& text) const {
    std::size_t n = 0;
    for (auto pos = copy.console.output.find(text); pos != std::string::npos;
         pos = copy.console.output.find(text, pos + 1)) {
      ++n;
    }
    return n;
  }
  // Pages saved one after the other into a new file, which is closed after them.
  void save_pages(const std::string& name, const std::vector<ViewdataPage>& pages) {
    keys(name + "\r");
    for (const auto& m : pages) {
      page.page = m;
      save();
    }
    close();
  }

  core::Program& p = copy.program;
  PanelScreen panel{copy.program};
  viewdata::PageDecoder page{panel};
  PageFiles files;
};

bool same_page(const ViewdataPage& a, const ViewdataPage& b) {
  return record_of(a) == record_of(b);
}

TEST(ViewdataPageFiles, PagesSavedAreReadBackInOrderAndWrapAroundWithABell) {
  Viewdata t;
  const std::vector<ViewdataPage> pages = {model(1), model(2), model(3)};
  t.save_pages("PAGES.VD", pages);
  EXPECT_EQ(t.dir.read("PAGES.VD"),
            record_of(pages[0]) + record_of(pages[1]) + record_of(pages[2]));
  EXPECT_EQ(t.said("Save Page filename:"), 1u) << "each later page is added without asking";
  EXPECT_EQ(t.panel_row(7), "File closed.");

  struct Step {
    bool forward;
    int shown;
    bool bell;
  };
  const Step steps[] = {
      {true, 0, false}, {false, 2, true},  {true, 0, true},   {true, 1, false},
      {true, 2, false}, {false, 1, false}, {false, 0, false}, {false, 2, true},
  };
  t.keys("pages.vd\r");
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const int bells = t.bells();
    if (steps[i].forward) {
      t.next();
    } else {
      t.previous();
    }
    EXPECT_TRUE(same_page(t.page.page, pages[static_cast<std::size_t>(steps[i].shown)]))
        << "step " << i;
    EXPECT_EQ(t.bells() - bells, steps[i].bell ? 1 : 0) << "step " << i;
    EXPECT_EQ(t.panel_row(7), "O.K.") << "step " << i;
    EXPECT_FALSE(t.copy.console.screen.cursor_visible()) << "step " << i;
  }
  EXPECT_EQ(t.said("Read Page filename:"), 1u);
}

TEST(ViewdataPageFiles, BytesAfterTheLastWholePageAreNotOffered) {
  Viewdata t;
  const ViewdataPage first = model(4), second = model(5);
  t.dir.write("TWO.VD", record_of(first) + record_of(second) + std::string(40, 'x'));
  t.keys("TWO.VD\r");
  t.next();
  EXPECT_TRUE(same_page(t.page.page, first));
  t.next();
  EXPECT_TRUE(same_page(t.page.page, second));
  t.next();
  EXPECT_TRUE(same_page(t.page.page, first));
  EXPECT_EQ(t.bells(), 1);
  t.previous();
  EXPECT_TRUE(same_page(t.page.page, second));
  EXPECT_EQ(t.bells(), 2);
}

TEST(ViewdataPageFiles, OverwriteQuestionAndEmptyAnswers) {
  Viewdata t;
  t.dir.write("OLD.VD", "old pages");
  // Any other key asks again; N asks for another name; RET gives up.
  t.keys("OLD.VD\rxN\r");
  t.save();
  EXPECT_EQ(t.said("File exists, overwrite? (y/n)  \x08"), 2u);
  EXPECT_EQ(t.said("Save Page filename:"), 2u);
  EXPECT_EQ(t.dir.read("OLD.VD"), "old pages");
  EXPECT_FALSE(t.files.save_file_open);
  EXPECT_EQ(t.panel_row(7), "") << "the prompt is erased";
  EXPECT_NE(t.copy.console.output.find(at(7, 43) + std::string(38, ' ')), std::string::npos);

  t.page.page = model(6);
  t.keys("OLD.VD\ry");
  t.save();
  EXPECT_EQ(t.dir.read("OLD.VD"), record_of(model(6)));
  EXPECT_EQ(t.panel_row(7), "O.K.");
}

// A wildcard or a drive that does not exist brings the prompt back; ESC gives up.
TEST(ViewdataPageFiles, NamesThatCannotBeUsedBringThePromptBack) {
  const struct {
    const char* prompt;
    bool save;
  } cases[] = {{"Save Page filename:", true}, {"Read Page filename:", false}};
  for (const auto& c : cases) {
    Viewdata t;
    t.keys("*.VD\rQ:PAGES.VD\r\x1b");
    if (c.save) {
      t.save();
    } else {
      t.next();
    }
    EXPECT_EQ(t.said(c.prompt), 3u) << c.prompt;
    EXPECT_FALSE(t.files.save_file_open || t.files.read_file_open) << c.prompt;
    EXPECT_EQ(t.panel_row(7), "") << c.prompt;
  }
}

TEST(ViewdataPageFiles, ReadingAFileThatDoesNotExist) {
  Viewdata t;
  const ViewdataPage before = model(7);
  t.page.page = before;
  t.keys("NONE.VD\r");
  t.next();
  EXPECT_EQ(t.panel_row(7), "File not found");
  EXPECT_TRUE(t.copy.console.screen.cursor_visible());
  EXPECT_FALSE(t.files.read_file_open);
  EXPECT_TRUE(same_page(t.page.page, before));
}

TEST(ViewdataPageFiles, SavingAndReadingExcludeEachOther) {
  Viewdata t;
  t.dir.write("READ.VD", record_of(model(8)));
  t.keys("SAVE.VD\r");
  t.page.page = model(9);
  t.save();
  const std::string saved = t.dir.read("SAVE.VD");
  const struct {
    const char* what;
    void (Viewdata::*op)();
  } while_saving[] = {{"^D", &Viewdata::next}, {"^U", &Viewdata::previous}};
  for (const auto& c : while_saving) {
    const int bells = t.bells();
    const std::size_t out = t.copy.console.output.size();
    (t.*c.op)();
    EXPECT_EQ(t.bells() - bells, 1) << c.what;
    EXPECT_EQ(t.copy.console.output.substr(out), "\x07") << c.what;
    EXPECT_TRUE(same_page(t.page.page, model(9))) << c.what;
  }
  t.close();
  EXPECT_EQ(t.dir.read("SAVE.VD"), saved);

  t.keys("READ.VD\r");
  t.next();
  const int bells = t.bells();
  t.save();
  EXPECT_EQ(t.bells() - bells, 1);
  EXPECT_TRUE(t.files.read_file_open);
  EXPECT_EQ(t.dir.read("READ.VD"), record_of(model(8)));
}

TEST(ViewdataPageFiles, FailedWriteShowsAnErrorAndClosesTheFile) {
  Viewdata t;
  {
    test::FileSizeLimit limit(2 * 2880 + 100);
    t.keys("FULL.VD\r");
    for (int i = 0; i < 3; ++i) {
      t.page.page = model(i);
      t.save();
      EXPECT_EQ(t.panel_row(7), i < 2 ? "O.K." : "Write error: file closed.") << i;
    }
  }
  EXPECT_FALSE(t.files.save_file_open);
  EXPECT_EQ(t.dir.read("FULL.VD"), record_of(model(0)) + record_of(model(1)));
  // The next ^G starts again with a name.
  t.keys("\r");
  t.save();
  EXPECT_EQ(t.said("Save Page filename:"), 2u);
}

// A file without one whole page: the record comes back short, or not at all.
TEST(ViewdataPageFiles, ShortReadShowsAnErrorAndClosesTheFile) {
  const struct {
    const char* what;
    std::size_t size;
  } cases[] = {{"part of a page", 100}, {"empty", 0}};
  for (const auto& c : cases) {
    Viewdata t;
    t.dir.write("SHORT.VD", std::string(c.size, 'p'));
    t.page.page = model(10);
    t.keys("SHORT.VD\r");
    t.next();
    EXPECT_EQ(t.panel_row(7), "Read error: file closed.") << c.what;
    EXPECT_FALSE(t.files.read_file_open) << c.what;
    EXPECT_TRUE(same_page(t.page.page, model(10))) << c.what << ": the page shown stays";
    t.keys("\r");
    t.next();
    EXPECT_EQ(t.said("Read Page filename:"), 2u) << c.what << ": the next ^D asks for a name";
  }
}

TEST(ViewdataPageFiles, TheActivePositionIsPutBackOnEveryPath) {
  const struct {
    const char* what;
    const char* keys;
    void (*op)(Viewdata&);
  } cases[] = {
      {"page saved", "NEW.VD\r", [](Viewdata& t) { t.save(); }},
      {"save given up", "\r", [](Viewdata& t) { t.save(); }},
      {"page read", "ONE.VD\r", [](Viewdata& t) { t.next(); }},
      {"previous page read", "ONE.VD\r", [](Viewdata& t) { t.previous(); }},
      {"read of a short file", "BAD.VD\r", [](Viewdata& t) { t.next(); }},
      {"file not found", "NONE.VD\r", [](Viewdata& t) { t.next(); }},
      {"page printed", "", [](Viewdata& t) { t.print(); }},
  };
  for (const auto& c : cases) {
    Viewdata t;
    t.dir.write("ONE.VD", record_of(model(12)));
    t.dir.write("BAD.VD", "short");
    t.keys(c.keys);
    t.page.cursor_row = 5;
    t.page.cursor_col = 17;
    c.op(t);
    EXPECT_EQ(t.page.cursor_row, 5) << c.what;
    EXPECT_EQ(t.page.cursor_col, 17) << c.what;
  }
}

// The 39 columns of a message reach past the side panel's edge by one: the page's cell
// below must not take the last space.
TEST(ViewdataPageFiles, MessagesAtTheirPlaceOnBothLayouts) {
  const struct {
    bool full;
    int row;
    int column;
    std::size_t ok_spaces;
  } cases[] = {{false, 7, 43, 34}, {true, 25, 1, 35}};
  for (const auto& c : cases) {
    Viewdata t;
    t.panel.full = c.full;
    t.page.page.cell_chars[viewdata::cell_index(8, 1)] = 'P';
    t.panel.draw_cell(8, 1, 'P', viewdata::CellKind::alphanumeric, {});
    t.keys("PAGES.VD\r");
    t.save();
    const std::string prompt =
        std::string("Save Page filename:") + std::string(15, ' ') + std::string(14, '\x08');
    EXPECT_NE(t.copy.console.output.find(at(c.row, c.column) + prompt), std::string::npos)
        << c.full;
    EXPECT_NE(t.copy.console.output.find(at(c.row, c.column) + "Saving page ..." +
                                         std::string(c.ok_spaces - 11, ' ')),
              std::string::npos)
        << c.full;
    EXPECT_NE(
        t.copy.console.output.find(at(c.row, c.column) + "O.K." + std::string(c.ok_spaces, ' ')),
        std::string::npos)
        << c.full;
    EXPECT_EQ(t.copy.console.screen.row(c.row - 1), std::string(c.column - 1, ' ') + "O.K.");
    EXPECT_EQ(t.copy.console.screen.row(7), "P") << c.full;
  }
}

// A page with text, a mosaic row, double height, concealed text and bytes a file may hold.
ViewdataPage print_sample() {
  ViewdataPage m;
  auto put = [&m](int row, int column, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
      m.cell_chars[viewdata::cell_index(row, column + static_cast<int>(i))] =
          static_cast<std::uint8_t>(text[i]);
  };
  put(1, 1, "HELLO");
  m.cell_codes[viewdata::cell_index(3, 1)] = 0x51;  // red mosaics from column 2
  for (int column = 2; column <= 40; ++column) {
    const char mosaics[] = {0x7F, 0x35, 0x20, 'A'};  // blast-through letters print "=" too
    m.cell_chars[viewdata::cell_index(3, column)] = static_cast<std::uint8_t>(mosaics[column % 4]);
  }
  m.cell_codes[viewdata::cell_index(5, 1)] = 0x4D;  // double height
  put(5, 2, "BIG");
  put(6, 1, "UNDER");
  m.cell_codes[viewdata::cell_index(8, 1)] = 0x58;  // conceal
  put(8, 2, "SECRET");
  put(10, 1, "a\x01z\xc1");
  return m;
}

TEST(ViewdataPrint, RowsAsTextMosaicsAsEqualSignsTwentyFiveLineEnds) {
  Viewdata t;
  t.page.page = print_sample();
  t.print();
  std::vector<std::string> rows(24, std::string(40, ' '));
  rows[0].replace(0, 5, "HELLO");
  rows[2] = " " + std::string(39, '=');
  rows[4].replace(0, 4, " BIG");
  rows[5] = "";
  rows[7].replace(0, 7, " SECRET");
  rows[9].replace(0, 4, "a zA");
  std::string expected = "\n\r";
  for (const auto& row : rows) expected += row + "\n\r";
  EXPECT_EQ(t.copy.printer.printed, expected);
}

TEST(ViewdataPrint, MessagesAtThePrintPlace) {
  const struct {
    bool full;
    int row;
    int column;
  } cases[] = {{false, 9, 43}, {true, 25, 1}};
  for (const auto& c : cases) {
    Viewdata t;
    t.panel.full = c.full;
    t.print();
    const std::string& out = t.copy.console.output;
    const auto printing = out.find(at(c.row, c.column) + "Printing page ...");
    const auto ok = out.find(at(c.row, c.column) + "O.K.");
    EXPECT_NE(printing, std::string::npos) << c.full;
    EXPECT_NE(ok, std::string::npos) << c.full;
    EXPECT_LT(printing, ok) << c.full;
    EXPECT_EQ(t.copy.console.screen.row(c.row - 1), std::string(c.column - 1, ' ') + "O.K.");
  }
}

struct Clocked : Viewdata {
  void time(int hour, int minute, int second) {
    world.set_local_time({2026, 12, 22, hour, minute, second});
  }
  void update() { viewdata::update_clock(p, panel, clock); }
  // The idle passes up to the time: the display last changed a second before it.
  void update_at(int hour, int minute, int second) {
    const int day = 24 * 3600;
    const int before = ((hour * 60 + minute) * 60 + second + day - 1) % day;
    time(before / 3600, before / 60 % 60, before % 60);
    update();
    time(hour, minute, second);
    update();
  }
  // The label and the time as the layout shows them.
  std::pair<std::string, std::string> shown() const {
    const auto& s = copy.console.screen;
    if (panel.full) {
      std::string row = s.row(24);
      row.resize(39, ' ');
      return {row.substr(18, 12), row.substr(31, 8)};
    }
    return {panel_row(23), panel_row(24)};
  }
  viewdata::ViewdataClock clock;
};

TEST(ViewdataClock, OnlineAndActualTimeOnBothLayouts) {
  struct Start {
    int h, m, s;
  };
  const struct {
    Start start, now;
    bool online;
    const char* label;
    const char* time;
  } cases[] = {
      {{10, 20, 30}, {11, 20, 30}, true, "ONLINE TIME:", "01:00:00"},
      {{10, 20, 30}, {11, 20, 10}, true, "ONLINE TIME:", "00:59:40"},
      {{23, 59, 50}, {0, 0, 10}, true, "ONLINE TIME:", "00:00:20"},
      {{10, 20, 30}, {11, 20, 10}, false, "ACTUAL TIME:", "11:20:10"},
  };
  for (bool full : {false, true}) {
    for (const auto& c : cases) {
      Clocked t;
      t.panel.full = full;
      t.time(c.start.h, c.start.m, c.start.s);
      viewdata::start_clock(t.p, t.clock);
      if (c.online) viewdata::start_online_clock(t.p, t.panel, t.clock);
      t.update_at(c.now.h, c.now.m, c.now.s);
      EXPECT_EQ(t.shown(), std::make_pair(std::string(c.label), std::string(c.time)))
          << c.time << (full ? " full screen" : " split");
    }
  }
}

TEST(ViewdataClock, DrawnAtMostOncePerSecond) {
  Clocked t;
  t.time(9, 0, 0);
  viewdata::start_clock(t.p, t.clock);
  t.update();
  EXPECT_EQ(t.shown(), std::make_pair(std::string("ACTUAL TIME:"), std::string("09:00:00")))
      << "drawn at once on entry";
  auto drawn = [&t](auto&& operation) {
    const std::size_t out = t.copy.console.output.size();
    operation();
    return t.copy.console.output.size() != out;
  };
  EXPECT_FALSE(drawn([&] { t.update(); }));
  // ^E and ^T within the same second show at the next change of the seconds.
  EXPECT_FALSE(drawn([&] { viewdata::toggle_clock(t.p, t.panel, t.clock); }));
  t.time(9, 0, 1);
  EXPECT_TRUE(drawn([&] { t.update(); }));
  EXPECT_EQ(t.shown(), std::make_pair(std::string("ONLINE TIME:"), std::string("00:00:01")));
  t.time(9, 0, 6);
  EXPECT_TRUE(drawn([&] { viewdata::zero_online_time(t.p, t.panel, t.clock); }));
  EXPECT_EQ(t.shown().second, "00:00:00");
  // A full-screen page cleared takes the display with it: it comes back at once.
  EXPECT_TRUE(drawn([&] { viewdata::redraw_clock(t.p, t.panel, t.clock); }));
}

TEST(ViewdataClock, OnlyTheFirstEnqStartsOnlineTime) {
  Clocked t;
  t.time(10, 0, 0);
  viewdata::start_clock(t.p, t.clock);
  t.time(10, 5, 0);
  viewdata::start_online_clock(t.p, t.panel, t.clock);
  EXPECT_EQ(t.shown(), std::make_pair(std::string("ONLINE TIME:"), std::string("00:00:00")));
  t.time(10, 30, 0);
  viewdata::start_online_clock(t.p, t.panel, t.clock);
  t.time(10, 30, 1);
  t.update();
  EXPECT_EQ(t.shown().second, "00:25:01");
  // ^T counts from now even while actual time is shown.
  viewdata::toggle_clock(t.p, t.panel, t.clock);
  viewdata::zero_online_time(t.p, t.panel, t.clock);
  t.time(10, 30, 2);
  viewdata::toggle_clock(t.p, t.panel, t.clock);
  EXPECT_EQ(t.shown(), std::make_pair(std::string("ONLINE TIME:"), std::string("00:00:01")));
}

}  // namespace
