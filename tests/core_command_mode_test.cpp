// Start-up, the prompt, line editing, the totals lines and the ways the program ends, as the
// user sees them on the screen and as they cross the line.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

using test::occurrences;
using test::OneCopy;

TEST(StartUp, ShowsBannerAndPromptOnClearedScreen) {
  OneCopy t;
  t.start();
  std::string expected(9, '\n');
  expected += "                  QUORLINK (Version 3.4) configured for Sirius 1\n\n";
  expected += "                   Enter a question mark (?) for the help screen\n";
  expected += std::string(9, '\n');
  expected += "A=>\n";
  EXPECT_EQ(t.screen().text(), expected);
  // The screen was cleared first: the output begins with the clear-screen sequence.
  EXPECT_EQ(t.copy.console.output.substr(0, 3), "\r\x1bz");
  EXPECT_EQ(t.screen().cursor_row(), 21);
  EXPECT_EQ(t.screen().cursor_column(), 3);
}

TEST(StartUp, MissingCommandFileIsReportedBeforeTheBanner) {
  core::Options options = test::classic_link();
  options.command_file = "NOSUCH.CMD";
  OneCopy t(options);
  t.start();
  const std::string& out = t.copy.console.output;
  std::size_t not_found = out.find("\n\rFile not found");
  ASSERT_NE(not_found, std::string::npos);
  EXPECT_LT(not_found, out.find("QUORLINK (Version 3.4)"));
  // The message's two line feeds push the banner down; the program runs on normally.
  EXPECT_EQ(t.screen().row(1), "File not found");
  EXPECT_EQ(t.screen().row(23), "A=>");
  EXPECT_TRUE(t.copy.running());
}

TEST(LineEditing, EchoesAsTypedAndStoresLowerCase) {
  OneCopy t;
  t.start();
  t.type("G@_\\[]^Zz");
  EXPECT_EQ(t.screen().row(21), "A=>G@_\\[]^Zz");
  EXPECT_EQ(std::string(t.copy.program.cmd.line_text, 9), "g`_\\{}~zz");
  EXPECT_EQ(t.copy.program.cmd.line_length, 9);
}

TEST(LineEditing, SeventyFirstCharacterDroppedAndBackspaceRemovesSeventieth) {
  OneCopy t;
  t.start();
  std::string seventy(69, 'a');
  seventy += 'b';
  t.type(seventy + "c");
  auto& cmd = t.copy.program.cmd;
  EXPECT_EQ(cmd.line_length, 70);
  EXPECT_EQ(t.copy.console.screen.bells(), 0);
  EXPECT_EQ(t.screen().row(21), "A=>" + seventy);
  t.type("\x08");
  EXPECT_EQ(cmd.line_length, 69);
  EXPECT_EQ(cmd.line_text[69], ' ');
  EXPECT_EQ(t.screen().row(21), "A=>" + std::string(69, 'a'));
  t.type("\x08\x08\x08");
  EXPECT_EQ(cmd.line_length, 66);
}

TEST(LineEditing, BackspaceOnEmptyLineAndDroppedKeysDoNothing) {
  OneCopy t;
  t.start();
  t.type("\x08\x1b\x01\x7f\xf1");
  EXPECT_EQ(t.copy.program.cmd.line_length, 0);
  EXPECT_EQ(t.screen().row(21), "A=>");
  EXPECT_EQ(t.screen().cursor_column(), 3);
}

TEST(LineEditing, TabRepeatsTheRestOfThePreviousLine) {
  OneCopy t;
  t.start();
  t.type("V B:*.TXT A:\r");
  EXPECT_NE(t.screen().find_row("Overwrite verification ON"), -1);
  // TAB on a fresh line repeats the whole line, as typed into storage (lower case).
  t.type("\t");
  int r = t.screen().cursor_row();
  EXPECT_EQ(t.screen().row(r), "A=>v b:*.txt a:");
  EXPECT_EQ(t.copy.program.cmd.line_length, 12);
  t.type("\t");  // already as long: nothing
  EXPECT_EQ(t.screen().row(r), "A=>v b:*.txt a:");
  // A partly typed line gets only the rest.
  t.type("\r");
  t.type("v b:\t");
  r = t.screen().cursor_row();
  EXPECT_EQ(t.screen().row(r), "A=>v b:*.txt a:");
  // More typed than the previous line had: TAB does nothing.
  t.type("\r");
  t.type("n 1234567890123\t");
  r = t.screen().cursor_row();
  EXPECT_EQ(t.screen().row(r), "A=>n 1234567890123");
}

