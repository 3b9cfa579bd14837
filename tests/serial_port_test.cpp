// The serial port driver: the receive ring, the offline loop-back, the split speeds and the
// line settings the port is programmed with.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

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

}  // namespace
