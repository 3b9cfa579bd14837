// Terminal mode in the simulated world: what the host's characters do on the screen, the
// printer and the download file, what goes to the host (keys, XOFF and XON), and the
// function commands.
#include <gtest/gtest.h>

#include "platform/key_decoder.h"
#include "tests/support.h"

namespace {

using test::OneCopy;

// The tests also spell these two bytes inside string literals: "\x13\x11" is an XOFF followed by
// an XON. They are char constants so that the pairs built from them compare equal to the recorded
// ones.
constexpr char xon = 0x11;
constexpr char xoff = 0x13;

// A copy that is already in terminal mode when the test body begins: the constructor starts it and
// types the command t. Both steps run the world for 0, so no virtual time has passed yet.
struct Terminal : OneCopy {
  explicit Terminal(core::Options options = test::classic_link()) : OneCopy(options) {
    start();
    type("t\r");
  }
  // Still empty after entry, although the help screen has been drawn, so tests can compare it
  // whole with what the host sent. Local echo lands here too.
  const std::string& shown() { return copy.console.raw_output; }
  // The copy reacts as far as it can without the clock moving. Whatever waits for time, such as
  // the XON after a download write, needs a further run_for.
  void host(const std::string& bytes) {
    peer.send(bytes);
    world.run_for(0);
  }
  // Everything sent to the host since the last look.
  std::string sent() { return peer.receive_all(); }
  auto& term() { return copy.program.terminal; }
};

TEST(TerminalMode, EntryShowsTheHelpScreenAndTheEchoState) {
  Terminal t;
  EXPECT_EQ(t.screen().row(0), "                       QUORLINK terminal mode functions:");
  EXPECT_EQ(t.screen().row(1), "                 Press F1 or HELP followed by the command letter.");
  EXPECT_EQ(t.screen().row(13),
            "     1 = Online (Raise DTR)                    0 = Offline (Drop DTR)");
  EXPECT_EQ(t.screen().row(16), "Local echo is OFF");
  EXPECT_TRUE(t.term().terminal_mode_active);
  // In terminal mode Ctrl-C is a character for the host, so it must not break the program. Leaving
  // the mode has to undo both settings.
  EXPECT_TRUE(t.copy.console.raw_keys());
  EXPECT_FALSE(t.copy.console.ctrl_c_breaks());
}

TEST(TerminalMode, DroppedCharactersAndTheSevenBitRule) {
  struct Case {
    std::uint8_t data_bits;
    std::string from_host;
    std::string shown;
  };
  // The length 6 is needed because the string begins with a NUL, which would otherwise end it at
  // once. Literals are split before letters such as b, c or d because those are hex digits and
  // would be read as part of the \x escape.
  const Case cases[] = {
      // The drop test comes before the high bit is cleared: 0x91 shows as 0x11 on 7 bits.
      {7, "a\x91\xc1", "a\x11\x41"},
      {8, "a\x91\xc1", "a\x91\xc1"},
      {8,
       std::string("\x00\x7f\x11\x13\x1a"
                   "b",
                   6),
       "b"},
      // ENQ is never shown; 0x85 becomes one on 7 bits.
      {8,
       "\x05"
       "c\x85",
       "c\x85"},
      {7,
       "\x05"
       "c\x85",
       "c"},
  };
  for (const auto& c : cases) {
    Terminal t;
    // Written straight into the live settings after entry, so the rule has to follow the setting
    // as it is when a character arrives.
    t.copy.program.settings.record.data_bits = c.data_bits;
    t.host(c.from_host);
    // The unary plus prints data_bits as a number instead of as a character.
    EXPECT_EQ(t.shown(), c.shown) << testing::PrintToString(c.from_host) << " " << +c.data_bits;
  }
}

TEST(TerminalMode, HostCharsetShowsOldCharactersButTheCaptureKeepsTheBytes) {
  struct Case {
    terminal::HostCharset charset;
    std::string shown;
  };
  // The same three high bytes in each case. 0xC9, for example, passes unchanged under utf8,
  // becomes a box corner under cp437 and an accented E under latin1.
  const Case cases[] = {
      {terminal::HostCharset::utf8, "a\xb0\xc9\xe9"},
      {terminal::HostCharset::cp437, "a\u2591\u2554\u0398"},
      {terminal::HostCharset::latin1, "a\u00b0\u00c9\u00e9"},
  };
  for (const auto& c : cases) {
    core::Options options = test::classic_link();
    options.host_charset = c.charset;
    Terminal t(options);
    t.type(
        "\x16"
        "d");
    t.type("cap.txt\r");
    t.host("a\xb0\xc9\xe9");
    EXPECT_EQ(t.shown(), c.shown);
    t.type("\x16z");
    // The charset changes the display and not the file: the capture holds the raw bytes, then the
    // 0x1A added when z closes it.
    EXPECT_EQ(t.dir.read("CAP.TXT"), "a\xb0\xc9\xe9\x1a");
  }
}

TEST(TerminalMode, EnqFromTheHostHandsInputBackToTheText) {
  OneCopy t;
  // The text enters terminal mode and then leaves input to the keyboard at |k|; the message after
  // it can appear once the hold ends.
  t.dir.write("RUN.CMD", "t\r|k|'after'");
  t.start();
  t.type("f run.cmd\r");
  // Two virtual seconds show that the hold does not run out by itself.
  t.world.run_for(2'000'000);
  EXPECT_TRUE(t.copy.program.input.keyboard_hold);
  EXPECT_EQ(t.screen().find_row("after"), -1);
  t.peer.send("\x05");
  t.world.run_for(2'000'000);
  EXPECT_NE(t.screen().find_row("after"), -1);
  // The message is on the screen but not in the raw output, and the ENQ that ended the hold left
  // no trace there either.
  EXPECT_EQ(t.copy.console.raw_output, "");
}

TEST(TerminalMode, FormFeedClearsTheScreen) {
  Terminal t;
  // The form feed also homes the cursor, which is why "three" lands on row 0.
  t.host("one\r\ntwo\x0cthree");
  EXPECT_EQ(t.screen().row(0), "three");
  EXPECT_EQ(t.screen().find_row("QUORLINK terminal"), -1);
}

TEST(TerminalMode, XoffAfter1024ReceivedAndXonOnceNothingWaits) {
  Terminal t;
  std::vector<std::pair<char, std::size_t>> pacing;  // the byte and how much was shown then
  // The hook is handed the bytes the copy sends and could change them; here it leaves them alone
  // and notes how much had been shown at that moment.
  t.modem.a().fault = [&](std::uint8_t& byte, std::size_t) {
    if (byte == xon || byte == xoff) pacing.emplace_back(byte, t.shown().size());
  };
  t.host(std::string(1030, 'x'));
  // The 1024th character is counted before it is shown; the six after it are shown before
  // the ring is empty and the XON goes.
  ASSERT_EQ(pacing.size(), 2u);
  EXPECT_EQ(pacing[0], std::make_pair(xoff, std::size_t{1023}));
  EXPECT_EQ(pacing[1], std::make_pair(xon, std::size_t{1030}));
  // The count runs on from there.
  t.sent();
  // Six characters were counted past the first 1024, so 1017 more make 1023 and stay silent; the
  // "z" is the 1024th and brings the next pair.
  t.host(std::string(1017, 'y'));
  EXPECT_EQ(t.sent(), "");
  t.host("z");
  EXPECT_EQ(t.sent(), std::string("\x13\x11", 2));
}

TEST(TerminalMode, NoPacingSendsNoXoffOrXonOfItsOwn) {
  core::Options options = test::classic_link();
  options.no_pacing = true;
  Terminal t(options);
  // Printer echo and a capture are both switched on, since each sends an XOFF of its own when
  // pacing is in force.
  t.type("\x16p");
  t.type(
      "\x16"
      "d");
  t.type("CAP.TXT\r");
  t.sent();
  t.host(std::string(5000, 'x'));
  t.world.run_for(1'000'000);
  EXPECT_EQ(t.sent(), "");
  // The printer takes whole lines of 80: 5000 characters make 62 lines, 4960 characters, and the
  // last 40 are still held.
  EXPECT_EQ(t.copy.printer.printed.size(), 4960u);
}

TEST(TerminalMode, PrinterEchoFlushesEightyCharactersAfterAnXoff) {
  Terminal t;
  t.type("\x16p");
  EXPECT_NE(t.screen().find_row("PRINTER ON"), -1);
  // A value the test cannot otherwise reach, so a missing XOFF fails the check for 0 below.
  std::size_t printed_at_xoff = 99;
  t.modem.a().fault = [&](std::uint8_t& byte, std::size_t) {
    if (byte == xoff) printed_at_xoff = t.copy.printer.printed.size();
  };
  std::string text;
  for (int i = 0; i < 81; ++i) text += static_cast<char>('0' + i % 10);
  // The 81st character forces out the 80 held before it and then waits itself. The XOFF must go
  // before the printing starts, hence 0 printed at that moment.
  t.host(text);
  EXPECT_EQ(printed_at_xoff, 0u);
  EXPECT_EQ(t.copy.printer.printed, text.substr(0, 80));
  EXPECT_EQ(t.sent(), std::string("\x13\x11", 2));
  // Switched off, the character waiting is printed; Q flushes the whole line.
  t.type("\x16p");
  t.host("ab");
  t.type("\x16p");
  t.host("cd");
  t.type("\x16q");
  // The "0" is the 81st character. "ab" came while the echo was off and is not printed. "cd" is
  // padded with 78 spaces to a full line of 80.
  EXPECT_EQ(t.copy.printer.printed, text.substr(0, 80) + "0cd" + std::string(78, ' '));
}

TEST(TerminalMode, PrinterLineHeldIsPrintedOnEveryWayOut) {
  const std::string line = "A host's line, 24 bytes\n";
  // Fewer than 80 characters, so the line stays in the buffer until the way out prints it.
  ASSERT_EQ(line.size(), 24u);
  struct Case {
    const char* what;
    void (*leave)(OneCopy&);
  };
  const Case cases[] = {
      {"printer echo off, then Q", [](OneCopy& t) { t.type("\x16p\x16q"); }},
      {"a break", [](OneCopy& t) { t.copy.console.press_break(); }},
      {"the program's end", [](OneCopy& t) { t.copy.console.request_termination(); }},
      {"the editor", [](OneCopy& t) { t.type("\x16w\x11"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Terminal t;
    t.type("\x16p");
    t.host(line);
    c.leave(t);
    t.world.run_for(1'000'000);
    // Printed as it came, without padding: the spaces that fill a line to 80 belong to Q with the
    // echo still on.
    EXPECT_EQ(t.copy.printer.printed, line);
  }
}

TEST(TerminalMode, DownloadOf3000CharactersIsWrittenInRecordsAndEndsInCtrlZ) {
  Terminal t;
  t.type(
      "\x16"
      "d");
  EXPECT_NE(t.screen().find_row("Download filename? (or RET):"), -1);
  t.type("cap.txt\r");
  ASSERT_TRUE(t.term().download_open);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + i % 26);
  // 2050 is two records of 1024 and two characters more; those two stay in memory until the file
  // is closed.
  t.host(text.substr(0, 2050));
  // Two whole records are on the disk before the file is closed.
  EXPECT_EQ(t.dir.read("CAP.TXT"), text.substr(0, 2048));
  t.host(text.substr(2050));
  t.type("\x16z");
  EXPECT_NE(t.screen().find_row("Download file closed."), -1);
  // 3000 is two records and 952 characters. The last record is written short, with the 0x1A
  // directly after the text.
  EXPECT_EQ(t.dir.read("CAP.TXT"), text + "\x1a");
  EXPECT_FALSE(t.term().download_open);
  EXPECT_FALSE(t.copy.program.link.link_file_open);
}

TEST(TerminalMode, TheFunctionKeyAndHighCodesAreNotTypedIntoTheDownloadName) {
  Terminal t;
  t.type(
      "\x16"
      "d");
  // F1 as the terminal sends it, and the UTF-8 of an accented letter.
  t.copy.console.type_terminal("ca\x1bOPp\xc3\xa9.txt\r");
  t.world.run_for(100'000);
  EXPECT_TRUE(t.term().download_open);
  EXPECT_TRUE(t.dir.exists("CAP.TXT"));
  EXPECT_EQ(t.screen().find_row("could not be created"), -1);
  EXPECT_NE(t.screen().find_row("Download filename? (or RET): cap.txt"), -1);
}

TEST(TerminalMode, DownloadXonWaitsForAQuietLine) {
  Terminal t;
  t.type(
      "\x16"
      "d");
  t.type("cap.txt\r");
  t.sent();
  t.host(std::string(1024, 'x'));
  // The periodic XOFF and its XON, and the XOFF around the disk write.
  EXPECT_EQ(t.sent(), std::string("\x13\x13\x11", 3));
  // The line must be quiet for 50 ms: nothing may go at 49 ms, and the XON goes when the last
  // millisecond is added.
  t.world.run_for(49'000);
  EXPECT_EQ(t.sent(), "");
  t.world.run_for(1'000);
  EXPECT_EQ(t.sent(), std::string(1, xon));
}

TEST(TerminalMode, DownloadXonWaitsFromTheLastCharacterShown) {
  Terminal t;
  // An octal escape takes at most three digits, so the d can follow Ctrl-V in the same literal.
  t.type("\026d");
  t.type("cap.txt\r");
  t.host(std::string(1024, 'x'));
  t.sent();
  t.world.run_for(30'000);
  // Shown while the XON waits: the quiet line is counted from here.
  t.host("more");
  // This reaches 79 ms after the write but 49 ms after "more". A wait counted from the write would
  // have sent the XON at 50 ms, within this run.
  t.world.run_for(49'000);
  EXPECT_EQ(t.sent(), "");
  t.world.run_for(1'000);
  EXPECT_EQ(t.sent(), std::string(1, xon));
}

TEST(TerminalMode, DownloadNameThatExistsAndRet) {
  Terminal t;
  t.dir.write("OLD.TXT", "keep");
  t.type(
      "\x16"
      "d");
  t.type("old.txt\r");
  EXPECT_NE(t.screen().find_row("    ... File exists at local end, overwrite? (y/n)"), -1);
  t.type("x");  // not an answer: a bell, and the question stays
  EXPECT_EQ(t.screen().bells(), 1);
  t.type("n");
  EXPECT_FALSE(t.term().download_open);
  const int second_prompt = t.screen().find_row("Download filename? (or RET):");
  t.type("*.txt\r");  // wildcards: a bell and the prompt again
  EXPECT_EQ(t.screen().bells(), 2);
  t.type("\r");
  EXPECT_NE(t.screen().find_row("No download file opened."), -1);
  EXPECT_GT(t.screen().find_row("No download file opened."), second_prompt);
  EXPECT_FALSE(t.term().download_open);
  EXPECT_EQ(t.dir.read("OLD.TXT"), "keep");
  // y overwrites.
  t.type(
      "\x16"
      "d");
  // The y is taken as a single key, with no RET after it.
  t.type("old.txt\ry");
  EXPECT_TRUE(t.term().download_open);
  t.host("new");
  t.type("\x16z");
  EXPECT_EQ(t.dir.read("OLD.TXT"), "new\x1a");
}

TEST(TerminalMode, KeyTypedAtACaptureWriteGoesToTheHostAndCtrlZAborts) {
  // One key is ordinary and must reach the host; the other is Ctrl-Z, which must end the capture
  // before the record is written.
  for (const char key : {'k', '\x1a'}) {
    SCOPED_TRACE(+key);
    Terminal t;
    t.type(
        "\x16"
        "d");
    t.type("cap.txt\r");
    t.sent();
    bool typed = false;
    t.modem.a().fault = [&](std::uint8_t& byte, std::size_t) {
      // The XOFF before the disk write (the second of the two): the key comes now.
      if (byte == xoff && t.term().download_fill == terminal::download_record_size && !typed) {
        typed = true;
        // The console's own type() just queues the key; the fixture's would start a run of the
        // world from inside a run.
        t.copy.console.type(std::string(1, key));
      }
    };
    t.host(std::string(1030, 'x'));
    ASSERT_TRUE(typed);
    if (key == 'k') {
      // The key goes out between the XOFF and the XON. The XON owed for the disk write is not here
      // yet, as it needs 50 ms of quiet and the clock has not moved.
      EXPECT_EQ(t.sent(), std::string("\x13\x13k\x11", 4));
      EXPECT_TRUE(t.term().download_open);
      EXPECT_EQ(t.dir.read("CAP.TXT"), std::string(1024, 'x'));
    } else {
      // After the abort an "A" goes to the host, and no XON.
      EXPECT_EQ(t.sent(), std::string("\x13\x13"
                                      "A",
                                      3));
      EXPECT_NE(t.screen().find_row("^Z Aborted."), -1);
      EXPECT_NE(t.screen().find_row("A=>"), -1);
      EXPECT_FALSE(t.term().download_open);
      EXPECT_FALSE(t.term().terminal_mode_active);
      EXPECT_TRUE(t.copy.program.input.last_command_failed);
      // The file was created when it was named, but the record in the buffer is dropped and not
      // written.
      EXPECT_EQ(t.dir.read("CAP.TXT"), "");
    }
  }
}

TEST(TerminalMode, DownloadWriteErrorClosesTheCaptureAndTerminalModeGoesOn) {
  Terminal t;
  t.type(
      "\x16"
      "d");
  t.type("cap.txt\r");
  {
    // The limit holds for the whole process, so the block ends it before the checks. The first
    // record fits in 1500 bytes; the second would reach 2048 and fails.
    test::FileSizeLimit limit(1500);
    t.sent();
    t.host(std::string(2100, 'w'));
  }
  EXPECT_NE(t.screen().find_row("Write error on the destination drive: download closed."), -1);
  EXPECT_FALSE(t.term().download_open);
  EXPECT_TRUE(t.term().terminal_mode_active);
  // A failed write is not an abort: the "A" that Ctrl-Z causes must not go to the host here.
  EXPECT_EQ(t.sent().find('A'), std::string::npos);
  // The file ends at the last whole record, with nothing of the failed one left behind.
  EXPECT_EQ(t.dir.read("CAP.TXT"), std::string(1024, 'w'));
  // Everything still reaches the screen.
  EXPECT_EQ(std::count(t.shown().begin(), t.shown().end(), 'w'), 2100);
}

TEST(TerminalMode, BreakWritesTheCaptureAsFarAsItCame) {
  Terminal t;
  t.type(
      "\x16"
      "d");
  t.type("cap.txt\r");
  t.host("received so far");
  t.copy.console.press_break();
  t.world.run_for(0);
  EXPECT_NE(t.screen().find_row("A=>"), -1);
  // Unlike z and Q, a break adds no 0x1A.
  EXPECT_EQ(t.dir.read("CAP.TXT"), "received so far");
  EXPECT_FALSE(t.copy.console.raw_keys());
  EXPECT_TRUE(t.copy.console.ctrl_c_breaks());
}

TEST(TerminalMode, KeysGoToTheHostWithLocalEcho) {
  Terminal t;
  // Ctrl-C, the cursor key's escape sequence and both bytes of a UTF-8 letter must reach the host
  // unchanged and in order.
  t.copy.console.type_terminal("ab\x03\x1b[A\xc3\xb1");
  t.world.run_for(0);
  EXPECT_EQ(t.sent(), "ab\x03\x1b[A\xc3\xb1");
  EXPECT_EQ(t.shown(), "");
  t.type(
      "\x16"
      "E");
  EXPECT_NE(t.screen().find_row("Local echo is ON"), -1);
  t.copy.console.type_terminal("x\r");
  t.world.run_for(0);
  EXPECT_EQ(t.sent(), "x\r");
  // The echo adds a line feed to RET on the screen, while the host gets the bare "\r".
  EXPECT_EQ(t.shown(), "x\r\n");
  // Lower case e switches it back.
  t.type(
      "\x16"
      "e");
  EXPECT_NE(t.screen().find_row("Local echo is OFF"), -1);
  EXPECT_FALSE(t.term().local_echo);
}

TEST(TerminalMode, FunctionCommandKeys) {
  struct Case {
    std::string keys;
    bool typed_as_terminal_bytes;
    // Whether the keys open the command prompt. If they do, nothing goes to the host; if not, they
    // go to it as they are.
    bool starts;
  };
  const Case cases[] = {
      {"\x1bOP", true, true},  // F1 as the terminal sends it
      {"\x16", true, true},    // Ctrl-V
      {"\xf1", true, false},   // the byte 0xF1 typed: for the host
      {"\xb1", true, false},   // inside the UTF-8 of "ñ" and "±"
      {std::string(1, '\0'), true, false},
  };
  for (const auto& c : cases) {
    Terminal t;
    t.sent();
    t.copy.console.type_terminal(c.keys);
    t.world.run_for(100'000);
    EXPECT_EQ(t.screen().find_row("Command letter?") != -1, c.starts)
        << testing::PrintToString(c.keys);
    EXPECT_EQ(t.sent(), c.starts ? "" : c.keys) << testing::PrintToString(c.keys);
  }
}

TEST(TerminalMode, CommandFileTypesTheOldFunctionKeyCodes) {
  for (const char* code : {"\xf1", "\xb1", "\x16"}) {
    OneCopy t;
    // The e after the code switches local echo on, which shows that the code was taken as the
    // function key. From the keyboard the first two bytes would go to the host.
    t.dir.write("RUN.CMD", std::string("t\r") + code + "e");
    t.start();
    t.type("f run.cmd\r");
    t.world.run_for(2'000'000);
    EXPECT_TRUE(t.copy.program.terminal.local_echo) << testing::PrintToString(code);
    EXPECT_EQ(t.peer.receive_all(), "\r") << testing::PrintToString(code);  // the completion
  }
}

TEST(TerminalMode, BadCommandsAndDownloadTwice) {
  Terminal t;
  t.type(
      "\x16"
      "d");
  t.type("cap.txt\r");
  t.type(
      "\x16"
      "d");
  const int row = t.screen().find_row("                ^ Bad command.");
  ASSERT_NE(row, -1);
  EXPECT_EQ(t.screen().row(row - 1), "Command letter? d");
  t.type("\x16z\x16z");
  EXPECT_NE(t.screen().find_row("Download file closed."), -1);
  // The row just above the cursor holds the newest message, so the refusal of the second d cannot
  // be mistaken for that of the second z.
  EXPECT_NE(t.screen().row(t.screen().cursor_row() - 1).find("^ Bad command."), std::string::npos);
  for (const char* key : {"h", "\x1b", "K"}) {
    // A fresh copy for each key, so the message found cannot be left over from the key before.
    Terminal u;
    u.type(std::string("\x16") + key);
    EXPECT_NE(u.screen().find_row("                ^ Bad command."), -1) << key;
  }
}

TEST(TerminalMode, XmodemLettersSetTheFramingUnlessDownloading) {
  {
    Terminal t;
    // A reference into the live record: it shows what the command changed without being fetched
    // again.
    auto& rec = t.copy.program.settings.record;
    rec.data_bits = 7;
    rec.parity = 'E';
    rec.stop_bits = 2;
    t.type("\x16g");
    EXPECT_EQ(rec.data_bits, 8);
    EXPECT_EQ(rec.parity, 'N');
    EXPECT_EQ(rec.stop_bits, 1);
    EXPECT_NE(t.screen().find_row("Automatically setting port to 8 bits, 1 stop, no parity"), -1);
    // Changing the record is not enough; the new framing must also have been applied to the line.
    EXPECT_EQ(t.modem.a().configurations.back().data_bits, 8u);
  }
  {
    Terminal t;
    auto& rec = t.copy.program.settings.record;
    rec.data_bits = 7;
    t.type(
        "\x16"
        "d");
    t.type("cap.txt\r");
    // Refused with a message of its own while the capture is open, and before the framing is
    // touched: data_bits stays 7.
    t.type("\x16s");
    EXPECT_EQ(rec.data_bits, 7);
    EXPECT_NE(t.screen().find_row("Close the download file before XMODEM transfers!"), -1);
    EXPECT_EQ(t.screen().find_row("Bad command"), -1);
  }
}

TEST(TerminalMode, QuitReturnsToThePromptAndClosesTheDownload) {
  Terminal t;
  t.type(
      "\x16"
      "d");
  t.type("cap.txt\r");
  t.host("text");
  t.type("\x16q");
  EXPECT_EQ(t.screen().row(0), "Returning to command mode.");
  EXPECT_NE(t.screen().find_row("A=>"), -1);
  // Q closes the file as z does, with the 0x1A at the end.
  EXPECT_EQ(t.dir.read("CAP.TXT"), "text\x1a");
  EXPECT_FALSE(t.term().terminal_mode_active);
  EXPECT_FALSE(t.copy.console.raw_keys());
}

TEST(TerminalMode, MoveDirectoryTakesExactlyTheNameTyped) {
  Terminal t;
  std::filesystem::create_directories(t.dir.file("LONGNAME"));
  std::filesystem::create_directories(t.dir.file("AB"));
  t.type("\x16m");
  t.type("\\longname\r");
  EXPECT_EQ(t.copy.drives.current_directory(1), "LONGNAME");
  // A shorter name after a longer one: anything left over from the first would show up behind
  // "AB".
  t.type("\x16m");
  t.type("\\ab\r");
  EXPECT_EQ(t.copy.drives.current_directory(1), "AB");
}

TEST(TerminalMode, LocalListingShowsItsTotals) {
  Terminal t;
  t.dir.write("ONE.TXT", "12345");
  // Fixed figures for free and total space, so the expected row does not depend on the disk the
  // tests run on.
  t.copy.drives.pin_space(1, 1000, 2000);
  t.type("\x16l");
  t.type("*.txt\r");
  const int totals = t.screen().find_row(" bytes in");
  ASSERT_NE(totals, -1);
  EXPECT_EQ(t.screen().row(totals),
            "       5 bytes in       1 Files     1000 bytes free     2000 bytes total.");
  EXPECT_NE(t.screen().find_row("ONE"), -1);
}

TEST(TerminalMode, OwedXonGoesWhileATextWaitsForAString) {
  OneCopy t;
  t.dir.write("RUN.CMD", "t\r|[001OK]|'found'");
  t.start();
  t.type("f run.cmd\r");
  t.world.run_for(1'000'000);
  // Empties the line of what entering the mode sent, so the XON expected below stands alone.
  t.peer.receive_all();
  // Terminal mode owes the host an XON (its XOFF went out) while the text waits.
  t.copy.program.serial.xon_owed = true;
  t.peer.send("x");  // not the text: the wait goes on, and finds the line empty after it
  t.world.run_for(500'000);
  // Exactly one XON: the debt is paid once, though the wait goes on for some time.
  EXPECT_EQ(t.peer.receive_all(), std::string(1, xon));
  t.peer.send("OK\r\n");
  t.world.run_for(1'000'000);
  EXPECT_NE(t.screen().find_row("found"), -1);
  EXPECT_FALSE(t.copy.program.input.last_command_failed);
}

}  // namespace
