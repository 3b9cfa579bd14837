// The batch transfers' pieces without a line: the received-name policy, the new names for a
// name that exists, the cancel keys, the progress lines' text, and the drives' files by host
// name (never through a link, never over a file that exists unless asked).
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/drives.h"
#include "tests/support.h"
#include "transfer/commands.h"
#include "transfer/console_screen.h"
#include "transfer/drive_files.h"
#include "transfer/program_port.h"

namespace {

using transfer::safe_name;

struct NameCase {
  std::string offered;
  std::string kept;
};

// The rows of the table run under the suite name Table/SafeName, so they do not clash with the
// plain TEST further down that is also called SafeName and does not use this fixture.
class SafeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeName, KeepsTheLastComponentWithoutControlsOrLeadingDots) {
  EXPECT_EQ(safe_name(GetParam().offered), GetParam().kept);
}

const std::string long_name(300, 'a');
// "é" is two bytes: 127 of them and an "x" put the 255th byte inside the 128th.
const std::string accents = "x" + [] {
  // Gives 300 bytes, so with the leading "x" the name is 301 bytes long and has to be cut.
  std::string s;
  for (int i = 0; i < 150; ++i) s += "\xc3\xa9";
  return s;
}();

// The last component is taken after either slash, so "dir/" leaves nothing and becomes "unnamed",
// as do names made only of dots or control bytes. From an escape sequence only the ESC byte goes:
// "[2J" stays as plain text. The literal with \x01 is split because the "b" after it would
// otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, SafeName,
    ::testing::Values(NameCase{"../x", "x"}, NameCase{"/etc/passwd", "passwd"},
                      NameCase{"a\\b", "b"}, NameCase{"dir/sub\\..\\c.txt", "c.txt"},
                      NameCase{".hidden", "hidden"}, NameCase{"...x", "x"},
                      NameCase{"a\x01"
                               "b\x1b[2Jc\x7f",
                               "ab[2Jc"},
                      NameCase{"", "unnamed"}, NameCase{"..", "unnamed"}, NameCase{".", "unnamed"},
                      NameCase{"dir/", "unnamed"}, NameCase{"\x01\x02", "unnamed"},
                      NameCase{long_name, std::string(255, 'a')},
                      NameCase{accents, accents.substr(0, 255)},
                      NameCase{"REPORT.TXT", "REPORT.TXT"}, NameCase{"a b.c", "a b.c"}));

TEST(SafeName, CutsAtACharactersStartWithinTheLimit) {
  const std::string kept = safe_name(accents);
  // 1 + 2 * 127 = 255: the 128th "é" would end at byte 257.
  EXPECT_EQ(kept.size(), 255u);
  // 0xA9 is the second byte of "é", so the name ends with a whole character.
  EXPECT_EQ(kept.back(), '\xa9');
  // One more single byte in front moves every "é" by one: 2 + 2 * 126 = 254, and the 127th would
  // end at byte 256. The result is therefore one byte short of the limit rather than ending in
  // half a character.
  const std::string shifted = safe_name("xy" + accents.substr(1));
  EXPECT_EQ(shifted.size(), 254u);
  EXPECT_EQ(shifted.back(), '\xa9');
}

TEST(FreeName, TakesTheFirstNumberNotTaken) {
  std::set<std::string> taken = {"R.TXT"};
  // Captures the set by reference, so the names inserted below count in the later calls.
  auto is_taken = [&](const std::string& n) { return taken.count(n) > 0; };
  EXPECT_EQ(transfer::free_name("R.TXT", is_taken), "R.TXT.1");
  taken.insert("R.TXT.1");
  EXPECT_EQ(transfer::free_name("R.TXT", is_taken), "R.TXT.2");
  // With .1 and .3 taken the answer is still .2: the search goes up from 1 and stops at the first
  // gap, and does not continue from the highest number in use.
  taken.insert("R.TXT.3");
  EXPECT_EQ(transfer::free_name("R.TXT", is_taken), "R.TXT.2");
  // A name at the limit is cut so that its number fits.
  const std::string longest(255, 'b');
  // 253 + 2 for ".1" makes 255. The bare name is not in the set, yet a number is added: the caller
  // asks only once it knows that the name exists.
  EXPECT_EQ(transfer::free_name(longest, is_taken), std::string(253, 'b') + ".1");
  // When no number is free the search ends with an empty string, which callers must treat as
  // failure and not as a name.
  EXPECT_EQ(transfer::free_name("X", [](const std::string&) { return true; }), "");
}

