// Command files: keys typed for the operator, waits on the virtual clock, the text wait on
// the line, retries, line settings, the quit question and the limits of the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support.h"

namespace {

using platform::sim::seconds;
using test::OneCopy;

// A copy at its prompt that has been told to run the command file NAME.CMD holding text.
struct Scripted : OneCopy {
  explicit Scripted(const std::string& text) {
    dir.write("RUN.CMD", text);
    start();
    type("f run.cmd\r");
  }
  std::string out() const { return copy.console.output; }
  int row_of(const std::string& s) { return screen().find_row(s); }
};

// Collects the keys the input source gives, called directly (the copy does not run).
std::string keys_of(OneCopy& t, const std::string& text, std::size_t max_calls = 20000) {
  t.dir.write("KEYS.CMD", text);
  auto& p = t.copy.program;
  p.input.start_command_file("KEYS.CMD");
  std::string keys;
  for (std::size_t i = 0; i < max_calls && p.input.command_file_active; ++i) {
    int k = p.input.next_input_key();
    if (k != platform::no_key) {
      keys.push_back(static_cast<char>(k));
    } else {
      p.idle();  // moves the virtual clock to the next deadline
    }
  }
  return keys;
}

TEST(CommandFile, TypesForTheOperatorAndEndsWithCompletion) {
  Scripted t("v\r");
  t.world.run_for(seconds(2));
  EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
  EXPECT_NE(t.row_of("Command file completed."), -1);
  EXPECT_FALSE(t.copy.program.input.command_file_active);
}

TEST(CommandFile, KeysAndNumberArguments) {
  using namespace std::string_literals;
  OneCopy t;
  t.start();
  const std::pair<std::string, std::string> cases[] = {
      {"|c027"s, "\x1b\r"s},          // three digits: ESC, then the end's return
      {"|c65x"s, "Ax\r"s},            // two digits
      {"|c7y"s, "\x07y\r"s},          // one digit
      {"|c000a"s, "a\r"s},            // 0 types nothing
      {"|c321"s, "\x41\r"s},          // modulo 256: 321 - 256 = 65
      {"a\0b"s, "ab\r"s},             // a 0 byte is no key
      {"a|;comment\rb"s, "a\rb\r"s},  // the return ending a comment is a key
      {"a|.b"s, "a\r"s},              // the . command ends the text
      {"a|zb"s, "ab\r"s},             // unknown commands are ignored
      {"a\x1a"s + "b", "a\r"s},       // ^Z ends the text
      {"|b|k"s, ""s},                 // bell; keyboard hold: the text waits
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(keys_of(t, text, 200), want) << text;
}

// A file written with line feeds alone runs line by line; one with any carriage return is
// read exactly as it stands.
TEST(CommandFile, LineFeedsEndLinesOnlyInAFileWithoutCarriageReturns) {
  OneCopy t;
  t.start();
  const std::pair<std::string, std::string> cases[] = {
      {"|;first\nv\nn\n", "\rv\rn\r\r"},
      {"|;first\r\nv\r\n", "\r\nv\r\n\r"},
      {"a\nb\r", "a\nb\r\r"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(keys_of(t, text, 200), want) << text;
}

TEST(CommandFile, LineFeedFileRunsTheLineAfterItsFirstComment) {
  Scripted t("|; written with line feeds\nn\n");
  t.world.run_for(seconds(2));
  EXPECT_NE(t.row_of("Overwrite verification OFF"), -1) << t.screen().text();
  EXPECT_FALSE(t.copy.program.mode.verify_overwrite);
}

TEST(CommandFile, TextShownAndTextSent) {
  Scripted t("|'hello there'|\"ATZ\"");
  t.world.run_for(seconds(5));
  EXPECT_NE(t.row_of("hello there"), -1);
  EXPECT_NE(t.row_of("ATZ"), -1);
  EXPECT_EQ(t.peer.receive_all(), "ATZ");
}

TEST(CommandFile, SecondsWaitOfZeroLastsFiveSeconds) {
  Scripted t("|w0v\r");
  t.world.run_for(seconds(4));
  EXPECT_EQ(t.row_of("Overwrite verification ON"), -1);
  t.world.run_for(seconds(2));
  EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
}

TEST(CommandFile, KeysTypedDuringSecondsWaitReachThePrompt) {
  Scripted t("|w30v\r");
  t.world.run_for(seconds(1));
  t.type("n\r");
  EXPECT_NE(t.row_of("Overwrite verification OFF"), -1);
  EXPECT_EQ(t.row_of("Quit?"), -1);
}

// Each wait keeps its own deadline: a request of the other copy served in the middle of a
// seconds wait, and timing out itself after 10 s, leaves the wait its 30 s.
TEST(CommandFile, SecondsWaitOutlivesAServedRequestsTimeOut) {
  Scripted t("|w30v\r");
  t.world.run_for(seconds(5));
  t.peer.send("E");
  t.world.run_for(seconds(12));
  EXPECT_NE(t.out().find("* TIME-OUT *"), std::string::npos);
  EXPECT_EQ(t.row_of("Overwrite verification ON"), -1);
  t.world.run_for(seconds(12));
  EXPECT_EQ(t.row_of("Overwrite verification ON"), -1);
  t.world.run_for(seconds(2));
  EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
}

TEST(CommandFile, TimeOfDayWait) {
  OneCopy t;
  t.world.set_local_time({2026, 12, 22, 9, 29, 0});
  t.dir.write("RUN.CMD", "|@09:30v\r");
  t.start();
  t.type("f run.cmd\r");
  t.world.run_for(seconds(50));
  EXPECT_NE(t.copy.console.output.find("\n\rCommand file will continue at 09:30"),
            std::string::npos);
  EXPECT_EQ(t.screen().find_row("Overwrite verification ON"), -1);
  t.world.run_for(seconds(12));
  EXPECT_NE(t.screen().find_row("Overwrite verification ON"), -1);
}

TEST(CommandFile, StringWaitFindsTextFromTheLine) {
  Scripted t("|[05 login:]v\r");
  t.world.run_for(seconds(30));
  EXPECT_NE(
      t.out().find("\n\rWaiting for string ... \n\rlogin:\r\n" + std::string(71, ' ') + "\n\r"),
      std::string::npos);
  EXPECT_EQ(t.row_of("Overwrite verification ON"), -1);
  t.peer.send("welcome\r\nlogin: ");
  t.world.run_for(seconds(2));
  EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
  EXPECT_FALSE(t.copy.program.input.last_command_failed);
}

// A character that breaks a partial match may start the text again, or go on a shorter match.
TEST(CommandFile, StringWaitFindsTextThatBeginsInsideAPartialMatch) {
  const std::pair<const char*, const char*> cases[] = {
      {"|[05 login:]v\r", "llogin: "},
      {"|[05 login:]v\r", "logilogin: "},
      {"|[05 aab]v\r", "aaab"},
      {"|[05 abac]v\r", "ababac"},
  };
  for (const auto& [file, text] : cases) {
    SCOPED_TRACE(text);
    Scripted t(file);
    t.world.run_for(seconds(1));
    t.peer.send(text);
    t.world.run_for(seconds(2));
    EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
    EXPECT_FALSE(t.copy.program.input.last_command_failed);
  }
}

TEST(CommandFile, StringWaitTimesOutAfterItsMinutes) {
  Scripted t("|[05 login:]v\r");
  int bells = t.screen().bells();
  t.world.run_for(seconds(4 * 60 + 50));
  EXPECT_EQ(t.row_of("Overwrite verification ON"), -1);
  t.world.run_for(seconds(20));
  EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
  EXPECT_EQ(t.screen().bells(), bells + 1);
  EXPECT_TRUE(t.copy.program.input.last_command_failed);
}

TEST(CommandFile, RetryRepeatsAFailedWaitAtMostThreeMoreTimes) {
  Scripted t("|!|[01 ok]|?v\r");
  t.world.run_for(seconds(10 * 60));
  const std::string out = t.out();
  std::size_t waits = 0;
  for (std::size_t at = 0; (at = out.find("Waiting for string", at)) != std::string::npos; ++at) {
    ++waits;
  }
  EXPECT_EQ(waits, 4u);
  EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
}

TEST(CommandFile, EscapeStopsAStringWait) {
  Scripted t("|[05 login:]v\r");
  t.world.run_for(seconds(10));
  t.type("\x1b");
  t.world.run_for(seconds(10 * 60));
  EXPECT_EQ(t.row_of("Overwrite verification ON"), -1);
  EXPECT_FALSE(t.copy.program.input.command_file_active);
  // K takes the stopped file up again after the wait.
  t.type("k\r");
  t.world.run_for(seconds(2));
  EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
}

TEST(CommandFile, LineSettingsReprogramThePort) {
  const std::tuple<const char*, std::uint8_t, platform::Parity> cases[] = {
      {"|PE", 'E', platform::Parity::even},
      {"|Pe", 'E', platform::Parity::even},
      {"|Po", 'O', platform::Parity::odd},
  };
  for (const auto& [text, parity, line_parity] : cases) {
    Scripted t(text);
    t.world.run_for(seconds(2));
    EXPECT_EQ(t.copy.program.settings.record.parity, parity) << text;
    EXPECT_EQ(t.modem.a().configurations.back().parity, line_parity) << text;
  }
  // Up to the ends of what the configuration dialog offers.
  struct Case {
    const char* text;
    std::uint8_t baud, data, stop, timeout, autodial;
    unsigned rx_bps, tx_bps;
  };
  const Case settings[] = {
      {"|B6|D7|S2|T30|A1", 6, 7, 2, 30, 1, 1200, 75},
      {"|B0|D8|S3|T02|A4", 0, 8, 3, 2, 4, 300, 300},
      {"|B7|T59", 7, 8, 1, 59, 3, 75, 1200},
  };
  for (const auto& c : settings) {
    SCOPED_TRACE(c.text);
    Scripted t(c.text);
    t.world.run_for(seconds(2));
    const auto& r = t.copy.program.settings.record;
    EXPECT_EQ(r.baud_index, c.baud);
    EXPECT_EQ(r.data_bits, c.data);
    EXPECT_EQ(r.stop_bits, c.stop);
    EXPECT_EQ(r.timeout_seconds, c.timeout);
    EXPECT_EQ(r.autodial_mode, c.autodial);
    const auto& s = t.modem.a().configurations.back();
    EXPECT_EQ(s.rx_bps, c.rx_bps);
    EXPECT_EQ(s.tx_bps, c.tx_bps);
    EXPECT_EQ(s.data_bits, c.data);
    // None of them saved the settings.
    EXPECT_EQ(t.dir.read("QUORLINK.DAT")[0], 5);
  }
}

// A value the configuration dialog could not set is ignored like any bad command text: its
// characters are passed over, the record and the port stay as they were, the text goes on.
TEST(CommandFile, LineSettingsOutsideTheDialogsChoicesAreIgnored) {
  const char* texts[] = {"|PX",   "|P5",   "|P\x1a", "|T0",   "|T1", "|T60",
                         "|T120", "|T255", "|B8",    "|B200", "|D6", "|D9",
                         "|D78",  "|S0",   "|S4",    "|A0",   "|A5", "|A104"};
  const config::SettingsRecord defaults;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    OneCopy t;
    t.dir.write("RUN.CMD", std::string(text) + "v\r");
    t.start();
    const std::size_t programmed = t.modem.a().configurations.size();
    t.type("f run.cmd\r");
    t.world.run_for(seconds(3));
    EXPECT_EQ(config::settings_image(t.copy.program.settings.record),
              config::settings_image(defaults));
    EXPECT_EQ(t.modem.a().configurations.size(), programmed);
    EXPECT_NE(t.screen().find_row("Overwrite verification ON"), -1) << t.screen().text();
  }
}

TEST(CommandFile, OfflineAndOnlineCommands) {
  Scripted t("|0|\"ab\"|1");
  t.world.run_for(seconds(3));
  EXPECT_EQ(t.modem.a().dtr_changes.back(), true);
  EXPECT_NE(std::find(t.modem.a().dtr_changes.begin(), t.modem.a().dtr_changes.end(), false),
            t.modem.a().dtr_changes.end());
  EXPECT_EQ(t.peer.receive_all(), "");  // sent while offline: looped back, not on the line
}

// Offline the port leaves what arrives with the line; a wait must not wake for it.
TEST(CommandFile, WaitsRunTheirTimeOfflineWithDataOnTheLine) {
  Scripted t("|0|w02v\r");
  t.peer.send("noise");
  t.world.run_for(seconds(1));
  EXPECT_EQ(t.row_of("Overwrite verification ON"), -1);
  t.world.run_for(seconds(2));
  EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
  EXPECT_EQ(t.copy.program.serial.ring_count(), 0u);
}

TEST(CommandFile, KeyTypedWhileRunningAsksQuit) {
  Scripted t(std::string(200, '\0') + "v\r");
  t.world.run_for(seconds(1));
  t.type("z");
  t.world.run_for(seconds(1));
  EXPECT_NE(t.row_of("Quit? (y/n)"), -1);
  t.type("x");  // neither: asked again
  t.world.run_for(seconds(1));
  EXPECT_NE(t.row_of("Quit? (y/n)x"), -1);
  t.type("n");
  t.world.run_for(seconds(15));
  EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
  EXPECT_TRUE(t.copy.running());

  Scripted u(std::string(200, '\0'));
  u.world.run_for(seconds(1));
  u.type("q");
  u.world.run_for(seconds(1));
  u.type("Y");
  EXPECT_FALSE(u.copy.running());
}

TEST(CommandFile, PauseWaitsForTheOperator) {
  Scripted t("|pv\r");
  t.world.run_for(seconds(60));
  EXPECT_NE(t.row_of("Press a key when ready to continue ..."), -1);
  EXPECT_EQ(t.row_of("Overwrite verification ON"), -1);
  t.type(" ");
  t.world.run_for(seconds(2));
  EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
}

// Without a keyboard (standard input at its end) the pause goes on by itself, whether the
// input had ended before the pause or ends while it waits.
TEST(CommandFile, PauseGoesOnWhenTheKeyboardHasEnded) {
  for (bool ended_first : {true, false}) {
    SCOPED_TRACE(ended_first);
    Scripted t("|pv\r");
    if (ended_first) t.copy.console.end_input();
    t.world.run_for(seconds(60));
    if (!ended_first) {
      EXPECT_EQ(t.row_of("No keyboard"), -1);
      t.copy.console.end_input();
      t.world.run_for(seconds(2));
    }
    const int pause = t.row_of("Press a key when ready to continue ...");
    ASSERT_NE(pause, -1);
    EXPECT_EQ(t.screen().row(pause + 1), "No keyboard: going on.");
    // What the text typed next starts on a line of its own.
    EXPECT_EQ(t.screen().row(pause + 2).rfind("v", 0), 0u) << t.screen().text();
    EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
    EXPECT_TRUE(t.copy.running());
  }
}

// A key typed just before the keyboard's end asks the quit question, which then takes "n".
TEST(CommandFile, QuitQuestionTakesNoWhenTheKeyboardHasEnded) {
  Scripted t(std::string(200, '\0') + "v\r");
  t.world.run_for(seconds(1));
  t.type("z");
  t.copy.console.end_input();
  t.world.run_for(seconds(15));
  const int question = t.row_of("Quit? (y/n)");
  ASSERT_NE(question, -1);
  EXPECT_EQ(t.screen().row(question), "Quit? (y/n)");
  EXPECT_EQ(t.screen().row(question + 1), "No keyboard: n");
  EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
  EXPECT_TRUE(t.copy.running());
}

TEST(CommandFile, EscapeInCommentThenNewFileStartsAtItsFirstCharacter) {
  OneCopy t;
  t.dir.write("ONE.CMD", "|;" + std::string(500, 'c') + "\r");
  t.dir.write("TWO.CMD", "v\r");
  t.start();
  t.type("f one.cmd\r");
  t.world.run_for(seconds(3));
  ASSERT_TRUE(t.copy.program.input.in_comment);
  t.type("\x1b");
  t.type("f two.cmd\r");
  t.world.run_for(seconds(2));
  EXPECT_NE(t.screen().find_row("Overwrite verification ON"), -1);
}

TEST(CommandFile, OnlyTheFirst8192BytesRunAndALongerFileSaysSo) {
  const std::string said = "\n\rCommand file longer than 8192 bytes: the rest is not run.\n\r";
  // What follows the first 8192 bytes would turn verification off.
  for (std::size_t rest : {0u, 1u, 1808u}) {
    SCOPED_TRACE(rest);
    std::string text(8190, '\0');
    text += "v\r";
    for (std::size_t i = 0; i < rest; ++i) text += i % 2 == 0 ? "n" : "\r";
    Scripted t(text);
    t.world.run_for(seconds(9000 / 18));
    EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
    EXPECT_EQ(t.row_of("Overwrite verification OFF"), -1);
    EXPECT_NE(t.row_of("Command file completed."), -1);
    EXPECT_TRUE(t.copy.program.mode.verify_overwrite);
    // Once, when the file is started, before anything of it runs.
    const std::string out = t.out();
    const std::size_t at = out.find(said);
    if (rest == 0) {
      EXPECT_EQ(at, std::string::npos);
      continue;
    }
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.find(said, at + 1), std::string::npos);
    EXPECT_LT(at, out.find("Overwrite verification ON"));
    EXPECT_NE(t.row_of("Command file longer than 8192 bytes: the rest is not run."), -1);
  }
}

TEST(CommandFile, MissingOrWildcardNameIsNotFoundAndRunningTextGoesOn) {
  Scripted t("f nosuch.cmd\rf *.cmd\rv\r");
  t.world.run_for(seconds(5));
  const std::string out = t.out();
  std::size_t first = out.find("\n\rFile not found                  \r\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("\n\rFile not found                  \r\n", first + 1), std::string::npos);
  EXPECT_NE(t.row_of("Overwrite verification ON"), -1);
}

TEST(CommandFile, UnterminatedArgumentsStopAtTheEndOfTheText) {
  const std::string cases[] = {"|[", "|[05 never closed", "|'open", "|\"open", "|w", "|"};
  for (const auto& text : cases) {
    OneCopy t;
    t.start();
    keys_of(t, text, 100000);
    EXPECT_FALSE(t.copy.program.input.command_file_active) << text;
  }
}

TEST(CommandFile, BinaryFilesRunWithoutHarmAndEscapeEndsAnyWait) {
  std::string junk;
  for (int i = 0; i < 3000; ++i) junk.push_back(static_cast<char>((i * 37 + 11) % 256));
  for (const std::string& text : {junk, std::string("|@99:99v\r"), std::string("|pv\r")}) {
    Scripted t(text);
    t.world.run_for(seconds(60 * 60));
    t.type("\x1b");
    t.world.run_for(seconds(5));
    auto& p = t.copy.program;
    EXPECT_TRUE(!t.copy.running() || !p.input.command_file_active) << text.substr(0, 10);
  }
}

}  // namespace
