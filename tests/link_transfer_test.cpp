// File transfer between two copies in the simulated world: what each operator sees, what
// crosses the line, and what lands on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

#include "core/kept_file.h"
#include "tests/support.h"

namespace {

using platform::sim::seconds;
using test::TwoCopies;

std::string pattern_bytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return s;
}

std::size_t count(const std::string& s, char c) {
  return std::count(s.begin(), s.end(), c);
}

// The line that follows an abort on the receiving side.
std::string kept(const std::string& shown_name, std::size_t on_disk, std::size_t size) {
  return "\n\r" + shown_name + " kept incomplete: " + std::to_string(on_disk) + " of " +
         std::to_string(size) + " bytes.";
}

constexpr auto npos = std::string::npos;

// Both copies at their prompts; A serves, B's operator types.
struct Link : TwoCopies {
  Link() { start(); }
  // Runs until both wait for something that is not due within a second: a transfer runs to
  // its end, or stops at a question well inside the link's time-out.
  void type_b(const std::string& keys) {
    b.console.type(keys);
    world.run_until_idle(seconds(1));
  }
  const platform::sim::Screen& screen_a() { return a.console.screen; }
  const platform::sim::Screen& screen_b() { return b.console.screen; }
  std::string out_a() { return a.console.output; }
  std::string out_b() { return b.console.output; }
};

TEST(LinkGet, WildcardsSkipAnEmptyFileBetweenTwo) {
  Link t;
  // Small text files: no checksum bytes, so every "M" and "D" on the line is the protocol's.
  t.dir_a.write("AAA.TXT", std::string(200, 'a'));
  t.dir_a.write("BBB.TXT", "");
  t.dir_a.write("CCC.TXT", std::string(100, 'c'));
  for (const char* name : {"AAA.TXT", "BBB.TXT", "CCC.TXT"})
    t.dir_a.set_time(name, 2020, 1, 1, 0, 0, 0);
  t.dir_a.write("DDD.DOC", "not matched");
  t.type_b("g *.txt\r");
  EXPECT_EQ(t.dir_b.read("AAA.TXT"), std::string(200, 'a'));
  EXPECT_EQ(t.dir_b.read("CCC.TXT"), std::string(100, 'c'));
  EXPECT_FALSE(t.dir_b.exists("BBB.TXT"));
  EXPECT_FALSE(t.dir_b.exists("DDD.DOC"));
  // The serving side shows the empty file on its own line.
  EXPECT_NE(t.out_a().find("BBB      TXT           0 (Total bytes)" + std::string(32, ' ') +
                           std::string(54, '\x08') + "    ... File has 0 (Zero) bytes."),
            std::string::npos);
  EXPECT_NE(t.screen_a().find_row("BBB      TXT        ... File has 0 (Zero) bytes."), -1);
  // One "M" between the two files with data, "D" at the end.
  std::string sent = t.modem.a().sent;
  EXPECT_EQ(count(sent, 'M'), 1u);
  EXPECT_EQ(sent.back(), 'D');
  EXPECT_NE(t.screen_b().find_row("       2 File(s) received."), -1);
  EXPECT_NE(t.screen_a().find_row("       2 File(s) sent."), -1);
  EXPECT_NE(t.screen_b().find_row("AAA      TXT         200 (Total bytes)       0 Bytes to come"),
            -1);
  EXPECT_NE(
      t.screen_a().find_row("CCC      TXT         100 (Total bytes)     100 Bytes transmitted"),
      -1);
}