// The caller owns the count of Ctrl-X in a row and passes the same variable for each key;
// cancel_key updates it.
TEST(CancelKeys, EscOrFiveCtrlXInARow) {
  int run = 0;
  EXPECT_TRUE(transfer::cancel_key(0x1B, run));
  run = 0;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(transfer::cancel_key(0x18, run));
  // Were the count not reset here, the first Ctrl-X of the next four would be the fifth and would
  // cancel.
  EXPECT_FALSE(transfer::cancel_key('a', run));  // the run is broken
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(transfer::cancel_key(0x18, run));
  EXPECT_TRUE(transfer::cancel_key(0x18, run));
  run = 0;
  EXPECT_FALSE(transfer::cancel_key('q', run));
  EXPECT_FALSE(transfer::cancel_key('\r', run));
}

TEST(NamesLine, WordsBetweenBlanks) {
  EXPECT_EQ(transfer::words_of("  A.TXT  *.DAT\tB.X "),
            (std::vector<std::string>{"A.TXT", "*.DAT", "B.X"}));
  EXPECT_TRUE(transfer::words_of("   ").empty());
}

TEST(BatchProgress, LineText) {
  using transfer::Progress;
  // The time left is (40000 - 12345) / 3200 = 8.6 seconds, shown as 0:08 with the fraction
  // dropped. K is 1000 here, so 3200 bytes a second is 3.2 KB/s.
  EXPECT_EQ(transfer::progress_text(Progress{"REPORT.TXT", 12345, 40000, 3200, 2}),
            "REPORT.TXT  12345 of 40000 bytes  3.2 KB/s  0:08 left  2 errors");
  // Parts that have nothing to say are left out: no "of" or time left without a size, no speed at
  // 0, no errors at 0.
  EXPECT_EQ(transfer::progress_text(Progress{"A", 0, std::nullopt, 0, 0}), "A  0 bytes");
  EXPECT_EQ(transfer::progress_text(Progress{"B", 10, std::nullopt, 950, 1}),
            "B  10 bytes  950 B/s  1 error");
  // 9,000,000,000 / 1,500,000 = 6000 seconds, which is 1:40:00; the hours appear only when needed.
  EXPECT_EQ(transfer::progress_text(Progress{"C", 0, 9'000'000'000, 1'500'000, 0}),
            "C  0 of 9000000000 bytes  1.5 MB/s  1:40:00 left");
  // A name too long for the line is the part that gives way: it is cut and marked with "...", and
  // the figures after it stay whole.
  const std::string name(200, 'n');
  const std::string line = transfer::progress_text(Progress{name, 5, 10, 1, 0});
  EXPECT_LE(line.size(), transfer::line_width);
  EXPECT_NE(line.find("...  5 of 10 bytes  1 B/s  0:05 left"), std::string::npos) << line;
}

TEST(BatchProgress, EndAndOutcomeLines) {
  EXPECT_EQ(transfer::file_end_text("X.BIN", true, "", 4096, 2048, false),
            "X.BIN  4096 bytes received, 2.0 KB/s");
  EXPECT_EQ(transfer::file_end_text("X.BIN", true, "", 10, 0, true), "X.BIN  10 bytes sent");
  // A file that did not succeed and has no reason given counts as skipped; with a reason it is
  // reported as failed.
  EXPECT_EQ(transfer::file_end_text("X.BIN", false, "", 0, 0, false), "X.BIN  skipped");
  EXPECT_EQ(transfer::file_end_text("X.BIN", false, "disk full", 0, 0, false),
            "X.BIN  failed: disk full");
  transfer::Outcome o;
  o.files_done = 2;
  EXPECT_EQ(transfer::outcome_text(o, false), "2 files received.");
  o.files_done = 1;
  o.files_failed = 1;
  // Cancelled takes precedence over the reason: the text in why does not appear in the line.
  o.cancelled = true;
  o.why = "cancelled by the peer";
  EXPECT_EQ(transfer::outcome_text(o, true), "1 file sent. 1 failed. Transfer cancelled.");
  // Clears the counts and the cancelled flag too, so that the reason is shown this time.
  o = {};
  o.why = "no answer";
  EXPECT_EQ(transfer::outcome_text(o, false), "0 files received. Transfer failed: no answer");
  EXPECT_EQ(transfer::kept_text("A.BIN", 4096, 20000),
            "A.BIN kept incomplete: 4096 of 20000 bytes.");
}

// Files by host name in the current drive and directory.
class HostFiles : public ::testing::Test {
 protected:
  test::TempDir root_;
  test::TempDir outside_;
  // Must stay below root_: members are initialised in the order of declaration, and this one uses
  // root_'s path.
  platform::Drives drives_{root_.path()};
};

TEST_F(HostFiles, NewNamesOnlyNeverThroughALink) {
  platform::DosFile f;
  ASSERT_TRUE(drives_.create_host_file("long name.tar.gz", false, f));
  const std::uint8_t bytes[] = {'a', 'b', 'c'};
  ASSERT_TRUE(drives_.write_at(f, 0, bytes, 3));
  ASSERT_TRUE(drives_.close(f));
  EXPECT_EQ(root_.read("long name.tar.gz"), "abc");
  EXPECT_TRUE(drives_.host_name_taken("long name.tar.gz"));
  // The refusal must also leave the existing bytes alone, which the next line checks.
  EXPECT_FALSE(drives_.create_host_file("long name.tar.gz", false, f));
  EXPECT_EQ(root_.read("long name.tar.gz"), "abc");
  // A link out of the drive is never written through, replaced or not.
  outside_.write("target", "keep");
  ASSERT_EQ(::symlink(outside_.file("target").c_str(), root_.file("out").c_str()), 0);
  // The link itself occupies the name, so a received file has to get another one.
  EXPECT_TRUE(drives_.host_name_taken("out"));
  EXPECT_FALSE(drives_.create_host_file("out", false, f));
  // Asking for replacement does not lift the refusal for a symbolic link, and neither does opening
  // for resume below.
  EXPECT_FALSE(drives_.create_host_file("out", true, f));
  EXPECT_FALSE(drives_.open_host_file("out", f));
  EXPECT_EQ(outside_.read("target"), "keep");
  // Nothing but one component.
  EXPECT_FALSE(drives_.create_host_file("../escape", false, f));
  EXPECT_FALSE(drives_.create_host_file("..", false, f));
  EXPECT_FALSE(drives_.create_host_file("", false, f));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root_.path()) / ".." / "escape"));
}

