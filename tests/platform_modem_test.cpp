// Tests of the built-in modem's command interpreter on its own, on a clock the test keeps:
// command lines and their replies, echo, the dial string, the hold on a dial's result, a key
// abandoning a dial, the +++ escape's guard times, ATO and ATH, the far end closing and DTR.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/modem.h"

namespace platform {
namespace {

using Action = HayesModem::Action;

// Puts the test in charge of the modem's clock: time moves only through the numbers passed in.
// replies() and actions() empty what they read, so an expectation sees just what came since the
// last call, and a test must drain what it doesn't want to check.
struct Rig {
  HayesModem modem;

  // The tick comes first so that whatever fell due by this time, such as the end of a guard time,
  // has happened before the modem sees the new bytes.
  void send(const std::string& bytes, std::int64_t at) {
    modem.tick(at);
    modem.from_program(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), at);
  }
  // The swap leaves the modem's outgoing text empty, so no reply is seen twice.
  std::string replies() {
    std::string out;
    out.swap(modem.to_program());
    return out;
  }
  // Takes actions until none is left and keeps their order, which the test of a dial over a held
  // connection relies on.
  std::vector<Action> actions() {
    std::vector<Action> out;
    Action a;
    while (modem.take_action(a)) out.push_back(a);
    return out;
  }
  // Echo off, then a dial of the host at at; the dial action taken.
  void dial(std::int64_t at) {
    // With echo off and the OK thrown away, a later replies() holds the dial's result alone. This
    // line goes in at 0 whatever at is; only the dial itself is timed.
    send("ATE0\r", 0);
    replies();
    send("ATDT127.0.0.1:2323\r", at);
    actions();
  }
  // Dialled at 0, connected at once, CONNECT given at the end of the hold.
  std::int64_t online() {
    // The connection is made at 10 ms, inside the hold, so CONNECT waits for the tick at
    // result_hold_ms. That time is returned as the moment of CONNECT, and callers add their own
    // offsets to it.
    dial(0);
    modem.dial_connected(10);
    modem.tick(HayesModem::result_hold_ms);
    EXPECT_EQ(replies(), "\r\nCONNECT\r\n");
    EXPECT_TRUE(modem.online());
    return HayesModem::result_hold_ms;
  }
};

// Frames a verbose result with a CR LF on each side, so OK is six bytes on the wire.
std::string result(const char* text) {
  return std::string("\r\n") + text + "\r\n";
}

TEST(HayesModem, CommandLinesAreAnsweredWithVerboseResults) {
  struct Case {
    std::string line;
    std::string reply;
  };
  const std::string identity = std::string("\r\n") + HayesModem::identity + "\r\n";
  // Some rows come in pairs around a limit: 80 characters after AT pass and 81 are an error. ATY
  // is an error, but with a backspace after it the Y is gone and a bare AT is left. In the last
  // row the first CR ends the line, so the A is not joined to the T that follows.
  const Case cases[] = {
      {"AT\r", result("OK")},
      {"at\r", result("OK")},
      {"noise before AT\r", result("OK")},
      {"AT H 0\r", result("OK")},
      {"ATZ\r", result("OK")},
      {"ATH\r", result("OK")},
      {"ATI\r", identity + result("OK")},
      {"ATE0 I0 M1 L2 X4 Q0 V1\r", identity + result("OK")},
      {"AT&F&C1&D2\r", result("OK")},
      {"ATS0=0S7=60\r", result("OK")},
      {"ATY\x08\r", result("OK")},
      {"AT" + std::string(40, 'M') + std::string(40, 'X') + "\r", result("OK")},
      {"AT" + std::string(81, 'M') + "\r", result("ERROR")},
      {"ATO\r", result("NO CARRIER")},
      {"ATY\r", result("ERROR")},
      {"ATE2\r", result("ERROR")},
      {"ATQ1\r", result("ERROR")},
      {"ATV0\r", result("ERROR")},
      {"ATS0?\r", result("ERROR")},
      {"AT&\r", result("ERROR")},
      {"ATH1\r", result("ERROR")},
      {"ATE0001\r", result("ERROR")},
      {"ATD\r", result("ERROR")},
      {"ATDT\r", result("ERROR")},
      {"ATDhost;reboot\r", result("ERROR")},
      {"ATD$(reboot)\r", result("ERROR")},
      {"ATD`id`:23\r", result("ERROR")},
      {"ATDhost:0\r", result("ERROR")},
      {"ATDhost:65536\r", result("ERROR")},
      {"ATDhost:1234567\r", result("ERROR")},
      {"ATDhost:23x\r", result("ERROR")},
      {"ATDhost:\r", result("ERROR")},
      {"ATD[::1\r", result("ERROR")},
      {"ATD[::1]x\r", result("ERROR")},
      {"ATD[host]\r", result("ERROR")},
      {"ATD::1\r", result("ERROR")},
      {"ATD" + std::string(254, 'a') + "\r", result("ERROR")},
      {"\r", ""},
      {"A\rT\r", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    // A new modem for each row, so that no setting or half-typed line carries over to the next.
    Rig rig;
    rig.send("ATE0\r", 0);
    rig.replies();
    rig.send(c.line, 0);
    EXPECT_EQ(rig.replies(), c.reply);
    // Even a refused dial string must ask nothing of the line, and neither must ATH with no
    // connection to hang up.
    EXPECT_TRUE(rig.actions().empty());
    EXPECT_EQ(rig.modem.mode(), HayesModem::Mode::command);
  }
}

TEST(HayesModem, EchoIsOnUntilTurnedOffAndBackOnByAReset) {
  Rig rig;
  rig.send("AT\r", 0);
  EXPECT_EQ(rig.replies(), "AT\r" + result("OK"));
  rig.send("ATE0\r", 0);
  // The line that turns echo off is itself still echoed, because its characters come back before
  // the CR carries the command out.
  EXPECT_EQ(rig.replies(), "ATE0\r" + result("OK"));
  rig.send("AT\r", 0);
  EXPECT_EQ(rig.replies(), result("OK"));
  // The other way round: ATZ is not echoed, as echo is still off while it is typed. Only the next
  // line shows that the reset turned it on.
  rig.send("ATZ\r", 0);
  EXPECT_EQ(rig.replies(), result("OK"));
  rig.send("AT\r", 0);
  EXPECT_EQ(rig.replies(), "AT\r" + result("OK"));
}

TEST(HayesModem, TheDialStringNamesTheHostAndPort) {
  struct Case {
    std::string line;
    std::string host;
    std::string port;
  };
  // The port is 23 when none is given, and is passed on as a plain number, so 0023 becomes 23.
  // Spaces are dropped and the brackets around an IPv6 address are removed. Commands ahead of the
  // D, such as E0, run first.
  const Case cases[] = {
      {"ATDbbs.example.org:2323\r", "bbs.example.org", "2323"},
      {"ATDTbbs.example.org\r", "bbs.example.org", "23"},
      {"ATDPbbs.example.org\r", "bbs.example.org", "23"},
      // T or P right after the D is always the modifier.
      {"ATDTtelehack.com\r", "telehack.com", "23"},
      {"atdpprestel.example:6502\r", "prestel.example", "6502"},
      {"ATDtelehack.com\r", "elehack.com", "23"},
      {"AT D T 127.0.0.1 : 6400\r", "127.0.0.1", "6400"},
      {"ATD[::1]:2323\r", "::1", "2323"},
      {"ATDT[::1]\r", "::1", "23"},
      {"ATDTmy_host-1:0023\r", "my_host-1", "23"},
      {"ATE0DThost:65535\r", "host", "65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    Rig rig;
    rig.send(c.line, 0);
    EXPECT_EQ(rig.modem.mode(), HayesModem::Mode::dialling);
    const auto actions = rig.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, Action::dial);
    EXPECT_EQ(actions[0].host, c.host);
    EXPECT_EQ(actions[0].port, c.port);
  }
}

TEST(HayesModem, ADialsResultComesNoSoonerThanASecondAfterItsCarriageReturn) {
  enum class Event { connected, refused, failed, none };
  struct Case {
    Event event;
    std::int64_t event_at;
    std::int64_t result_at;
    const char* result;
    bool online;
  };
  // Not zero, so that a hold or limit counted from the clock's start instead of from the dial
  // would fail.
  constexpr std::int64_t dialled = 5000;
  // A connection at 5200 is held until 6000, a second after the dial. One at 6500 comes after the
  // hold and is reported at once. With no event at all the dial limit gives the result.
  const Case cases[] = {
      {Event::connected, dialled + 200, dialled + 1000, "CONNECT", true},
      {Event::connected, dialled + 1500, dialled + 1500, "CONNECT", true},
      {Event::refused, dialled + 10, dialled + 1000, "BUSY", false},
      {Event::failed, dialled + 10, dialled + 1000, "NO CARRIER", false},
      {Event::failed, dialled + 20000, dialled + 20000, "NO CARRIER", false},
      {Event::none, 0, dialled + HayesModem::dial_limit_ms, "NO CARRIER", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result_at - dialled);
    Rig rig;
    rig.dial(dialled);
    if (c.event != Event::none) {
      // Up to the last millisecond before the event nothing is said, even in the rows where the
      // hold has already run out.
      rig.modem.tick(c.event_at - 1);
      EXPECT_EQ(rig.replies(), "");
      if (c.event == Event::connected) {
        EXPECT_TRUE(rig.modem.dial_connected(c.event_at));
      } else {
        rig.modem.dial_failed(c.event == Event::refused, c.event_at);
      }
    }
    // False when the event comes after the hold: the result is then due at the event itself and
    // there is no wait to check. The row without an event has event_at 0, so its dial limit is
    // checked here.
    if (c.result_at > c.event_at) {
      EXPECT_EQ(rig.modem.next_deadline(), c.result_at);
      rig.modem.tick(c.result_at - 1);
      EXPECT_EQ(rig.replies(), "");
      EXPECT_FALSE(rig.modem.online());
    }
    rig.modem.tick(c.result_at);
    EXPECT_EQ(rig.replies(), result(c.result));
    EXPECT_EQ(rig.modem.online(), c.online);
    EXPECT_EQ(rig.modem.connected(), c.online);
    // Only a dial that timed out has a connection attempt left to abandon.
    const auto actions = rig.actions();
    EXPECT_EQ(actions.size(), c.event == Event::none ? 1u : 0u);
    if (!actions.empty()) {
      EXPECT_EQ(actions[0].kind, Action::hang_up);
    }
  }
}

TEST(HayesModem, AKeyDuringTheDialAbandonsItAtOnce) {
  for (const bool connected_already : {false, true}) {
    SCOPED_TRACE(connected_already);
    Rig rig;
    rig.dial(0);
    // 100 ms is inside the hold, so the connection exists but CONNECT has not been given. The key
    // must then drop a made connection and the held result with it.
    if (connected_already) rig.modem.dial_connected(100);
    // A terminal's line feed after the carriage return is not a key.
    rig.send("\n", 150);
    EXPECT_EQ(rig.modem.mode(), HayesModem::Mode::dialling);
    rig.send("x", 200);
    EXPECT_EQ(rig.replies(), result("NO CARRIER"));
    const auto actions = rig.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, Action::hang_up);
    EXPECT_FALSE(rig.modem.connected());
    // The result of the abandoned dial is not wanted any more, and nothing else comes.
    EXPECT_FALSE(rig.modem.dial_connected(300));
    // Far beyond both the hold and the dial limit, so neither can still produce a late result.
    rig.modem.tick(HayesModem::dial_limit_ms * 2);
    EXPECT_EQ(rig.replies(), "");
    rig.send("AT\r", 400);
    EXPECT_EQ(rig.replies(), result("OK"));
  }
}

TEST(HayesModem, PlusPlusPlusNeedsASecondOfSilenceOnEachSide) {
  struct Timed {
    std::int64_t after_connect;
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::vector<Timed> sent;
    std::int64_t escaped_at;  // after CONNECT; HayesModem::never: not escaped
  };
  // A run of pluses needs 1000 ms of silence before it, gaps shorter than that inside it, and 1000
  // ms after its last plus. With pluses at 1000, 1500 and 2400 the escape comes at 3400. In the
  // row with pluses too far apart, the one at 2000 comes a full second after the first and starts
  // a new run, which ends at 2100 and escapes at 3100.
  const Case cases[] = {
      {"guarded", {{1000, "+++"}}, 2000},
      {"pluses a little apart", {{1000, "+"}, {1500, "+"}, {2400, "+"}}, 3400},
      {"too soon after CONNECT", {{999, "+++"}}, HayesModem::never},
      {"too soon after data", {{1500, "a"}, {2000, "+++"}}, HayesModem::never},
      {"data after it", {{1000, "+++"}, {1999, "x"}}, HayesModem::never},
      {"four pluses", {{1000, "++++"}}, HayesModem::never},
      {"pluses too far apart, then guarded", {{1000, "+"}, {2000, "+"}, {2100, "++"}}, 3100},
      {"inside data", {{1000, "a+++b"}}, HayesModem::never},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const std::int64_t t0 = rig.online();
    std::string sent;
    for (const Timed& t : c.sent) {
      rig.send(t.bytes, t0 + t.after_connect);
      sent += t.bytes;
    }
    // Every byte goes to the host, the pluses too.
    EXPECT_EQ(rig.modem.take_to_host(), sent);
    // Rows that must not escape are watched until 10000 ms after CONNECT, well past any guard
    // time.
    const std::int64_t end = c.escaped_at == HayesModem::never ? 10000 : c.escaped_at;
    rig.modem.tick(t0 + end - 1);
    EXPECT_TRUE(rig.modem.online());
    rig.modem.tick(t0 + end);
    EXPECT_EQ(rig.modem.online(), c.escaped_at == HayesModem::never);
    EXPECT_EQ(rig.replies(), c.escaped_at == HayesModem::never ? "" : result("OK"));
    // The escape only changes who gets the bytes; the connection is still held.
    EXPECT_TRUE(rig.modem.connected());
  }
}

TEST(HayesModem, AfterTheEscapeATOGoesBackOnlineAndATHHangsUp) {
  Rig rig;
  const std::int64_t t0 = rig.online();
  rig.send("+++", t0 + 1000);
  rig.modem.tick(t0 + 2000);
  EXPECT_EQ(rig.replies(), result("OK"));
  // Throws away the three pluses, which went to the host, so the empty check below is about ATO
  // alone.
  rig.modem.take_to_host();
  // Commands now go to the modem, not the host.
  rig.send("ATO\r", t0 + 3000);
  // There is no hold here: ATO answers CONNECT without a further tick, unlike a dial.
  EXPECT_EQ(rig.replies(), result("CONNECT"));
  EXPECT_TRUE(rig.modem.online());
  EXPECT_EQ(rig.modem.take_to_host(), "");
  rig.send("data", t0 + 3100);
  EXPECT_EQ(rig.modem.take_to_host(), "data");
  // The guard before the next escape counts from the last byte.
  rig.send("+++", t0 + 4100);
  // The data ended at 3100, so pluses at 4100 have exactly their second of silence, and the escape
  // is due at 5100.
  rig.modem.tick(t0 + 5100);
  EXPECT_EQ(rig.replies(), result("OK"));
  rig.send("ATH\r", t0 + 6000);
  EXPECT_EQ(rig.replies(), result("OK"));
  const auto actions = rig.actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, Action::hang_up);
  EXPECT_FALSE(rig.modem.connected());
  // The connection is gone after ATH, so there is nothing to go back to.
  rig.send("ATO\r", t0 + 7000);
  EXPECT_EQ(rig.replies(), result("NO CARRIER"));
}

