// Directory listings and directory changes, on this copy and on the other one, as the
// operators see them and as they cross the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support.h"

namespace {

using platform::sim::seconds;
using test::OneCopy;
using test::TwoCopies;

// A copy whose drive A holds two files and a subdirectory with one file.
void populate(const test::TempDir& dir) {
  dir.write("ALPHA.TXT", std::string(100, 'a'));
  dir.write("BETA.DOC", std::string(2000, 'b'));
  // SUB is made before the file that goes into it. Its entry later counts as a file in the totals
  // but adds no bytes.
  std::filesystem::create_directory(dir.file("SUB"));
  dir.write("SUB/INNER.TXT", std::string(7, 'i'));
  dir.set_time("ALPHA.TXT", 2026, 3, 4, 5, 6, 0);
  dir.set_time("BETA.DOC", 1999, 12, 31, 23, 59, 58);
  dir.set_time("SUB/INNER.TXT", 2026, 1, 2, 3, 4, 0);
}

// The files are put in place before start(), so the copy finds them from its first prompt on.
struct Local : OneCopy {
  Local() {
    populate(dir);
    start();
  }
  // The rows from the one holding needle on, as many as asked.
  std::vector<std::string> rows_from(const std::string& needle, int count) {
    std::vector<std::string> rows;
    // A needle that is not on the screen gives -1 and so an empty vector, and the 25-row screen
    // can cut the result short. Callers therefore assert the size before they index.
    int r = screen().find_row(needle);
    for (int i = 0; r >= 0 && i < count && r + i < 25; ++i) rows.push_back(screen().row(r + i));
    return rows;
  }
};

TEST(LocalListing, CurrentDirectoryWithVolumeLineAndTotals) {
  Local t;
  // Drive 1 is A. Pinning free and total space makes the totals line independent of the disk the
  // test runs on.
  t.copy.drives.pin_space(1, 4096, 65536);
  t.type("l\r");
  auto rows = t.rows_from(" Volume ID for drive A:", 6);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], " Volume ID for drive A: has not been set.");
  EXPECT_EQ(rows[1], " Local Directory for A:\\");
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], "ALPHA    TXT    BETA     DOC    QUORLINK DAT    SUB     <DIR>");
  // 3130 is 100 + 2000 + 1030, the last being QUORLINK.DAT, which populate() does not write. The
  // fourth "file" is the directory SUB.
  EXPECT_EQ(rows[4], "    3130 bytes in       4 Files     4096 bytes free    65536 bytes total.");
  EXPECT_EQ(rows[5], "A=>");
}

TEST(LocalListing, ArgumentForms) {
  struct Case {
    const char* line;
    const char* path;
    const char* entries;
  };
  // The heading repeats the argument in the case it was typed, so "l sub" shows A:\sub although
  // the directory is SUB. Only the subdirectory lists the two dot entries; the root has none.
  const Case cases[] = {
      {"l sub\r", " Local Directory for A:\\sub", ".               ..              INNER    TXT"},
      {"l \\sub\r", " Local Directory for A:\\sub", ".               ..              INNER    TXT"},
      {"l alpha.txt\r", " Local Directory for A:\\alpha.txt", "ALPHA    TXT"},
      {"l *.doc\r", " Local Directory for A:\\*.doc", "BETA     DOC"},
      {"l \\*.txt\r", " Local Directory for A:\\*.txt", "ALPHA    TXT"},
      {"l a:\r", " Local Directory for A:\\",
       "ALPHA    TXT    BETA     DOC    QUORLINK DAT    SUB     <DIR>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A new copy for each case keeps the headings of earlier cases off the screen that rows_from()
    // searches.
    Local t;
    t.type(c.line);
    auto rows = t.rows_from(" Local Directory for", 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], c.path);
    EXPECT_EQ(rows[2], c.entries);
  }
  Local t;
  t.type("l nothing.xyz\r");
  EXPECT_NE(t.screen().find_row("File not found"), -1);
  t.type("l q:\r");
  EXPECT_NE(t.screen().find_row("File not found"), -1);
}