TEST(LinkGet, WildcardsGoInNameOrderPassingOverEmptyFilesDirectoriesAndOtherNames) {
  Link t;
  t.dir_a.write("F3.DTA", std::string(10, 'f'));
  t.dir_a.write("c2.dta", std::string(30, 'c'));  // found without regard to case
  t.dir_a.write("A1.DTA", std::string(20, 'a'));
  t.dir_a.write("B0.DTA", "");
  t.dir_a.write("X.TXT", "not matched");
  std::filesystem::create_directory(t.dir_a.file("D5.DTA"));
  // Names that differ only in case: the upper-case one is the file.
  t.dir_a.write("e9.dta", "lower");
  t.dir_a.write("E9.DTA", "upper");
  // Dates and times whose bytes hold no "M" of their own.
  for (const char* name : {"F3.DTA", "c2.dta", "A1.DTA", "B0.DTA", "e9.dta", "E9.DTA"})
    t.dir_a.set_time(name, 2020, 1, 1, 0, 0, 0);
  t.type_b("g *.dta\r");
  EXPECT_EQ(t.dir_b.read("A1.DTA"), std::string(20, 'a'));
  EXPECT_EQ(t.dir_b.read("C2.DTA"), std::string(30, 'c'));
  EXPECT_EQ(t.dir_b.read("E9.DTA"), "upper");
  EXPECT_EQ(t.dir_b.read("F3.DTA"), std::string(10, 'f'));
  for (const char* name : {"B0.DTA", "D5.DTA", "X.TXT", "e9.dta"})
    EXPECT_FALSE(t.dir_b.exists(name)) << name;
  // The headers on the line, in name order.
  const std::string sent = t.modem.a().sent;
  std::size_t last = 0;
  for (const char* name : {"A1      DTA", "C2      DTA", "E9      DTA", "F3      DTA"}) {
    const std::size_t at = sent.find(name);
    ASSERT_NE(at, npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  EXPECT_EQ(count(sent, 'M'), 3u);
  EXPECT_NE(t.screen_b().find_row("       4 File(s) received."), -1);
}

// Each file of a batch costs the same whatever the batch's size: the sender reads the
// directory once for the command, not again for each next file, and neither side examines
// every entry for each file. (A receiver still reads the names to find one in other case.)
TEST(LinkGet, BatchReadsTheDirectoryOnceNotForEachFile) {
  Link t;
  constexpr int files = 200;
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.dat", i);
    t.dir_a.write(name, "0123456789");
  }
  const platform::ScanCounts sender = t.a.drives.scan_counts();
  const platform::ScanCounts receiver = t.b.drives.scan_counts();
  t.b.console.type("g f*.dat\r");
  t.world.run_until_idle(seconds(30));
  ASSERT_EQ(t.dir_b.read("F000.DAT"), "0123456789");
  ASSERT_EQ(t.dir_b.read("F199.DAT"), "0123456789");
  EXPECT_NE(t.screen_b().find_row("     200 File(s) received."), -1);
  // Searching again for each file read some files * files / 2 entries.
  EXPECT_LT(t.a.drives.scan_counts().names - sender.names, 4u * files);
  EXPECT_LT(t.a.drives.scan_counts().examined - sender.examined, 4u * files);
  EXPECT_LT(t.b.drives.scan_counts().examined - receiver.examined, 8u * files);
}

TEST(LinkGet, ServedGetOfOnlyEmptyFilesSendsStar) {
  Link t;
  t.dir_a.write("E1.TXT", "");
  t.dir_a.write("E2.TXT", "");
  t.type_b("g *.txt\r");
  std::string sent = t.modem.a().sent;
  EXPECT_EQ(sent.front(), '@');
  EXPECT_EQ(sent.substr(1), "Y*");
  // The last empty file's line is shown once more with size 0.
  EXPECT_NE(t.screen_a().find_row("E2       TXT        ... File has 0 (Zero) bytes."), -1);
  EXPECT_EQ(t.screen_a().row(t.screen_a().find_row("E2       TXT        ... File has") + 1),
            "E2       TXT           0 (Total bytes)");
  EXPECT_TRUE(t.a.running());
  EXPECT_TRUE(t.b.running());
  EXPECT_FALSE(t.dir_b.exists("E1.TXT"));
}

TEST(LinkGet, NamedEmptyFileAndMissingFile) {
  Link t;
  t.dir_a.write("EMPTY.TXT", "");
  t.type_b("g empty.txt\r");
  EXPECT_EQ(t.modem.a().sent.substr(1), "Z");
  EXPECT_NE(t.out_b().find("    ... File has 0 (Zero) bytes."), std::string::npos);
  t.type_b("g nothing.txt\r");
  EXPECT_EQ(t.modem.a().sent.substr(2), "@NZ");
  EXPECT_NE(t.screen_b().find_row("File not found"), -1);
}

TEST(LinkGet, SizesArriveByteIdenticalWithTheSendersDateAndTime) {
  for (std::size_t size : {1u, 255u, 256u, 1023u, 1024u, 1025u, 2048u, 100000u}) {
    SCOPED_TRACE(size);
    Link t;
    t.dir_a.write("DATA.BIN", pattern_bytes(size, 3));
    t.dir_a.set_time("DATA.BIN", 2024, 2, 29, 13, 45, 58);
    t.type_b("g data.bin\r");
    ASSERT_EQ(t.dir_b.read("DATA.BIN"), pattern_bytes(size, 3));
    EXPECT_EQ(t.dir_b.time_of("DATA.BIN"), t.dir_a.time_of("DATA.BIN"));
    // The receiver sent one DC1 per buffer and a "Y" for each checksum exchange.
    std::size_t buffers = (size + 1023) / 1024;
    std::size_t exchanges = 0;
    for (std::size_t left = size; left > 0; left -= std::min<std::size_t>(left, 1024)) {
      exchanges += (std::min<std::size_t>(left, 1024) - 1) / 255;
    }
    const std::string& from_b = t.modem.b().sent;
    EXPECT_EQ(count(from_b, '\x11'), buffers);
    EXPECT_EQ(count(from_b, 'Y'), exchanges);
    EXPECT_EQ(from_b.back(), 'C');
    EXPECT_NE(t.screen_b().find_row("       1 File(s) received."), -1);
  }
}

TEST(LinkSend, RenamesThroughStarBakAndAFullName) {
  Link t;
  std::string error;
  test::TempDir b_drive;
  ASSERT_TRUE(t.a.drives.map_drive('B', b_drive.path(), "", error));
  t.dir_b.write("REPORT.TXT", "report");
  t.dir_b.write("NOTES.TXT", "notes");
  t.type_b("s *.txt *.bak\r");
  EXPECT_EQ(t.dir_a.read("REPORT.BAK"), "report");
  EXPECT_EQ(t.dir_a.read("NOTES.BAK"), "notes");
  t.type_b("s report.txt b:new.txt\r");
  EXPECT_EQ(b_drive.read("NEW.TXT"), "report");
  EXPECT_NE(t.screen_b().find_row("       1 File(s) sent."), -1);
  EXPECT_NE(t.screen_a().find_row("       1 File(s) received."), -1);
}

// A file of 4 GiB or more without 4 GiB of data: the size field of the link cannot carry it.
void write_sparse_5_gib(const test::TempDir& dir, const std::string& name) {
  dir.write(name, "");
  ASSERT_EQ(truncate(dir.file(name).c_str(), 5LL << 30), 0);
}

const char* const too_large_row =
    "HUGE     BIN        ... is too large for the link (4 GiB or more): not sent.";

// Should such a file go out anyway, the receiver refuses it for space instead of taking 4 GiB.
constexpr std::uint32_t receiver_room = 1 << 20;

// S from B and a get served by A: the sending side refuses the file before its header, as it
// passes over an empty one; the others of a wildcard name still go.
TEST(LinkSend, FileOfFourGibOrMoreIsNeverOffered) {
  struct Case {
    const char* command;
    bool b_sends;
    const char* first_reply;  // all the sending side puts on the line for the file alone
  };
  const Case cases[] = {{"s", true, ""}, {"g", false, "@Z"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Link t;
    harness::SimCopy& sender = c.b_sends ? t.b : t.a;
    harness::SimCopy& receiver = c.b_sends ? t.a : t.b;
    const test::TempDir& from = c.b_sends ? t.dir_b : t.dir_a;
    const test::TempDir& to = c.b_sends ? t.dir_a : t.dir_b;
    platform::sim::SimLine& sender_line = c.b_sends ? t.modem.b() : t.modem.a();
    receiver.drives.set_free_space_limit(1, receiver_room);
    write_sparse_5_gib(from, "HUGE.BIN");
    t.type_b(std::string(c.command) + " huge.bin\r");
    EXPECT_EQ(sender_line.sent, c.first_reply);
    EXPECT_NE(sender.console.screen.find_row(too_large_row), -1) << sender.console.screen.text();
    EXPECT_EQ(t.screen_b().find_row("File(s)"), -1);
    EXPECT_FALSE(to.exists("HUGE.BIN"));
    // The asking side of a get sees what it sees for a file that is not sent.
    if (!c.b_sends) {
      EXPECT_NE(t.out_b().find("    ... File has 0 (Zero) bytes."), std::string::npos);
    }
    from.write("SMALL.BIN", "small");
    t.type_b(std::string(c.command) + " *.bin\r");
    EXPECT_EQ(to.read("SMALL.BIN"), "small");
    EXPECT_FALSE(to.exists("HUGE.BIN"));
    EXPECT_EQ(sender_line.sent.find("HUGE"), std::string::npos);
    EXPECT_NE(sender.console.screen.find_row("       1 File(s) sent."), -1);
    EXPECT_NE(receiver.console.screen.find_row("       1 File(s) received."), -1);
    EXPECT_TRUE(t.a.running());
  }
  // Listings show its real size.
  Link t;
  write_sparse_5_gib(t.dir_b, "HUGE.BIN");
  t.type_b("l huge.bin /d\r");
  EXPECT_NE(t.screen_b().find_row("HUGE     BIN 5368709120  "), -1) << t.screen_b().text();
}

TEST(LinkSend, MissingSourceSendsNothing) {
  Link t;
  t.type_b("s nothing.txt\r");
  EXPECT_EQ(t.modem.b().sent, "");
  EXPECT_NE(t.screen_b().find_row("File not found"), -1);
}

// Only a file of the same size as well is left alone: a shorter one of the same date and time
// (a part kept by a broken transfer, dated by its cut) gets the question any other file gets.
TEST(LinkVerify, SameDateAndTimeIsNotTransmitted) {
  struct Case {
    bool extended;
    const char* existing;
    const char* question;  // none: skipped as the same
    const char* answer;
  };
  const Case cases[] = {
      {false, "old content", nullptr, ""},
      {true, "old content", nullptr, ""},
      {false, "new", "overwrite? (y/n)", "y"},
      {true, "new", "resume, overwrite", "r"},  // its bytes are the source's first bytes
      {true, "old", "overwrite? (y/n)", "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extended ? "extended, " : "classic, ") + c.existing);
    const core::Options options = c.extended ? core::Options{} : test::classic_link();
    TwoCopies t(options, options);
    t.start();
    t.dir_a.write("SAME.TXT", "new content");
    t.dir_a.set_time("SAME.TXT", 2025, 5, 6, 7, 8, 10);
    t.dir_b.write("SAME.TXT", c.existing);
    t.dir_b.set_time("SAME.TXT", 2025, 5, 6, 7, 8, 11);  // the same 2-second slot
    t.b.console.type("g same.txt\r");
    t.world.run_until_idle(seconds(1));
    const auto& screen_b = t.b.console.screen;
    const char* same =
        "File not transmitted, because the date & time in both directorys are "
        "the same.";
    if (c.question == nullptr) {
      EXPECT_EQ(t.dir_b.read("SAME.TXT"), c.existing);
      EXPECT_NE(screen_b.find_row(same), -1);
      EXPECT_NE(t.a.console.screen.find_row("File not transmitted, because the date"), -1);
      continue;
    }
    EXPECT_EQ(screen_b.find_row(same), -1);
    EXPECT_NE(t.b.console.output.find(c.question), std::string::npos);
    t.b.console.type(c.answer);
    t.world.run_until_idle(seconds(1));
    EXPECT_EQ(t.dir_b.read("SAME.TXT"), "new content");
    EXPECT_NE(screen_b.find_row("       1 File(s) received."), -1);
  }
}

TEST(LinkVerify, VersionOneReceiverTransfersTheSameFileAndAsks) {
  core::Options v1 = test::classic_link();
  v1.dos_version = 1;
  TwoCopies t({}, v1);
  t.start();
  t.dir_a.write("SAME.TXT", "new content");
  t.dir_a.set_time("SAME.TXT", 2025, 5, 6, 7, 8, 10);
  t.dir_b.write("SAME.TXT", "old");
  t.dir_b.set_time("SAME.TXT", 2025, 5, 6, 7, 8, 10);
  t.b.console.type("g same.txt\r");
  t.world.run_until_idle(seconds(1));
  EXPECT_NE(t.b.console.screen.find_row("File exists at local end, overwrite? (y/n)"), -1);
  t.b.console.type("y");
  t.world.run_until_idle(seconds(1));
  EXPECT_EQ(t.dir_b.read("SAME.TXT"), "new content");
}

TEST(LinkVerify, OperatorOfGetIsAskedAndDecides) {
  for (char answer : {'y', 'n'}) {
    Link t;
    t.dir_a.write("F.TXT", "remote");
    t.dir_b.write("F.TXT", "local");
    t.dir_b.set_time("F.TXT", 2001, 1, 1, 0, 0, 0);
    t.type_b("g f.txt\r");
    int bells = t.screen_b().bells();
    EXPECT_NE(t.screen_b().find_row("F        TXT        ... File exists at local end, "
                                    "overwrite? (y/n)"),
              -1);
    t.type_b("?");  // neither: the bell, and the next key is awaited
    EXPECT_EQ(t.screen_b().bells(), bells + 1);
    t.type_b(std::string(1, answer));
    EXPECT_EQ(t.dir_b.read("F.TXT"), answer == 'y' ? "remote" : "local");
    EXPECT_EQ(t.modem.b().sent.find('S') != std::string::npos, answer == 'n');
  }
}

TEST(LinkVerify, VerificationOffOverwritesAtOnce) {
  Link t;
  t.dir_a.write("F.TXT", "remote");
  t.dir_b.write("F.TXT", "local");
  t.dir_b.set_time("F.TXT", 2001, 1, 1, 0, 0, 0);
  t.type_b("n\r");
  t.type_b("g f.txt\r");
  EXPECT_EQ(t.dir_b.read("F.TXT"), "remote");
  EXPECT_NE(t.out_b().find("    ... File existed and is overwritten."), std::string::npos);
}

TEST(LinkVerify, SendToExistingFileAsksTheSendingOperator) {
  for (char answer : {'y', 'n'}) {
    Link t;
    t.dir_b.write("F.TXT", "mine");
    t.dir_a.write("F.TXT", "theirs");
    t.dir_a.set_time("F.TXT", 2001, 1, 1, 0, 0, 0);
    t.type_b("s f.txt\r");
    EXPECT_NE(t.out_a().find("    ... File exists, awaiting remote command."), std::string::npos);
    EXPECT_NE(t.out_b().find("    ... File exists at remote end, overwrite? (y/n)  "),
              std::string::npos);
    t.type_b(std::string(1, answer));
    EXPECT_EQ(t.dir_a.read("F.TXT"), answer == 'y' ? "mine" : "theirs");
    // On "n" the receiver's "S" comes after this side has ended with "D" and is dropped.
    EXPECT_EQ(t.modem.a().sent.back(), answer == 'y' ? 'C' : 'S');
    EXPECT_TRUE(t.a.running());
  }
  Link t;
  t.dir_b.write("F.TXT", "mine");
  t.dir_a.write("F.TXT", "theirs");
  t.dir_a.set_time("F.TXT", 2001, 1, 1, 0, 0, 0);
  t.type_b("n\r");
  t.type_b("s f.txt\r");
  EXPECT_EQ(t.dir_a.read("F.TXT"), "mine");
  EXPECT_NE(t.out_b().find("    ... File existed and is overwritten."), std::string::npos);
}

// Without a keyboard the operator's overwrite questions take "n" and say so; the questions the
// serving side leaves to the other copy are answered over the line as ever.
TEST(LinkVerify, OverwriteQuestionsTakeNoWhenTheKeyboardHasEnded) {
  struct Case {
    const char* command;
    const char* question;
    char refusal;  // what the operator's side sends for "n"
  };
  const Case cases[] = {
      {"g f.txt\r", "F        TXT        ... File exists at local end, overwrite? (y/n)", 'S'},
      {"s f.txt\r", "F        TXT        ... File exists at remote end, overwrite? (y/n)", 'N'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Link t;
    t.dir_a.write("F.TXT", "on a");
    t.dir_b.write("F.TXT", "on b");
    t.dir_a.set_time("F.TXT", 2001, 1, 1, 0, 0, 0);
    t.dir_b.set_time("F.TXT", 2002, 2, 2, 0, 0, 0);
    t.b.console.type(c.command);
    t.b.console.end_input();
    t.world.run_until_idle(seconds(1));
    const int question = t.screen_b().find_row(c.question);
    ASSERT_NE(question, -1) << t.screen_b().text();
    EXPECT_EQ(t.screen_b().row(question + 1), "No keyboard: n");
    EXPECT_EQ(t.dir_a.read("F.TXT"), "on a");
    EXPECT_EQ(t.dir_b.read("F.TXT"), "on b");
    EXPECT_NE(t.modem.b().sent.find(c.refusal), std::string::npos);
    EXPECT_EQ(t.modem.b().sent.find('Y'), std::string::npos);
    EXPECT_EQ(t.screen_b().row(t.screen_b().cursor_row()), "A=>");
  }
  Link t;
  t.dir_a.write("F.TXT", "on a");
  t.dir_b.write("F.TXT", "on b");
  t.dir_a.set_time("F.TXT", 2001, 1, 1, 0, 0, 0);
  t.a.console.end_input();
  t.type_b("s f.txt\r");
  t.type_b("y");
  EXPECT_EQ(t.dir_a.read("F.TXT"), "on b");
  EXPECT_EQ(t.screen_a().find_row("No keyboard"), -1);
}

TEST(LinkRefusals, NotEnoughSpaceAndInvalidDrive) {
  Link t;
  t.dir_a.write("BIG.TXT", pattern_bytes(5000, 4));
  t.b.drives.set_free_space_limit(1, 4999);
  t.type_b("g big.txt\r");
  EXPECT_FALSE(t.dir_b.exists("BIG.TXT"));
  EXPECT_NE(t.screen_b().find_row("Not enough space on destination drive."), -1);
  EXPECT_NE(t.screen_a().find_row("Not enough space on destination drive."), -1);
  EXPECT_EQ(t.modem.b().sent.back(), 'F');
  // An existing file of the same name gives its space back.
  t.dir_b.write("BIG.TXT", std::string(10, 'x'));
  t.dir_b.set_time("BIG.TXT", 2001, 1, 1, 0, 0, 0);
  t.b.drives.set_free_space_limit(1, 4990);
  t.type_b("n\r");
  t.type_b("g big.txt\r");
  EXPECT_EQ(t.dir_b.read("BIG.TXT"), pattern_bytes(5000, 4));

  t.type_b("g big.txt q:\r");
  EXPECT_NE(t.screen_b().find_row("Invalid destination drive specification."), -1);
  EXPECT_NE(t.screen_a().find_row("Invalid destination drive specification."), -1);
  EXPECT_EQ(t.modem.b().sent.back(), 'X');
}

TEST(LinkErrors, ChecksumErrorIsRepairedByN) {
  Link t;
  t.dir_a.write("DATA.BIN", pattern_bytes(600, 5));
  // A served G: "@", "Y", 27 header bytes and 4 size bytes come before the data.
  t.modem.a().fault = [](std::uint8_t& byte, std::size_t index) {
    if (index == 33 + 10) byte ^= 0x04;
  };
  t.type_b("g data.bin\r");
  EXPECT_EQ(t.dir_b.read("DATA.BIN"), pattern_bytes(600, 5));
  EXPECT_EQ(count(t.modem.b().sent, 'N'), 2u);  // the "N" of the header, and one for the error
  EXPECT_NE(t.screen_b().find_row("CHECKSUM ERROR!"), -1);
  EXPECT_NE(t.screen_a().find_row("CHECKSUM ERROR!"), -1);
}

TEST(LinkErrors, DamageWhereNoChecksumIsCarriedGoesUnseen) {
  Link t;
  t.dir_a.write("DATA.BIN", pattern_bytes(2048, 9));
  // Data byte 1022 of the first buffer: after the stream's 33 leading bytes and the buffer's
  // four checksum bytes (after data bytes 255, 510, 765 and 1020).
  t.modem.a().fault = [](std::uint8_t& byte, std::size_t index) {
    if (index == 33 + 1022 + 4) byte ^= 0x80;
  };
  t.type_b("g data.bin\r");
  std::string got = t.dir_b.read("DATA.BIN");
  std::string want = pattern_bytes(2048, 9);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(static_cast<std::uint8_t>(got[1022] ^ want[1022]), 0x80);
  got[1022] = want[1022];
  EXPECT_EQ(got, want);
  EXPECT_EQ(t.screen_b().find_row("CHECKSUM ERROR!"), -1);
  EXPECT_NE(t.screen_b().find_row("       1 File(s) received."), -1);
}

TEST(LinkErrors, TenthErrorOfACommandAbortsBothSidesAtTheSameExchange) {
  Link t;
  for (const char* name : {"F1.DAT", "F2.DAT", "F3.DAT"}) {
    t.dir_a.write(name, std::string(255, '\xEE') + std::string(45, '\x01'));
    t.dir_a.set_time(name, 2020, 1, 1, 0, 0, 0);
  }
  // Every run of 255 data bytes is damaged, except each fifth: four errors a file.
  int run = 0, consecutive = 0;
  t.modem.a().fault = [&](std::uint8_t& byte, std::size_t) {
    if (byte != 0xEE) {
      consecutive = 0;
      return;
    }
    if (consecutive++ == 0 && run++ % 5 != 4) byte ^= 0x01;
    if (consecutive == 255) consecutive = 0;
  };
  t.type_b("g *.dat\r");
  EXPECT_EQ(t.dir_b.read("F1.DAT").size(), 300u);
  EXPECT_EQ(t.dir_b.read("F2.DAT").size(), 300u);
  EXPECT_NE(t.screen_b().find_row("Aborted owing to too many errors!"), -1);
  EXPECT_NE(t.screen_a().find_row("Aborted owing to too many errors!"), -1);
  EXPECT_EQ(count(t.modem.b().sent, 'N') - 3, 10u);  // three header "N"s
  EXPECT_TRUE(t.a.program.input.last_command_failed);
  EXPECT_TRUE(t.b.program.input.last_command_failed);
  // F3.DAT was created, and no record of it written: it is on the disk, and said to be.
  EXPECT_EQ(t.dir_b.read("F3.DAT"), "");
  EXPECT_NE(t.out_b().find("too many errors!" + kept("F3       DAT", 0, 300)), npos);
  EXPECT_EQ(t.out_a().find("kept incomplete"), npos);
  // The count starts again with the next command: F3.DAT, left as far as it was written,
  // comes whole now (verification off).
  t.modem.a().fault = nullptr;
  t.type_b("n\r");
  t.type_b("g f3.dat\r");
  EXPECT_EQ(t.dir_b.read("F3.DAT"), std::string(255, '\xEE') + std::string(45, '\x01'));
}

TEST(LinkAbort, CtrlZAtTheReceiverTellsTheSender) {
  Link t;
  t.dir_a.write("BIG.BIN", pattern_bytes(20000, 6));
  t.modem.a().fault = [&](std::uint8_t&, std::size_t index) {
    if (index == 5000) t.b.console.type("\x1a");
  };
  t.type_b("g big.bin\r");
  EXPECT_NE(t.screen_b().find_row("^Z Aborted."), -1);
  EXPECT_NE(t.screen_a().find_row("^Z Aborted."), -1);
  const std::string got = t.dir_b.read("BIG.BIN");
  EXPECT_LT(got.size(), 20000u);
  EXPECT_EQ(got.size() % 1024, 0u);  // whole records
  EXPECT_EQ(got, pattern_bytes(20000, 6).substr(0, got.size()));
  EXPECT_EQ(t.modem.b().sent.back(), 'A');
  EXPECT_NE(t.out_b().find("^Z Aborted." + kept("BIG      BIN", got.size(), 20000)), npos);
  EXPECT_EQ(t.out_a().find("kept incomplete"), npos);
}

TEST(LinkAbort, CtrlZAtTheSenderAndTheReceiversTimeOut) {
  Link t;
  t.dir_b.write("BIG.BIN", pattern_bytes(20000, 7));
  t.modem.b().fault = [&](std::uint8_t&, std::size_t index) {
    if (index == 5000) t.b.console.type("\x1a");
  };
  t.type_b("s big.bin\r");
  t.world.run_for(seconds(11));
  EXPECT_NE(t.screen_b().find_row("^Z Aborted."), -1);
  EXPECT_NE(t.screen_a().find_row("* TIME-OUT *"), -1);
  EXPECT_TRUE(t.a.program.input.last_command_failed);
  // The serving side received: it keeps the part that came, and says so.
  const std::string got = t.dir_a.read("BIG.BIN");
  EXPECT_GT(got.size(), 0u);
  EXPECT_EQ(got, pattern_bytes(20000, 7).substr(0, got.size()));
  EXPECT_NE(t.out_a().find("* TIME-OUT *" + kept("BIG      BIN", got.size(), 20000)), npos);
  EXPECT_EQ(t.out_b().find("kept incomplete"), npos);
}

// The serving copy ends in the middle of a get (as when it is killed): the receiver runs into
// its time-out and keeps what it had written.
TEST(LinkAbort, SenderGoneMidGetEndsInTheReceiversTimeOut) {
  Link t;
  t.dir_a.write("BIG.BIN", pattern_bytes(20000, 4));
  t.modem.a().fault = [&](std::uint8_t&, std::size_t index) {
    if (index == 7000) t.a.console.request_termination();
  };
  t.type_b("g big.bin\r");
  EXPECT_FALSE(t.a.running());
  t.world.run_for(seconds(11));
  const std::string got = t.dir_b.read("BIG.BIN");
  EXPECT_EQ(got, pattern_bytes(20000, 4).substr(0, 6144));
  EXPECT_NE(t.out_b().find("\n\x07* TIME-OUT *" + kept("BIG      BIN", 6144, 20000)), npos);
  const int prompt = t.screen_b().cursor_row();
  EXPECT_EQ(t.screen_b().row(prompt - 1), "BIG      BIN kept incomplete: 6144 of 20000 bytes.");
  EXPECT_EQ(t.screen_b().row(prompt), "A=>");
}

// A break can come between the last record's write and the close: the record's buffer holds
// stale bytes past the file's end, and they are not kept.
TEST(LinkAbort, KeptFileNeverHoldsBytesPastItsSize) {
  test::OneCopy t;
  platform::FcbName name;
  ASSERT_EQ(t.copy.drives.parse_file_name("PART.BIN", name), platform::parse_plain);
  platform::DosFile file;
  file.record_size = 1024;
  ASSERT_TRUE(t.copy.drives.create(name, file));
  const std::string data = pattern_bytes(1024, 2);
  ASSERT_TRUE(
      t.copy.drives.write_record(file, 0, reinterpret_cast<const std::uint8_t*>(data.data())));
  core::keep_incomplete(t.copy.program, name, file, 700);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(t.dir.read("PART.BIN"), data.substr(0, 700));
  EXPECT_EQ(t.copy.console.output, "\n\rPART     BIN kept incomplete: 700 of 700 bytes.");
}

TEST(LinkAbort, FailingWriteAbortsInsteadOfConfirming) {
  struct Case {
    std::size_t size;
    rlim_t limit;  // the receiver's files may not grow past this
    std::size_t kept;
    bool sender_told;  // after the last record the sender waits for "C" alone: its time-out
  };
  const Case cases[] = {
      {5000, 2048, 2048, true},   // the third record cannot be written at all
      {2500, 2300, 2048, false},  // the last, short record is written in part: cut back
      {5000, 500, 0, true},       // nor is anything of the first record kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    Link t;
    t.dir_a.write("BIG.BIN", pattern_bytes(c.size, 8));
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = c.limit;
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    t.type_b("g big.bin\r");
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_NE(t.screen_b().find_row("Write error on the destination drive: transfer aborted."), -1);
    EXPECT_EQ(t.screen_a().find_row("^Z Aborted.") != -1, c.sender_told);
    EXPECT_EQ(t.modem.b().sent.back(), 'A');
    EXPECT_EQ(t.modem.b().sent.find('C'), std::string::npos);
    EXPECT_EQ(t.screen_b().find_row("1 File(s) received."), -1);
    EXPECT_TRUE(t.b.program.input.last_command_failed);
    EXPECT_EQ(t.dir_b.read("BIG.BIN"), pattern_bytes(c.kept, 8));
    EXPECT_NE(t.out_b().find("transfer aborted." + kept("BIG      BIN", c.kept, c.size)), npos);
    EXPECT_EQ(t.out_a().find("kept incomplete"), npos);
  }
}

// The source is cut short while it is sent: what it no longer holds is not sent as data.
TEST(LinkAbort, SourceThatShrinksIsAReadErrorNotZeros) {
  const std::string data = pattern_bytes(200000, 9);
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "classic");
    const core::Options options = extended ? core::Options{} : test::classic_link();
    TwoCopies t(options, options);
    t.start();
    t.dir_a.write("BIG.BIN", data);
    t.modem.a().fault = [&](std::uint8_t&, std::size_t index) {
      if (index == 20000) std::filesystem::resize_file(t.dir_a.file("BIG.BIN"), 50000);
    };
    t.b.console.type("g big.bin\r");
    t.world.run_for(seconds(12));
    EXPECT_NE(t.a.console.screen.find_row("Read error: transfer aborted."), -1);
    EXPECT_EQ(t.a.console.screen.find_row("1 File(s) sent."), -1);
    EXPECT_EQ(t.b.console.screen.find_row("1 File(s) received."), -1);
    const std::string got = t.dir_b.read("BIG.BIN");
    EXPECT_GT(got.size(), 0u);
    EXPECT_LE(got.size(), 50000u);
    EXPECT_EQ(got, data.substr(0, got.size()));
    EXPECT_NE(t.b.console.output.find(kept("BIG      BIN", got.size(), 200000)), npos);
  }
}

TEST(LinkTimeOut, SilentLineEndsTheWaitAfterTheConfiguredSeconds) {
  test::OneCopy t;
  t.start();
  t.type("g x.txt\r");
  EXPECT_EQ(t.peer.receive_all(), "P");
  t.world.run_for(seconds(9));
  EXPECT_EQ(t.screen().find_row("* TIME-OUT *"), -1);
  t.world.run_for(seconds(2));
  EXPECT_NE(t.copy.console.output.find("\n\x07* TIME-OUT *"), std::string::npos);
  EXPECT_EQ(t.screen().row(t.screen().cursor_row()), "A=>");
  EXPECT_TRUE(t.copy.program.input.last_command_failed);
}

TEST(LinkTimeOut, OtherCharactersKeepTheWaitAlive) {
  test::OneCopy t;
  t.start();
  t.type("g x.txt\r");
  for (int i = 0; i < 10; ++i) {
    t.world.run_for(seconds(5));
    t.peer.send("z");
  }
  t.world.run_for(seconds(1));
  EXPECT_EQ(t.screen().find_row("* TIME-OUT *"), -1);
  EXPECT_EQ(t.peer.receive_all(), std::string(11, 'P'));
}

// A key typed while a served request waits on the line does not end that wait (nobody reads
// it there): the wait runs to its time-out as the clock moves on, and the key is typed at the
// prompt that follows.
TEST(LinkTimeOut, KeysTypedDuringAServedRequestWaitForThePrompt) {
  test::OneCopy t;
  t.start();
  t.peer.send("D");
  t.world.run_for(seconds(1));
  EXPECT_EQ(t.peer.receive_all(), "+");
  t.copy.console.type("x");
  t.world.run_for(seconds(8));
  EXPECT_EQ(t.screen().find_row("* TIME-OUT *"), -1);
  t.world.run_for(seconds(2));
  EXPECT_NE(t.screen().find_row("* TIME-OUT *"), -1);
  EXPECT_EQ(t.screen().row(t.screen().cursor_row()), "A=>x");
}

}  // namespace