TEST(HayesModem, ADialWhileAConnectionIsHeldHangsItUpFirst) {
  Rig rig;
  const std::int64_t t0 = rig.online();
  rig.send("+++", t0 + 1000);
  rig.modem.tick(t0 + 2000);
  rig.replies();
  rig.send("ATDother.example\r", t0 + 3000);
  const auto actions = rig.actions();
  // The order matters as much as the count: the old connection has to be let go before the line is
  // asked for a new one.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].kind, Action::hang_up);
  EXPECT_EQ(actions[1].kind, Action::dial);
  EXPECT_EQ(actions[1].host, "other.example");
  EXPECT_EQ(rig.modem.mode(), HayesModem::Mode::dialling);
}

TEST(HayesModem, TheFarEndClosingOrDtrDroppingGivesNoCarrier) {
  enum class End { far_end_online, far_end_escaped, dtr_online, dtr_dialling, dtr_idle };
  struct Case {
    End end;
    std::string reply;
    bool hang_up;  // the line is asked to hang up (it knows already when the far end closed)
  };
  const Case cases[] = {
      {End::far_end_online, result("NO CARRIER"), false},
      {End::far_end_escaped, result("NO CARRIER"), false},
      {End::dtr_online, result("NO CARRIER"), true},
      {End::dtr_dialling, result("NO CARRIER"), true},
      {End::dtr_idle, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    Rig rig;
    // Needed for the idle case, which never goes through dial(); with echo on, the AT at the end
    // would come back before its OK.
    rig.send("ATE0\r", 0);
    rig.replies();
    if (c.end == End::dtr_dialling) {
      rig.dial(0);
    } else if (c.end != End::dtr_idle) {
      const std::int64_t t0 = rig.online();
      if (c.end == End::far_end_escaped) {
        rig.send("+++", t0 + 1000);
        rig.modem.tick(t0 + 2000);
        rig.replies();
      }
    }
    if (c.end == End::far_end_online || c.end == End::far_end_escaped) {
      rig.modem.carrier_lost();
    } else {
      rig.modem.dtr_dropped();
    }
    // Read without a tick in between: the loss is reported at once, even during a dial, where
    // other results are held.
    EXPECT_EQ(rig.replies(), c.reply);
    EXPECT_EQ(rig.actions().size(), c.hang_up ? 1u : 0u);
    EXPECT_EQ(rig.modem.mode(), HayesModem::Mode::command);
    EXPECT_FALSE(rig.modem.connected());
    // Whatever ended the connection, the modem must take commands again afterwards.
    rig.send("AT\r", 50000);
    EXPECT_EQ(rig.replies(), result("OK"));
  }
}

}  // namespace
}  // namespace platform