TEST(LineEditing, EmptyCarriageReturnGivesFreshPromptWithoutDispatch) {
  OneCopy t;
  t.start();
  t.type("v\r");
  t.type("\r");
  int r = t.screen().cursor_row();
  EXPECT_EQ(t.screen().row(r), "A=>");
  EXPECT_EQ(t.screen().row(r - 1), "A=>");
  // previous_text still holds the dispatched line.
  t.type("\t");
  EXPECT_EQ(t.screen().row(r), "A=>v");
}

struct TotalsCase {
  const char* name;
  bool received, sent;
  std::uint16_t files_received, files_sent;
  const char* line;
};

TEST(Totals, FileCountsShownOnceAtTheNextPrompt) {
  const TotalsCase cases[] = {
      {"received", true, false, 3, 0, "       3 File(s) received."},
      {"sent", false, true, 0, 12, "      12 File(s) sent."},
      {"both: received wins", true, true, 1, 2, "       1 File(s) received."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneCopy t;
    t.start();
    auto& totals = t.copy.program.totals;
    totals.received_some = c.received;
    totals.sent_some = c.sent;
    totals.files_received = c.files_received;
    totals.files_sent = c.files_sent;
    t.type("\r");
    int r = t.screen().cursor_row();
    EXPECT_EQ(t.screen().row(r - 1), c.line);
    EXPECT_EQ(t.screen().row(r), "A=>");
    t.type("\r");  // cleared: not shown again
    r = t.screen().cursor_row();
    EXPECT_EQ(t.screen().row(r - 1), "A=>");
  }
}

TEST(Totals, LocalListingLineUsesTheDrivesFigures) {
  OneCopy t;
  t.dir.write("SOME.TXT", std::string(1234, 's'));
  t.start();  // and QUORLINK.DAT, 1030 bytes
  t.copy.drives.pin_space(1, 1000, 123456789);
  t.type("l\r");
  int r = t.screen().cursor_row();
  EXPECT_EQ(t.screen().row(r - 1),
            "    2264 bytes in       2 Files     1000 bytes free 123456789 bytes total.");
}

TEST(LineRequests, UpperCaseXEndsTheProgramLowerCaseIsIgnored) {
  OneCopy t;
  t.start();
  t.copy.console.type("s fil");
  t.world.run_until_idle();
  t.peer.send("x");
  t.world.run_until_idle();
  EXPECT_TRUE(t.copy.running());
  // The other copy's X comes alone, with the line quiet around it.
  t.world.run_for(platform::sim::seconds(1));
  t.peer.send("X");
  t.world.run_until_idle();
  EXPECT_FALSE(t.copy.running());
  EXPECT_EQ(t.copy.exit_code(), 0);
  // Shutdown clears the screen.
  EXPECT_EQ(t.screen().text(), "");
}

TEST(LineRequests, KeepServingTurnsXIntoTheEndOfTheRemoteSession) {
  core::Options options = test::classic_link();
  options.keep_serving = true;
  OneCopy t(options);
  t.start();
  t.type("s fil");
  for (int round = 0; round < 2; ++round) {
    t.peer.send("X");
    t.world.run_until_idle();
    EXPECT_TRUE(t.copy.running());
    const int r = t.screen().cursor_row();
    EXPECT_EQ(t.screen().row(r - 1), "Remote session ended (X).");
    EXPECT_EQ(t.screen().row(r), "A=>");
    EXPECT_EQ(t.copy.program.cmd.line_length, 0);
  }
  EXPECT_EQ(t.screen().row(t.screen().find_row("Remote session ended (X).") - 1), "A=>s fil");
  // Nothing answers it on the line, and the next request is served as ever.
  EXPECT_EQ(t.peer.receive_all(), "");
  t.peer.send("P");
  t.world.run_until_idle(platform::sim::seconds(1));
  EXPECT_EQ(t.peer.receive_all(), "@");
  // The operator's Q still ends it.
  t.world.run_until_idle();
  t.type("q\r");
  EXPECT_FALSE(t.copy.running());
}

TEST(LineRequests, RequestWhileTypingServesAndBlanksTheLine) {
  OneCopy t;
  t.start();
  t.type("s half");
  t.peer.send("P");
  t.world.run_until_idle();
  EXPECT_EQ(t.copy.program.cmd.line_length, 0);
  int r = t.screen().cursor_row();
  EXPECT_EQ(t.screen().row(r), "A=>");
}

TEST(Commands, QuitClearsTheScreenAndEnds) {
  OneCopy t;
  t.start();
  t.type("q anything\r");
  EXPECT_FALSE(t.copy.running());
  EXPECT_EQ(t.screen().text(), "");
}

TEST(Commands, XSendsOneXAndPromptsAgain) {
  OneCopy t;
  t.start();
  t.type("x\r");
  EXPECT_EQ(t.peer.receive_all(), "X");
  EXPECT_TRUE(t.copy.running());
  EXPECT_EQ(t.screen().row(t.screen().cursor_row()), "A=>");
}

TEST(Commands, ChannelLettersSwitchThePrompt) {
  OneCopy t;
  t.start();
  t.type("b\r");
  EXPECT_EQ(t.screen().row(t.screen().cursor_row()), "B=>");
  t.type("a\r");
  EXPECT_EQ(t.screen().row(t.screen().cursor_row()), "A=>");
}

TEST(Commands, BreakAbandonsTheLine) {
  OneCopy t;
  t.start();
  t.type("g some");
  t.copy.console.press_break();
  t.world.run_until_idle();
  EXPECT_EQ(t.copy.program.cmd.line_length, 0);
  int r = t.screen().cursor_row();
  EXPECT_EQ(t.screen().row(r), "A=>");
}

// A break in the middle of a get: the file received so far stays on the disk, closed, in
// whole records, and nothing of the abandoned command is counted at the next prompt.
TEST(Commands, BreakDuringATransferKeepsWhatWasWritten) {
  test::TwoCopies t;
  std::string data(20000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
  t.dir_a.write("BIG.BIN", data);
  t.start();
  t.modem.a().fault = [&](std::uint8_t&, std::size_t index) {
    if (index == 6000) t.b.console.press_break();
  };
  t.b.console.type("g big.bin\r");
  t.world.run_until_idle(platform::sim::seconds(1));
  const std::string got = t.dir_b.read("BIG.BIN");
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), data.size());
  EXPECT_EQ(got.size() % 1024, 0u);
  EXPECT_EQ(got, data.substr(0, got.size()));
  EXPECT_FALSE(t.b.program.link.link_file_open);
  const auto& screen = t.b.console.screen;
  EXPECT_EQ(screen.row(screen.cursor_row()), "A=>");
  EXPECT_EQ(screen.row(screen.cursor_row() - 1),
            "BIG      BIN kept incomplete: " + std::to_string(got.size()) + " of 20000 bytes.");
  EXPECT_EQ(screen.find_row("File(s) received."), -1);
  // The other side's wait ends in its own time-out.
  t.world.run_for(platform::sim::seconds(11));
  EXPECT_NE(t.a.console.screen.find_row("* TIME-OUT *"), -1);
}