TEST_F(HostFiles, ReplacedNotWrittenThroughAndOpenedForResume) {
  root_.write("R.TXT", "old bytes");
  // Gives the same file a second name outside the drive, so that a write into the old file would
  // show there. A hard link needs both temporary directories on one file system.
  ASSERT_EQ(::link(root_.file("R.TXT").c_str(), outside_.file("other").c_str()), 0);
  platform::DosFile f;
  ASSERT_TRUE(drives_.open_host_file("R.TXT", f));
  EXPECT_EQ(f.full_size, 9u);
  // The open file is reported as shared because of its second name.
  EXPECT_TRUE(f.shared);
  drives_.close(f);
  // Replacing has to put a new file under the name. Truncating the old one in place would also
  // empty "other", which must still hold the old bytes at the end.
  ASSERT_TRUE(drives_.create_host_file("R.TXT", true, f));
  EXPECT_EQ(f.full_size, 0u);
  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  ASSERT_TRUE(drives_.write_at(f, 0, bytes, 3));
  ASSERT_TRUE(drives_.close(f));
  EXPECT_EQ(root_.read("R.TXT"), "new");
  EXPECT_EQ(outside_.read("other"), "old bytes");
}

TEST_F(HostFiles, InTheCurrentDirectory) {
  std::filesystem::create_directory(root_.file("SUB"));
  ASSERT_TRUE(drives_.change_directory("SUB"));
  // Compared in canonical form, since the path of the temporary directory may itself lead through
  // symbolic links.
  EXPECT_EQ(drives_.host_directory(), std::filesystem::canonical(root_.file("SUB")).string());
  platform::DosFile f;
  ASSERT_TRUE(drives_.create_host_file("x", false, f));
  drives_.close(f);
  EXPECT_TRUE(root_.exists("SUB/x"));
}

