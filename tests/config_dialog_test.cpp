// The configuration dialog as the operator sees it, and what it leaves in QUORLINK.DAT.
#include <gtest/gtest.h>

#include "config/dialog.h"
#include "tests/support.h"

namespace {

using platform::sim::seconds;
using test::OneCopy;

TEST(Configuration, DisplayOfTheDefaults) {
  OneCopy t;
  t.start();
  config::show_configuration(t.copy.program);
  EXPECT_EQ(t.screen().row(0), "QUORLINK CONFIGURATION:");
  EXPECT_EQ(t.screen().row(2), "Current configuration:");
  EXPECT_EQ(t.screen().row(3),
            "BAUD RATE: 9600/9600         DATA BITS: 8 PER CHARACTER   STOP BITS: 1");
  EXPECT_EQ(t.screen().row(4),
            "PARITY   : NONE              TIMEOUT  : 10 SECONDS        AUTODIAL : HAYES");
}

TEST(Configuration, DisplayOfOtherValues) {
  struct Case {
    std::uint8_t baud, data, stop, parity, timeout, autodial;
    const char* line1;
    const char* line2;
  };
  const Case cases[] = {
      {6, 7, 3, 'O', 5, 1,
       "BAUD RATE: 1200/75           DATA BITS: 7 PER CHARACTER   STOP BITS: 1.5",
       "PARITY   : ODD               TIMEOUT  : 5  SECONDS        AUTODIAL : DACOM (C)"},
      {7, 8, 2, 'E', 59, 2,
       "BAUD RATE: 75/1200           DATA BITS: 8 PER CHARACTER   STOP BITS: 2",
       "PARITY   : EVEN              TIMEOUT  : 59 SECONDS        AUTODIAL : DACOM (T)"},
      {9, 8, 1, 'N', 10, 4, "BAUD RATE: DATA BITS: 8 PER CHARACTER   STOP BITS: 1",
       "PARITY   : NONE              TIMEOUT  : 10 SECONDS        AUTODIAL : USER"},
  };
  for (const auto& c : cases) {
    OneCopy t;
    t.start();
    auto& r = t.copy.program.settings.record;
    r.baud_index = c.baud;
    r.data_bits = c.data;
    r.stop_bits = c.stop;
    r.parity = c.parity;
    r.timeout_seconds = c.timeout;
    r.autodial_mode = c.autodial;
    config::show_configuration(t.copy.program);
    EXPECT_EQ(t.screen().row(3), c.line1);
    EXPECT_EQ(t.screen().row(4), c.line2);
  }
}

TEST(Configuration, AnsweredByTheOperatorSavesAndReprograms) {
  OneCopy t;
  t.start();
  t.type("c\r");
  EXPECT_NE(t.screen().find_row("Select a BAUD rate by pressing a number  0 - 7  or ESC =>"), -1);
  int bells = t.screen().bells();
  t.type("\n9");  // line feed skipped; 9 refused with the bell and the menu again
  EXPECT_EQ(t.screen().bells(), bells + 1);
  t.type("2");
  t.type("x7");  // x refused
  t.type("1");
  t.type("o");
  t.type("1\r");   // time-out 1 refused
  t.type("60\r");  // 60 refused
  t.type("0\r");   // 0 refused
  t.type("20\r");
  t.type("5");  // not an autodial mode
  t.type("2");
  EXPECT_EQ(t.screen().bells(), bells + 6);
  EXPECT_NE(t.screen().find_row("THIS SETUP IS SAVED AS \"QUORLINK.DAT\" IN THE CURRENT DIRECTORY"),
            -1);
  EXPECT_NE(t.screen().find_row("PARITY   : ODD               TIMEOUT  : 20 SECONDS        "
                                "AUTODIAL : DACOM (T)"),
            -1);
  std::string file = t.dir.read("QUORLINK.DAT");
  EXPECT_EQ(file.substr(0, 6), std::string("\x02\x07\x01O\x02\x14", 6));
  const auto& line = t.modem.a().configurations.back();
  EXPECT_EQ(line.rx_bps, 1200u);
  EXPECT_EQ(line.data_bits, 7u);
  EXPECT_EQ(line.parity, platform::Parity::odd);
}

TEST(Configuration, EscapeAtEveryQuestionKeepsEverySetting) {
  OneCopy t;
  t.dir.write("QUORLINK.DAT", std::string("\x03\x07\x02"
                                          "E\x01\x21",
                                          6));
  t.start();
  t.type("c\r\x1b\x1b\x1b\x1b\x1b\x1b");
  EXPECT_NE(t.screen().find_row("THIS SETUP IS SAVED AS"), -1);
  const auto& r = t.copy.program.settings.record;
  EXPECT_EQ(r.baud_index, 3);
  EXPECT_EQ(r.data_bits, 7);
  EXPECT_EQ(r.stop_bits, 2);
  EXPECT_EQ(r.parity, 'E');
  EXPECT_EQ(r.autodial_mode, 1);
  EXPECT_EQ(r.timeout_seconds, 33);
  // Rewritten whole.
  EXPECT_EQ(t.dir.read("QUORLINK.DAT").size(), 1030u);
}

TEST(Configuration, CommandFileAnswersTheWholeDialogAndGoesOn) {
  OneCopy t;
  t.dir.write("SETUP.CMD",
              "c\r5"
              "8"
              "1"
              "N"
              "10\r"
              "3"
              "v\r");
  t.start();
  t.copy.program.settings.record.timeout_seconds = 40;  // changed in memory only
  t.type("f setup.cmd\r");
  t.world.run_for(seconds(10));
  EXPECT_EQ(t.dir.read("QUORLINK.DAT").substr(0, 518), test::default_settings_bytes());
  EXPECT_NE(t.screen().find_row("Overwrite verification ON"), -1);
  EXPECT_NE(t.screen().find_row("Command file completed."), -1);
}

TEST(Configuration, LineDataWhileAQuestionWaitsIsLeftAlone) {
  OneCopy t;
  t.start();
  t.type("c\r");
  // A question reads keys only: characters arriving meanwhile must neither wake it again and
  // again (a loop that never lets the clock move would hang this test) nor be answers.
  t.peer.send("7Y8N");
  t.world.run_for(seconds(30));
  EXPECT_EQ(t.copy.program.settings.record.baud_index, 5);
  t.type("\x1b\x1b\x1b\x1b\x1b\x1b");
  EXPECT_NE(t.screen().find_row("THIS SETUP IS SAVED AS"), -1);
}

TEST(Configuration, FailedSaveIsReportedAsSuch) {
  OneCopy t;
  t.start();
  // A directory where the file should be: the save cannot be written.
  std::filesystem::remove(t.dir.file("QUORLINK.DAT"));
  std::filesystem::create_directory(t.dir.file("QUORLINK.DAT"));
  t.type("c\r\x1b\x1b\x1b\x1b\x1b\x1b");
  EXPECT_EQ(t.screen().find_row("THIS SETUP IS SAVED AS"), -1);
  EXPECT_NE(t.screen().find_row("THIS SETUP COULD NOT BE SAVED"), -1);
  EXPECT_TRUE(t.copy.running());
}

// Each question as it is asked, byte for byte: a carriage return before every message, and the
// data bits question on a line of its own.
const std::string ask_speed =
    "\r\n\rBAUD rates available:\n\r"
    "0 = 300/300        1 = 600/600       2 = 1200/1200     3 = 2400/2400\n\r"
    "4 = 4800/4800      5 = 9600/9600     6 = 1200/75       7 = 75/1200\n\n\r"
    "Select a BAUD rate by pressing a number  0 - 7  or ESC =>";
const std::string ask_data_bits = "\n\r\rSelect DATABITS per character by pressing 7, 8  or ESC =>";
const std::string ask_stop_bits = "\r\n\rSelect STOPBITS by pressing 1, 2, 3 (3 = 1.5)   or ESC =>";
const std::string ask_parity = "\r\n\rSelect PARITY, press E (EVEN) O (ODD) N (NONE)  or ESC =>";
const std::string ask_timeout = "\r\n\rEnter TIMEOUT period in seconds (2-59) ........ or ESC =>";
const std::string ask_autodial =
    "\r\n\n\rAUTODIAL modes available:\n\r"
    "1 = DACOM 2123GT (Computer mode)       2 = DACOM 2123GT (Terminal mode)\n\r"
    "3 = HAYES                              4 = USER DEFINED\n\r\n\r"
    "Select AUTODIAL mode by pressing a number 1 - 4 or ESC =>";
// After the last question: a new line, then the configuration shown again from a clear screen.
const std::string shown_again = "\n\r\r\x1bz\rQUORLINK CONFIGURATION:";

TEST(Configuration, EachQuestionsAnswerWrongKeyAndEscapeOnTheScreen) {
  struct Case {
    int question;  // 0 = speed ... 5 = autodial; the ones before are left with ESC
    const char* keys;
    std::string shown;  // every byte written to the screen for the keys
  };
  const Case cases[] = {
      {0, "\n", ""},  // a line feed is passed over
      {0, "9", "9\n\r\x07" + ask_speed},
      {0, "\x1b", ask_data_bits},
      {0, "3", "3" + ask_data_bits},
      {1, "x", "x\x07\n\r" + ask_data_bits},
      {1, "\x1b", ask_stop_bits},
      {1, "7", "7" + ask_stop_bits},
      {2, "4", "4\x07" + ask_stop_bits},
      {2, "\x1b", ask_parity},
      {2, "2", "2" + ask_parity},
      {3, "x", "x\x07" + ask_parity},
      {3, "\x1b", ask_timeout},
      {3, "e", "e" + ask_timeout},
      {4, "1\r", "1\x07" + ask_timeout},
      {4, "\x1b", ask_autodial},
      {4, "20\r", "20" + ask_autodial},
      {5, "5", "\x07" + ask_autodial},  // the autodial answer is never shown
      {5, "\x1b", shown_again},
      {5, "2", shown_again},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.question) + " " + c.keys);
    OneCopy t;
    t.start();
    t.type("c\r" + std::string(c.question, '\x1b'));
    const std::size_t before = t.copy.console.output.size();
    t.type(c.keys);
    std::string shown = t.copy.console.output.substr(before);
    // After the last question the display and the save message follow: only their start counts.
    if (c.shown == shown_again) shown = shown.substr(0, shown_again.size());
    EXPECT_EQ(shown, c.shown);
  }
}

}  // namespace