// A signal that finds the copy at its prompt, or serving something other than a transfer,
// ends it as Q does: status 0, the screen cleared.
TEST(Commands, TerminationRequestEndsCleanly) {
  struct Case {
    const char* what;
    int signal;
    const char* request;  // what the other copy has asked before the signal
  };
  const Case cases[] = {
      {"idle", SIGTERM, ""},
      {"idle, hung up", SIGHUP, ""},
      {"in a served listing", SIGTERM, "D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneCopy t;
    t.start();
    t.peer.send(c.request);
    t.world.run_for(platform::sim::seconds(1));
    t.copy.console.request_termination(c.signal);
    t.world.run_until_idle();
    EXPECT_FALSE(t.copy.running());
    EXPECT_EQ(t.copy.exit_code(), 0);
    EXPECT_EQ(t.screen().text(), "");
  }
}

// A signal in the middle of a transfer: files closed (a file being received kept and said
// to be), the screen left as it was, and the status a shell reports for the signal.
TEST(Commands, TerminationDuringATransferIsNoSuccess) {
  struct Case {
    const char* what;
    bool receiver;  // the signal goes to the copy that gets the file, or to the one sending it
    int signal;
    char trigger;  // at the first time the receiver sends this byte
    int occurrence;
    int status;
    const char* last;  // the receiver's last line before it ended
  };
  const Case cases[] = {
      {"receiving", true, SIGTERM, '\x11', 4, 143,
       "BIG      BIN kept incomplete: 3072 of 20000 bytes."},
      {"sending", false, SIGHUP, '\x11', 4, 129, ""},
      {"between two files", true, SIGTERM, 'C', 1, 143,
       "BIG      BIN       20000 (Total bytes)       0 Bytes to come ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TwoCopies t;
    std::string data(20000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
    t.dir_a.write("BIG.BIN", data);
    t.dir_a.write("BIG.TWO", data);
    t.start();
    harness::SimCopy& ended = c.receiver ? t.b : t.a;
    int seen = 0;
    t.modem.b().fault = [&](std::uint8_t& byte, std::size_t) {
      if (byte == c.trigger && ++seen == c.occurrence) ended.console.request_termination(c.signal);
    };
    t.b.console.type("g big.*\r");
    t.world.run_until_idle(platform::sim::seconds(1));
    EXPECT_FALSE(ended.running());
    EXPECT_EQ(ended.exit_code(), c.status);
    EXPECT_FALSE(ended.program.link.link_file_open);
    const auto& screen = ended.console.screen;
    if (c.receiver) {
      EXPECT_EQ(screen.row(screen.cursor_row() - 1), c.last);
      EXPECT_NE(screen.find_row("Receiving file(s) ..."), -1);
    } else {
      EXPECT_EQ(screen.find_row("kept incomplete"), -1);
      EXPECT_NE(screen.find_row("Sending file(s) ..."), -1);
    }
    const std::string got = t.dir_b.read("BIG.BIN");
    EXPECT_EQ(got, data.substr(0, got.size()));
  }
}

}  // namespace

// Request letters count only with the line quiet around them (four characters' time and
// 30 ms, 34 ms at 9600 bit/s): a letter inside a stream is text, whatever it spells.
TEST(LineRequests, ALetterCountsOnlyWithTheLineQuietAroundIt) {
  constexpr std::int64_t ms = 1000;
  struct Case {
    const char* what;
    std::int64_t before_us;  // when the byte ahead of the letter came (-1: none)
    std::int64_t after_us;   // when the byte behind it comes (-1: none)
    unsigned speed;          // the line's speed (0: the settings' 9600)
    bool served;
  };
  const Case cases[] = {
      {"alone", -1, -1, 0, true},
      {"straight after a byte", 0, -1, 0, false},
      {"20 ms after a byte", 20 * ms, -1, 0, false},
      {"40 ms after a byte", 40 * ms, -1, 0, true},
      {"a byte 10 ms behind it", -1, 10 * ms, 0, false},
      {"a byte 40 ms behind it", -1, 40 * ms, 0, true},
      {"100 ms after a byte at 300 bit/s", 100 * ms, -1, 300, false},
      {"200 ms after a byte at 300 bit/s", 200 * ms, -1, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core::Options options = test::classic_link();
    options.line_speed_bps = c.speed;
    OneCopy t(options);
    t.start();
    t.world.run_for(platform::sim::seconds(1));
    if (c.before_us >= 0) {
      t.peer.send("a");
      t.world.run_for(c.before_us);
    }
    t.peer.send("P");
    if (c.after_us >= 0) {
      t.world.run_for(c.after_us);
      t.peer.send("b");
    }
    t.world.run_for(300 * ms);
    const std::string answer = t.peer.receive_all();
    EXPECT_EQ(answer.find('@') != std::string::npos, c.served) << answer;
    EXPECT_EQ(t.screen().find_row("Sending file(s)") != -1, c.served);
  }
}

TEST(LineRequests, HostTextSpellingRequestsServesNothing) {
  OneCopy t;
  t.start();
  t.world.run_for(platform::sim::seconds(1));
  for (const char* text : {"Xylophone\r\n", "Pam Read Dave's Email\r\n", "X\r\n", "\r\nP"}) {
    t.peer.send(text);
    t.world.run_for(platform::sim::seconds(1));
  }
  EXPECT_TRUE(t.copy.running());
  EXPECT_EQ(t.peer.receive_all(), "");
  EXPECT_EQ(t.screen().row(t.screen().cursor_row()), "A=>");
}

// A copy that is told not to serve (a line to a host) drops every request and says so in the
// banner; what the line leaves behind from before the start is not served either.
TEST(LineRequests, NotServingAndWhatWaitedBeforeTheStart) {
  {
    core::Options options = test::classic_link();
    options.serve_requests = false;
    OneCopy t(options);
    t.start();
    EXPECT_NE(t.screen().find_row("Not serving requests"), -1);
    for (const char* letter : {"P", "R", "D", "E", "Q", "X"}) {
      t.world.run_for(platform::sim::seconds(1));
      t.peer.send(letter);
    }
    t.world.run_for(platform::sim::seconds(1));
    EXPECT_TRUE(t.copy.running());
    EXPECT_EQ(t.peer.receive_all(), "");
  }
  {
    OneCopy t;
    t.peer.send("X");
    t.start();
    t.world.run_for(platform::sim::seconds(1));
    EXPECT_TRUE(t.copy.running());
    EXPECT_EQ(t.screen().find_row("Not serving requests"), -1);
  }
}

// After an exchange that broke off (here a get the operator broke off while the other side
// went on talking), the prompt comes back only once the line has been quiet for half a
// second; a line that never goes quiet gets it after ten seconds, with the count of what was
// dropped.
TEST(LineRequests, AfterABrokenExchangeThePromptWaitsForQuiet) {
  constexpr std::int64_t ms = 1000;
  for (const bool endless : {false, true}) {
    SCOPED_TRACE(endless ? "endless" : "stops");
    OneCopy t;
    t.start();
    t.type("g file\r");
    t.world.run_for(50 * ms);
    EXPECT_EQ(t.peer.receive_all(), "P");
    t.copy.console.press_break();
    // Leftovers: letters 100 ms apart for 3 s, or a stream of them for good (one each 10 ms,
    // which no request is).
    const std::int64_t gap = endless ? 10 * ms : 100 * ms;
    const int bytes = endless ? 1100 : 30;
    for (int i = 0; i < bytes; ++i) {
      t.peer.send("P");
      t.world.run_for(gap);
      if (endless && i == 900) {
        EXPECT_EQ(t.screen().find_row("Line not quiet"), -1);
      }
    }
    EXPECT_EQ(t.peer.receive_all(), "");
    if (endless) {
      // Ten seconds' worth of the stream, once.
      const int row = t.screen().find_row("* Line not quiet: ");
      ASSERT_NE(row, -1);
      const std::string text = t.screen().row(row);
      EXPECT_EQ(text.substr(text.size() - 16), " bytes dropped *");
      const int dropped = std::stoi(text.substr(18));
      EXPECT_GE(dropped, 999);
      EXPECT_LE(dropped, 1001);
      EXPECT_EQ(occurrences(t.copy.console.output, "Line not quiet"), 1u);
      t.world.run_for(platform::sim::seconds(1));
      EXPECT_EQ(t.screen().row(t.screen().cursor_row()), "A=>");
    } else {
      EXPECT_NE(t.screen().row(t.screen().cursor_row()), "A=>");
      t.world.run_for(395 * ms);
      EXPECT_NE(t.screen().row(t.screen().cursor_row()), "A=>");
      t.world.run_for(10 * ms);
      EXPECT_EQ(t.screen().row(t.screen().cursor_row()), "A=>");
      EXPECT_EQ(t.screen().find_row("Line not quiet"), -1);
    }
    // Then requests are served again.
    t.world.run_for(platform::sim::seconds(1));
    t.peer.send("P");
    t.world.run_for(100 * ms);
    EXPECT_EQ(t.peer.receive_all().substr(0, 1), "@");
  }
}
