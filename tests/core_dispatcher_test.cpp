// The command letters at the prompt: help screen, options, shape check, destination pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/dispatcher.h"
#include "tests/support.h"

namespace {

using test::OneCopy;

// The index is the screen row, counted from 0, so the blank entries and the closing prompt count
// too. The loop bound of 23 below has to change with the number of entries.
const char* const help_rows[] = {
    "  G D:FILENAME.EXT (D:FILENAME.EXT) ... Get file(s) from remote computer",
    "  S D:FILENAME.EXT (D:FILENAME.EXT) ... Send file(s) to remote computer",
    "  R (D:\\PATHNAME\\FILESPEC /D) ......... Remote directory display",
    "  L (D:\\PATHNAME\\FILESPEC /D) ......... Local directory display",
    "  D (D:\\PATHNAME) ..................... Set local default path and drive",
    "  E (D:\\PATHNAME) ..................... Set remote default path and drive",
    "  F D:FILENAME.EXT .................... Execute command file",
    "  W (D:FILENAME.EXT) .................. Use built in Word editor.",
    "  <TAB> ............................... Repeat rest of previous command line",
    "  ? ................................... Display this help screen",
    "  V ................................... Verify before overwriting files",
    "  N ................................... No verification before overwriting",
    "  C ................................... Configure BAUD rate etc.",
    "  T ................................... Terminal, Viewdata, XMODEM, XON-XOFF",
    "  X ................................... Force remote machine to exit",
    "  K ................................... Kontinue a stopped command file",
    "  U ................................... Define user-defined autodial protocol",
    "  Q ................................... Quit to MS/DOS system prompt",
    "",
    "  MS/DOS wild cards may be used.   Items in brackets are optional.  For a",
    "  more detailed description of commands, see also QUORLINK.DOC on this disk.",
    "",
    "A=>",
};

TEST(Dispatcher, HelpScreenLineForLine) {
  OneCopy t;
  t.start();
  t.type("?\r");
  for (int r = 0; r < 23; ++r) EXPECT_EQ(t.screen().row(r), help_rows[r]) << r;
}

TEST(Dispatcher, ErrorMessageCases) {
  // The lines cover a letter with something stuck to it, an unknown letter, K with no stopped
  // file, and G and S without a file name. Each gets a fresh copy, so a message left by one line
  // cannot pass for the next one's.
  for (const char* line : {"vx\r", "z\r", "k\r", "g\r", "s   \r", "?? \r"}) {
    OneCopy t;
    t.start();
    t.type(line);
    EXPECT_NE(t.screen().find_row(core::error_message), -1) << line;
  }
}

TEST(Dispatcher, DateOptionIsTakenOutOfTheLine) {
  OneCopy t;
  t.start();
  // Switched off first, so that the flag found on afterwards must come from the V command.
  t.copy.program.mode.verify_overwrite = false;
  t.type("V /D\r");
  EXPECT_NE(t.screen().find_row("Overwrite verification ON"), -1);
  EXPECT_TRUE(t.copy.program.mode.verify_overwrite);
  // "/D" and only the first "/" option is removed; TAB repeats it as typed.
  t.type("\t");
  EXPECT_EQ(t.screen().row(t.screen().cursor_row()), "A=>v /d");
  t.type("\r");
  t.type("n/x\r");  // the option removed leaves "n": a valid command
  EXPECT_NE(t.screen().find_row("Overwrite verification OFF"), -1);
}

struct DestinationCase {
  const char* line;
  std::uint8_t drive;
  const char* pattern;
};

// What the get request carries to the other copy: the source field, then the destination
// pattern's drive and name.
TEST(Dispatcher, DestinationPattern) {
  // The second name starts at position 48 of the line, counted from 0, and is not taken as a
  // destination; in near it starts at 46 and is. Both strings must outlive the cases table, which
  // holds only their c_str() pointers.
  const std::string far = "g a.txt" + std::string(41, ' ') + "b.txt\r";
  const std::string near = "g a.txt" + std::string(39, ' ') + "b.txt\r";
  const DestinationCase cases[] = {
      {"g report.txt\r", 0, "???????????"},    {"g report.txt a:\r", 1, "???????????"},
      {"g b:*.txt *.bak\r", 0, "????????BAK"}, {"g report.txt b:new.txt\r", 2, "NEW     TXT"},
      {far.c_str(), 0, "???????????"},         {near.c_str(), 0, "B       TXT"},
  };
  for (const auto& c : cases) {
    OneCopy t;
    std::string error;
    test::TempDir b;
    ASSERT_TRUE(t.copy.drives.map_drive('B', b.path(), "", error));
    t.start();
    t.type(c.line);
    // Only P goes out at first; the request itself follows once the other end has answered with @.
    EXPECT_EQ(t.peer.receive_all(), "P") << c.line;
    t.peer.send("@");
    t.world.run_for(0);
    const std::string request = t.peer.receive_all();
    // 14 characters of source field, one drive byte and 11 of pattern make 26.
    ASSERT_EQ(request.size(), 26u) << c.line;
    // The source field is simply the first 14 characters after "g ", in the case typed, without
    // the carriage return and padded with blanks. It can run into the destination: "g report.txt
    // b:new.txt" sends "report.txt b:n".
    const std::string typed(c.line + 2, std::min<std::size_t>(14, std::strlen(c.line) - 3));
    EXPECT_EQ(request.substr(0, 14), typed + std::string(14 - typed.size(), ' ')) << c.line;
    EXPECT_EQ(static_cast<std::uint8_t>(request[14]), c.drive) << c.line;
    EXPECT_EQ(request.substr(15), c.pattern) << c.line;
    EXPECT_EQ(t.screen().find_row(core::error_message), -1) << c.line;
  }
}

}  // namespace