TEST(LocalListing, DateOptionGivesFortyColumnsAndTheLabelIsShown) {
  OneCopy t;
  populate(t.dir);
  test::TempDir b;
  b.write("X.TXT", "x");
  std::string error;
  ASSERT_TRUE(t.copy.drives.map_drive('B', t.dir.path(), "MYDISK", error));
  t.start();
  t.type("l b: /d\r");
  auto rows_at = t.screen().find_row(" Volume ID for drive B:");
  ASSERT_NE(rows_at, -1);
  EXPECT_EQ(t.screen().row(rows_at), " Volume ID for drive B: is MYDISK");
  int first = t.screen().find_row("ALPHA    TXT");
  ASSERT_NE(first, -1);
  // Two entries of 40 columns a line; the years of two centuries in two digits each.
  EXPECT_EQ(t.screen().row(first),
            "ALPHA    TXT      100  04-03-26  05:06  BETA     DOC     2000  31-12-99  23:59");
  // The third and fourth entries fill the second line. Only 23 columns of each are compared, name
  // and size, because populate() sets no time for these two and their dates vary.
  EXPECT_EQ(t.screen().row(first + 1).substr(0, 23), "QUORLINK DAT     1030  ");
  EXPECT_EQ(t.screen().row(first + 1).substr(40, 23), "SUB     <DIR>       0  ");
}

TEST(LocalListing, DotEntriesArePlainLocally) {
  Local t;
  t.type("l sub /d\r");
  int r = t.screen().find_row("Local Directory for A:\\sub");
  ASSERT_NE(r, -1);
  // The entries start two rows below the heading, after a blank row. At 40 columns each the dot
  // entries fill that row, which puts INNER.TXT on the next one.
  std::string row = t.screen().row(r + 2);
  EXPECT_EQ(row.substr(0, 23), ".                   0  ");
  EXPECT_EQ(row.substr(40, 23), "..                  0  ");
  EXPECT_EQ(row.find("<DIR>"), std::string::npos);
  EXPECT_EQ(t.screen().row(r + 3).substr(0, 25), "INNER    TXT        7  02");
}

// A serves and B's operator types. Only A's directory is populated, so a listing of these files on
// B's screen must have come over the line.
struct Remote : TwoCopies {
  Remote() {
    populate(dir_a);
    start();
  }
  void type_b(const std::string& keys) {
    // The world has to run after the keys so that both copies finish the exchange before the
    // screen is read.
    b.console.type(keys);
    world.run_until_idle(seconds(1));
  }
  int row_b(const std::string& needle) { return b.console.screen.find_row(needle); }
};

TEST(RemoteListing, EntriesVolumeAndTotalsFromTheOtherCopy) {
  Remote t;
  // Different figures on each side: the listing must show the serving side's.
  t.a.drives.pin_space(1, 7000, 90000);
  t.b.drives.pin_space(1, 1, 2);
  t.type_b("r sub\r");
  int r = t.row_b(" Remote Directory for A:\\sub");
  ASSERT_NE(r, -1);
  EXPECT_EQ(t.b.console.screen.row(r - 1), " Volume ID for drive A: has not been set.");
  // Here the dot entries carry <DIR>, unlike in a local listing of the same directory.
  EXPECT_EQ(t.b.console.screen.row(r + 2), ".       <DIR>   ..      <DIR>   INNER    TXT");
  // The three totals were asked for in order and answered by the serving side.
  const std::string& asked = t.modem.b().sent;
  // The last '+' answers the end of the entries; the two '!' and the '=' after it are the requests
  // for the totals. Anything sent later or in another order would change this tail.
  EXPECT_EQ(asked.substr(asked.size() - 4), "+!!=");
  EXPECT_EQ(std::count(asked.begin(), asked.end(), '+'), 4);  // three entries and the end
  // The 7 bytes are INNER.TXT alone, while the 3 files include both dot entries.
  EXPECT_EQ(t.b.console.screen.row(r + 3),
            "       7 bytes in       3 Files     7000 bytes free    90000 bytes total.");
  EXPECT_TRUE(t.a.running());
}