// Terminal mode in the simulated world: the help screen's new line, the commands' refusals,
// and ZMODEM's auto-start answering a host's ZRQINIT on the virtual clock.
struct BatchTerminal : test::OneCopy {
  // Brings the program up and types "t" and Enter, so each test begins in terminal mode with the
  // help screen already shown.
  explicit BatchTerminal(core::Options options = test::classic_link()) : OneCopy(options) {
    start();
    type("t\r");
  }
  // All output since the start, not just the latest: a search for a text also covers the help
  // screen.
  const std::string& shown() { return copy.console.output; }
  void host(const std::string& bytes) {
    peer.send(bytes);
    world.run_for(0);
  }
};

// sz's first bytes: "rz", then the ZRQINIT hex header.
const std::string zrqinit =
    "rz\r**\x18"
    "B00000000000000\r\x8a\x11";

TEST(BatchTerminal, TheHelpScreensNewLineFollowsTheFourteen) {
  BatchTerminal t;
  // Rows count from 0 here. The new line's keys must stand at columns 5 and 47, in line with 1 and
  // 0 in the row above.
  EXPECT_EQ(t.screen().row(13),
            "     1 = Online (Raise DTR)                    0 = Offline (Drop DTR)");
  const std::string line = t.screen().row(14);
  EXPECT_EQ(line, "     R = Receive (ZMODEM/YMODEM/XMODEM)        Y = Send (ZMODEM/YMODEM/XMODEM)");
  EXPECT_LE(line.size(), 79u);
  EXPECT_EQ(line.find("R ="), 5u);
  EXPECT_EQ(line.find("Y ="), 47u);
}

TEST(BatchTerminal, AnUnknownProtocolKeyOrNoFileGoesBackToTheTerminal) {
  BatchTerminal t;
  // Ctrl-V starts a command, r chooses receive, and q stands where a protocol key is expected.
  t.type("\x16rq");
  EXPECT_NE(t.shown().find("No transfer."), std::string::npos);
  EXPECT_TRUE(t.copy.program.terminal.terminal_mode_active);
  // One name that does not exist and one pattern without a match leave the list empty, so nothing
  // may go out on the line.
  t.type("\x16yzNOPE.X *.QQQ\r");
  EXPECT_NE(t.shown().find("No file to send."), std::string::npos) << t.shown();
  EXPECT_TRUE(t.copy.program.input.last_command_failed);
  EXPECT_TRUE(t.peer.receive_all().empty());
  // The line was set for the transfer first.
  EXPECT_EQ(t.copy.program.settings.record.data_bits, 8);
}

TEST(BatchTerminal, AHostsZmodemSenderIsAnsweredAtOnceAndASilentOneGivenUpOn) {
  BatchTerminal t;
  // Drops whatever the program has sent so far, so that the check below can require the answer to
  // be the very first bytes.
  t.peer.receive_all();
  t.host(zrqinit);
  t.world.run_for(100'000);
  // The answer is our ZRINIT, a hex header of type 1.
  EXPECT_EQ(t.peer.receive_all().rfind("**\x18"
                                       "B01",
                                       0),
            0u);
  EXPECT_NE(t.shown().find("The host sends with ZMODEM."), std::string::npos);
  // The host says no more: the receive gives up on the virtual clock, terminal mode goes on.
  t.world.run_for(300'000'000);
  EXPECT_NE(t.shown().find("0 files received."), std::string::npos) << t.shown();
  EXPECT_TRUE(t.copy.program.input.last_command_failed);
  EXPECT_TRUE(t.copy.program.terminal.terminal_mode_active);
  // Giving up must not leave a received file open behind it.
  EXPECT_FALSE(t.copy.program.transfer.file_open);
}

TEST(BatchTerminal, WithoutAutoStartTheHeaderIsShown) {
  core::Options options = test::classic_link();
  // Set before the program is built, as the constructor already starts it.
  options.auto_zmodem = false;
  BatchTerminal t(options);
  t.peer.receive_all();
  t.host(zrqinit);
  t.world.run_for(1'000'000);
  EXPECT_TRUE(t.peer.receive_all().empty());
  // The header is treated as ordinary host text, so its printable digits reach the screen.
  EXPECT_NE(t.shown().find("B00000000000000"), std::string::npos);
  // The full stop matters: the help screen contains "ZMODEM/", and only the auto-start message has
  // "ZMODEM.".
  EXPECT_EQ(t.shown().find("ZMODEM."), std::string::npos);
}

}  // namespace
