// The serial port driver: the receive ring, the offline loop-back, the split speeds, the
// line settings the port is programmed with, and output to a peer that stopped reading.
#include <gtest/gtest.h>

#include <cstdint>

#include "config/dialog.h"
#include "tests/support.h"

namespace {

using test::occurrences;

using platform::sim::seconds;
using test::OneCopy;

TEST(ReceiveRing, HandsOutUnpolledCharactersInOrderWithoutLoss) {
  OneCopy t;
  t.start();
  std::string burst;
  for (int i = 0; i < 5000; ++i) burst.push_back(static_cast<char>(i * 7 % 256));
  t.peer.send(burst);
  // The program is not running: everything stays with the line until polled. 1023 fit in
  // the ring at once; the rest waits on the line and follows in order.
  auto& port = t.copy.program.serial;
  std::string got;
  int ch;
  while ((ch = port.poll_char()) != serial::no_char) {
    got.push_back(static_cast<char>(ch));
    EXPECT_LE(port.ring_count(), 1023u);
  }
  EXPECT_EQ(got, burst);
}

TEST(ReceiveRing, ZeroByteIsACharacterAndEmptyRingReportsNone) {
  OneCopy t;
  t.start();
  auto& port = t.copy.program.serial;
  EXPECT_EQ(port.poll_char(), serial::no_char);
  t.peer.send(std::string(1, '\0'));
  EXPECT_EQ(port.poll_char(), 0);
  EXPECT_EQ(port.poll_char(), serial::no_char);
}

TEST(Offline, LoopBackReturnsTheLastCharacterSentOnce) {
  OneCopy t;
  t.start();
  auto& port = t.copy.program.serial;
  t.peer.send("kept");
  port.go_offline();
  EXPECT_FALSE(t.modem.a().dtr);
  port.send_char('a');
  EXPECT_EQ(port.poll_char(), 'a');
  EXPECT_EQ(port.poll_char(), serial::no_char);
  port.send_char('b');
  port.send_char('c');
  EXPECT_EQ(port.poll_char(), 'c');
  EXPECT_EQ(port.poll_char(), serial::no_char);
  port.send_char(0);  // 0 marks the slot empty: not looped back
  EXPECT_EQ(port.poll_char(), serial::no_char);
  EXPECT_EQ(t.peer.receive_all(), "");  // nothing reached the line
  // Back online: DTR up again, and what arrived meanwhile is handed out.
  port.go_online();
  EXPECT_TRUE(t.modem.a().dtr);
  std::string got;
  for (int ch; (ch = port.poll_char()) != serial::no_char;) got.push_back(static_cast<char>(ch));
  EXPECT_EQ(got, "kept");
}

TEST(SplitSpeed, LineWithOneClockSwitchesAroundEveryCharacter) {
  struct Case {
    std::uint8_t index;
    unsigned rest_bps, send_bps;
  };
  for (Case c : {Case{6, 1200, 75}, Case{7, 75, 1200}}) {
    SCOPED_TRACE(int(c.index));
    OneCopy t;
    t.modem.a().splits = false;
    t.start();
    auto& p = t.copy.program;
    p.settings.record.baud_index = c.index;
    p.serial.program_port();
    auto& line = t.modem.a();
    ASSERT_EQ(line.configurations.back().rx_bps, c.rest_bps);
    ASSERT_EQ(line.configurations.back().tx_bps, c.rest_bps);
    line.configurations.clear();
    std::int64_t before = t.world.now_us();
    p.serial.send_char('Z');
    ASSERT_EQ(line.configurations.size(), 2u);
    EXPECT_EQ(line.configurations[0].tx_bps, c.send_bps);
    EXPECT_EQ(line.configurations[0].rx_bps, c.send_bps);
    EXPECT_EQ(line.configurations[1].tx_bps, c.rest_bps);
    EXPECT_EQ(p.settings.record.baud_index, c.index);
    EXPECT_EQ(t.peer.receive_all(), "Z");
    // The character left before the clock changed back: a drain after it was written.
    ASSERT_FALSE(line.drains.empty());
    EXPECT_EQ(line.drains.back(), line.sent.size());
    // 2 x 1400 counts, then 43000 (75 bit/s) or 3000 (1200 bit/s) of virtual time.
    std::int64_t counts = 2800 + (c.index == 6 ? 43000 : 3000);
    EXPECT_GE(t.world.now_us() - before, counts * 33 / 10);
  }
}

TEST(SplitSpeed, LineThatSplitsIsProgrammedOnce) {
  OneCopy t;
  t.start();
  auto& p = t.copy.program;
  p.settings.record.baud_index = 6;
  p.serial.program_port();
  auto& line = t.modem.a();
  EXPECT_EQ(line.configurations.back().rx_bps, 1200u);
  EXPECT_EQ(line.configurations.back().tx_bps, 75u);
  line.configurations.clear();
  p.serial.send_char('Z');
  EXPECT_TRUE(line.configurations.empty());
}

TEST(LineSettings, ParityStopAndDataBitsRules) {
  struct Case {
    std::uint8_t parity, stop, data;
    platform::Parity want_parity;
    platform::StopBits want_stop;
    unsigned want_data;
  };
  using P = platform::Parity;
  using S = platform::StopBits;
  const Case cases[] = {
      {'N', 1, 8, P::none, S::one, 8},         {'E', 2, 8, P::even, S::two, 8},
      {'O', 3, 7, P::odd, S::one_and_half, 7}, {'X', 1, 5, P::even, S::one, 7},
      {'O', 0, 8, P::odd, S::one_and_half, 8},
  };
  for (const auto& c : cases) {
    auto s = serial::line_settings_for(5, c.data, c.stop, c.parity);
    EXPECT_EQ(s.parity, c.want_parity) << c.parity;
    EXPECT_EQ(s.stop_bits, c.want_stop) << int(c.stop);
    EXPECT_EQ(s.data_bits, c.want_data);
    EXPECT_EQ(s.rx_bps, 9600u);
  }
}

TEST(LineSettings, SpeedIndexFromACommandFileProgramsTheLine) {
  struct Case {
    const char* text;
    unsigned rx_bps, tx_bps;
  };
  // A line that splits speeds is given both of a split index's speeds at once.
  const Case cases[] = {
      {"|B0", 300, 300},
      {"|B4", 4800, 4800},
      {"|B7", 75, 1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    OneCopy t;
    // Saved at 1200 bit/s: whatever the line runs at next came from the command file.
    t.dir.write("QUORLINK.DAT", std::string("\x02\x08\x01N\x03\x0a", 6));
    t.dir.write("RUN.CMD", c.text);
    t.start();
    auto& line = t.modem.a();
    ASSERT_EQ(line.configurations.back().rx_bps, 1200u);
    line.configurations.clear();
    t.type("f run.cmd\r");
    t.world.run_for(seconds(2));
    ASSERT_FALSE(line.configurations.empty());
    EXPECT_EQ(line.configurations.back().rx_bps, c.rx_bps);
    EXPECT_EQ(line.configurations.back().tx_bps, c.tx_bps);
  }
}

// ---------------------------------------------------------------------------------------
// A speed given at start-up (--speed)

TEST(SpeedOption, HoldsUntilTheSettingsChooseASpeed) {
  struct Case {
    const char* what;
    std::string keys;
    unsigned bps;
    const char* shown;  // the display's speed column
  };
  const std::string escapes(6, '\x1b');
  const Case cases[] = {
      {"alone", "", 115200, "115200/115200     "},
      {"past the dialog left with ESC", "c\r" + escapes, 115200, "115200/115200     "},
      {"past a command file's framing", "f run.cmd\r", 115200, "115200/115200     "},
      {"past XMODEM's framing",
       "t\r\x16"
       "g",
       115200, "115200/115200     "},
      {"until the dialog's speed", "c\r2" + escapes.substr(1), 1200, "1200/1200         "},
      {"until a command file's speed", "f speed.cmd\r", 2400, "2400/2400         "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::Options options;
    options.line_speed_bps = 115200;
    OneCopy t(options);
    t.dir.write("RUN.CMD", "|D7|PE");
    t.dir.write("SPEED.CMD", "|B3");
    t.start();
    t.type(c.keys);
    t.world.run_for(seconds(2));
    const auto& line = t.modem.a().configurations.back();
    EXPECT_EQ(line.rx_bps, c.bps);
    EXPECT_EQ(line.tx_bps, c.bps);
    config::show_configuration(t.copy.program);
    EXPECT_EQ(t.screen().row(3).substr(0, 29), std::string("BAUD RATE: ") + c.shown);
    // The settings file keeps its own speed: a dialog's save stores the index alone.
    if (t.dir.exists("QUORLINK.DAT")) {
      EXPECT_EQ(t.dir.read("QUORLINK.DAT").size(), 1030u);
      EXPECT_EQ(t.dir.read("QUORLINK.DAT")[0], c.bps == 1200 ? 2 : 5);
    }
  }
}

TEST(SpeedOption, TerminalSettingsDisplayShowsIt) {
  core::Options options;
  options.line_speed_bps = 921600;
  OneCopy t(options);
  t.start();
  t.type(
      "t\r\x16"
      "b");
  EXPECT_NE(t.screen().find_row("BAUD RATE: 921600/921600     DATA BITS: 8 PER CHARACTER   "
                                "STOP BITS: 1"),
            -1);
}

// Over the settings' split speeds, the option is one speed both ways: a line with one clock is
// not switched around each character sent.
TEST(SpeedOption, ReplacesASplitSpeedWithoutSwitching) {
  core::Options options;
  options.line_speed_bps = 4800;
  OneCopy t(options);
  t.modem.a().splits = false;
  t.dir.write("QUORLINK.DAT", std::string("\x06\x08\x01N\x03\x0a", 6));
  t.start();
  auto& line = t.modem.a();
  EXPECT_EQ(line.configurations.back().rx_bps, 4800u);
  EXPECT_EQ(line.configurations.back().tx_bps, 4800u);
  line.configurations.clear();
  t.copy.program.serial.send_char('Z');
  EXPECT_TRUE(line.configurations.empty());
  EXPECT_EQ(t.peer.receive_all(), "Z");
}

// ---------------------------------------------------------------------------------------
// A peer that stops reading: the copy's output waits in its queue and nothing waits for it.

// A served request whose answers cannot leave runs into its time-out like one on a silent
// line; the stall is told once, two seconds after output stopped moving; the time-out drops
// the answer that never left, and keys typed meanwhile reach the prompt, which comes once the
// line has been quiet for half a second.
TEST(StalledLine, AServedRequestRunsIntoItsTimeOutAndThePromptTakesKeys) {
  OneCopy t;
  auto& line = t.modem.a();
  line.capacity = 0;
  t.start();
  t.peer.send("D");
  // A request counts once the line has stayed quiet after it.
  const std::int64_t guard = t.copy.program.serial.quiet_guard_us();
  t.world.run_for(guard);
  EXPECT_EQ(line.output_queued(), 1u);  // the "+" that asks for the request
  t.copy.console.type("x");
  t.world.run_for(seconds(2) - 1);
  EXPECT_EQ(t.screen().find_row("* Line stalled *"), -1);
  t.world.run_for(1);
  const int stalled_row = t.screen().find_row("* Line stalled *");
  ASSERT_NE(stalled_row, -1);
  EXPECT_EQ(t.screen().row(stalled_row), "* Line stalled *");
  t.world.run_for(seconds(8) - 1);
  EXPECT_EQ(t.screen().find_row("* TIME-OUT *"), -1);
  t.world.run_for(1);
  EXPECT_NE(t.screen().find_row("* TIME-OUT *"), -1);
  EXPECT_EQ(line.output_queued(), 0u);
  t.world.run_for(seconds(1) / 2);
  EXPECT_EQ(t.screen().row(t.screen().cursor_row()), "A=>x");

  // X sends its byte, which waits in turn: a new stall, told once however long it lasts.
  t.type("\r");
  t.world.run_for(seconds(60));
  EXPECT_TRUE(t.copy.running());
  EXPECT_EQ(occurrences(t.copy.console.output, "* Line stalled *"), 2u);
  EXPECT_EQ(line.output_queued(), 1u);

  // The peer reads again: it arrives; a later stall is a new one, told again.
  line.capacity = SIZE_MAX;
  EXPECT_EQ(t.peer.receive_all(), "X");
  t.world.run_for(seconds(1));
  line.capacity = 0;
  t.type("x\r");
  t.world.run_for(seconds(3));
  EXPECT_EQ(occurrences(t.copy.console.output, "* Line stalled *"), 3u);
}

// At the end, output still waiting gets at most a second and is then dropped; none once the
// stall was told.
TEST(StalledLine, TheEndGivesWaitingOutputASecondAtMostAndNoneOnceStalled) {
  constexpr std::int64_t ms = 1000;
  struct Case {
    const char* what;
    std::size_t capacity;
    std::int64_t quit_after_us;  // from the moment X's byte was queued
    std::int64_t read_at_us;     // after the quit; -1: the peer never reads again
    std::int64_t running_at_us;  // after the quit, still ending (-1: not looked at)
    std::int64_t ended_by_us;    // after the quit
    const char* peer_gets;       // including what it reads once the copy has ended
  };
  const Case cases[] = {
      {"a line that takes everything", SIZE_MAX, 500 * ms, -1, -1, 0, "X"},
      {"a peer that stopped reading a moment ago", 0, 500 * ms, -1, 1000 * ms - 1, 1000 * ms, ""},
      {"a peer that reads again within the second", 0, 500 * ms, 300 * ms, 300 * ms, 310 * ms, "X"},
      {"a line found stalled", 0, seconds(3), -1, -1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneCopy t;
    auto& line = t.modem.a();
    line.capacity = c.capacity;
    t.start();
    t.type("x\r");
    t.world.run_for(c.quit_after_us);
    t.type("q\r");
    std::int64_t at = 0;
    std::string got;
    for (const std::int64_t look : {c.read_at_us, c.running_at_us, c.ended_by_us}) {
      if (look < at) continue;
      t.world.run_for(look - at);
      at = look;
      if (look == c.read_at_us) {
        line.capacity = SIZE_MAX;
        got += t.peer.receive_all();
      }
      if (look == c.running_at_us) {
        EXPECT_TRUE(t.copy.running()) << look;
      }
    }
    EXPECT_FALSE(t.copy.running());
    EXPECT_EQ(t.copy.exit_code(), 0);
    line.capacity = SIZE_MAX;
    got += t.peer.receive_all();
    EXPECT_EQ(got, c.peer_gets);
  }
}

}  // namespace