TEST(RemoteListing, NothingFoundAndOldSystemNotice) {
  Remote t;
  t.type_b("r nothing.xyz\r");
  EXPECT_NE(t.row_b("File not found"), -1);
  EXPECT_EQ(t.row_b("bytes in"), -1);

  core::Options v1 = test::classic_link();
  v1.dos_version = 1;
  // The first options go to A, the serving side, so the old system is the one being listed. The
  // notice then stands where the path would be.
  TwoCopies u(v1, {});
  populate(u.dir_a);
  u.start();
  u.b.console.type("r *.txt\r");
  u.world.run_until_idle(seconds(1));
  auto& screen = u.b.console.screen;
  int r =
      screen.find_row(" Remote Directory for  [Remote computer runs MS-DOS prior to Version 2.0]");
  ASSERT_NE(r, -1) << screen.text();
  EXPECT_EQ(screen.row(r + 2), "ALPHA    TXT");
}

TEST(RemoteListing, OldSystemOperatorGetsTheFullListing) {
  core::Options v1 = test::classic_link();
  v1.dos_version = 1;
  // The reverse of the case above: only the asking side is old, and path, size and date still
  // arrive in full.
  TwoCopies t({}, v1);
  populate(t.dir_a);
  t.start();
  t.b.console.type("r *.txt /d\r");
  t.world.run_until_idle(seconds(1));
  int r = t.b.console.screen.find_row(" Remote Directory for A:\\*.txt");
  ASSERT_NE(r, -1);
  EXPECT_EQ(t.b.console.screen.row(r + 2), "ALPHA    TXT      100  04-03-26  05:06");
}

TEST(RemoteListing, OldSystemOperatorListsNamesOnly) {
  core::Options v1 = test::classic_link();
  v1.dos_version = 1;
  OneCopy t(v1);
  populate(t.dir);
  t.start();
  t.type("l *.txt\r");
  // On version 1 the heading holds just the typed argument, with no drive or directory before it.
  int r = t.screen().find_row(" Local Directory for  *.txt");
  ASSERT_NE(r, -1) << t.screen().text();
  // The command line is shown with its trailing blanks, which take the rest of the row.
  EXPECT_EQ(t.screen().row(r + 2), "ALPHA    TXT");
  EXPECT_EQ(t.screen().find_row("Volume ID"), -1);
}

TEST(ChangeDirectory, LocalForms) {
  OneCopy t;
  populate(t.dir);
  test::TempDir b;
  std::filesystem::create_directory(b.file("DEEP"));
  std::string error;
  ASSERT_TRUE(t.copy.drives.map_drive('B', b.path(), "", error));
  // B gets a current directory other than its root, so that "d b:" can show that each drive keeps
  // its own.
  ASSERT_TRUE(t.copy.drives.change_directory("B:\\DEEP"));
  t.start();
  // The order matters, as all lines run on one copy: "d .." starts from the SUB that the line
  // before entered. Unlike a listing heading, the answer shows the name as stored, SUB for "sub".
  const std::pair<const char*, const char*> cases[] = {
      {"d\r", "Current local directory is A:\\"},
      {"d sub\r", "Current local directory is A:\\SUB"},
      {"d ..\r", "Current local directory is A:\\"},
      {"d \\sub\r", "Current local directory is A:\\SUB"},
      {"d \\\r", "Current local directory is A:\\"},
      {"d b:\r", "Current local directory is B:\\DEEP"},
      {"d a:\r", "Current local directory is A:\\"},
  };
  for (const auto& [line, shown] : cases) {
    t.type(line);
    // The cursor is on the new prompt, so the answer is one row above it.
    int r = t.screen().cursor_row() - 1;
    EXPECT_EQ(t.screen().row(r), shown) << line;
  }
  // ALPHA.TXT exists but is a file. A refusal prints two rows, the message and then the unchanged
  // directory.
  t.type("d alpha.txt\r");
  int r = t.screen().cursor_row();
  EXPECT_EQ(t.screen().row(r - 2), "Invalid Directory");
  EXPECT_EQ(t.screen().row(r - 1), "Current local directory is A:\\");
}

TEST(ChangeDirectory, PathsTooLongToHoldAreRefusedNotCut) {
  OneCopy t;
  // 59 characters of directory names: with the file name below the path passes 63.
  std::string deep;
  for (int i = 0; i < 6; ++i) {
    // Six names of 8 letters with a slash each make 54 characters, and the last name brings the
    // path to 62. Adding "\X" would make 64.
    deep += std::string(8, char('A' + i));
    std::filesystem::create_directories(t.dir.file(deep));
    deep += '/';
  }
  deep += "ABCDEFGH";
  std::filesystem::create_directories(t.dir.file(deep + "/X"));
  t.start();
  std::string dos = deep;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  t.type("d " + dos + "\r");
  // Only the start of the path is looked for, since the 30 characters before it and its own 62 do
  // not fit in one 80-column row.
  EXPECT_NE(t.screen().find_row("Current local directory is A:\\AAAAAAAA\\BBBBBBBB"), -1);
  // X exists below, but A:\ and its path would take 64 characters.
  t.type("d x\r");
  const std::string& out = t.copy.console.output;
  // The search begins at the last echo of the command, so an earlier message cannot satisfy it.
  // Because out is a reference, it also sees what the next command prints.
  EXPECT_NE(out.find("Invalid Directory\n\r", out.rfind("d x")), std::string::npos);
  t.type("l x\r");
  EXPECT_NE(out.find("File not found", out.rfind("l x")), std::string::npos);
  // Still the full 62 characters: the refused change neither altered nor shortened the current
  // directory.
  EXPECT_EQ(t.copy.drives.current_directory(1).size(), 62u);
}

TEST(ChangeDirectory, RemoteIsResolvedOnTheServingSide) {
  Remote t;
  ASSERT_TRUE(t.b.drives.change_directory("\\"));
  // B gets a SUB as well, so a change wrongly made on the asking side would succeed there and show
  // up in the check that B is still at its root.
  std::filesystem::create_directory(t.dir_b.file("SUB"));
  t.type_b("e sub\r");
  EXPECT_NE(t.row_b("Current remote directory is A:\\SUB"), -1);
  EXPECT_EQ(t.a.drives.current_directory(1), "SUB");
  EXPECT_EQ(t.b.drives.current_directory(1), "");  // this side unchanged
  // INNER.TXT lies in the SUB that A has just entered, so the name does exist there, but as a
  // file. Both operators see the refusal.
  t.type_b("e inner.txt\r");
  int r = t.row_b("Invalid Directory");
  ASSERT_NE(r, -1);
  EXPECT_NE(t.a.console.screen.find_row("Invalid Directory"), -1);
  EXPECT_EQ(t.b.console.screen.row(r + 1), "Current remote directory is A:\\SUB");
  // Without an argument the command only reports, and the answer shows that the refused change
  // left A in SUB.
  t.type_b("e\r");
  EXPECT_EQ(t.b.console.screen.row(t.b.console.screen.cursor_row() - 1),
            "Current remote directory is A:\\SUB");
}

TEST(ChangeDirectory, RemoteWithoutAnswerTimesOut) {
  OneCopy t;
  t.start();
  t.type("e sub\r");
  // The test plays the other copy and stays silent. Only the request letter has gone out; the path
  // is held back until there is an answer.
  EXPECT_EQ(t.peer.receive_all(), "E");
  t.world.run_for(seconds(11));
  // The raw output is searched because the bell character is part of what is checked.
  EXPECT_NE(t.copy.console.output.find("\n\x07* TIME-OUT *"), std::string::npos);
}

}  // namespace
