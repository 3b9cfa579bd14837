// The autodialler against a scripted modem on the null modem's other end, in each autodial
// mode: the bytes on the line, the screen, and what U leaves in QUORLINK.DAT.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dial/autodial.h"
#include "tests/support.h"

namespace {

using platform::sim::seconds;
using WakeOn = platform::sim::World::WakeOn;

// What the modem answers when it has heard a text; later, after a while, it may say more
// (a connect message).
struct Rule {
  std::string hears;
  std::string says;
  // Then, each after its own while.
  std::vector<std::pair<std::int64_t, std::string>> later = {};
  bool once = false;  // answered the first time only
};

// The modem gives up once it has heard nothing for this long.
constexpr std::int64_t modem_patience_us = seconds(300);

// A copy whose program the test drives on a thread of the simulated world (its command-mode
// loop is not started, so nothing else reads the keys or the line), and a scripted modem that
// answers on the null modem's other end, each rule as often as its text is heard.
struct Dialler : test::OneCopy {
  explicit Dialler(std::uint8_t mode) { copy.program.settings.record.autodial_mode = mode; }
  core::Program& p() { return copy.program; }

  // The modem's rules for the runs that follow.
  void answers(std::vector<Rule> rules) { rules_ = std::move(rules); }

  void start_modem() {
    auto id = std::make_shared<int>(-1);
    *id = world.spawn(
        "modem", [this](WakeOn on) { return on == WakeOn::line && peer.data_ready(); },
        [this, id, rules = rules_]() mutable {
          std::string heard;
          for (;;) {
            const std::string got = peer.receive_all();
            if (got.empty()) {
              world.wait(*id, world.now_us() + modem_patience_us, WakeOn::line);
              if (!peer.data_ready()) return;
              continue;
            }
            heard += got;
            for (bool answered = true; answered;) {
              answered = false;
              for (auto r = rules.begin(); r != rules.end(); ++r) {
                const std::size_t at = heard.find(r->hears);
                if (at == std::string::npos) continue;
                heard.erase(0, at + r->hears.size());
                peer.send(r->says);
                for (const auto& [after_us, text] : r->later) {
                  world.wait(*id, world.now_us() + after_us, WakeOn::nothing);
                  peer.send(text);
                }
                if (r->once) rules.erase(r);
                answered = true;
                break;
              }
            }
          }
        });
  }

  // Runs body on the copy's own waiter, as the numbers file's A would, with the port ready.
  void run(std::function<void(core::Program&)> body) {
    auto done = std::make_shared<bool>(false);
    const int id = world.spawn(
        "dialler",
        [this](WakeOn on) {
          switch (on) {
            case WakeOn::keys:
              return copy.console.key_ready();
            case WakeOn::keys_or_line:
              return copy.console.key_ready() || modem.a().data_ready();
            case WakeOn::line:
              return modem.a().data_ready();
            default:
              return false;
          }
        },
        [this, body, done] {
          p().serial.program_port();
          p().serial.hook_serial_interrupt();
          body(p());
          *done = true;
        });
    copy.waiter.set_id(id);
    start_modem();
    world.run_until_idle();
    ASSERT_TRUE(*done) << "the dialler did not return";
  }

  // A number as the numbers file sends it: a blank is a pause, not sent.
  static void send_number(core::Program& p, const std::string& number) {
    for (char c : number) {
      if (c == ' ') {
        p.pause_counts(65536);
      } else {
        p.serial.send_char(static_cast<std::uint8_t>(c));
      }
    }
  }
  void dial(const std::string& number) {
    run([&](core::Program& p) {
      dial::dial_start(p);
      send_number(p, number);
      dial::dial_finish(p);
    });
  }
  const std::string& line() { return modem.a().sent; }
  bool shown(const std::string& text) { return screen().find_row(text) != -1; }

 private:
  std::vector<Rule> rules_;
};

// A DaCom that answers each command by repeating it and acknowledges the line mode.
std::vector<Rule> dacom_rules(std::string after_clear, std::int64_t after_us = seconds(5)) {
  return {
      {"&RST\r\n", "&RST\r\n"},
      {"&CLS\r\n", "&CLS\r\n"},
      {"&CLE\r\n", "&CLE\r\n", {{after_us, std::move(after_clear)}}},
      {"\r\n", "&ACK\r\n"},
  };
}

TEST(DacomComputerMode, CommandsInOrderThenTheConnection) {
  Dialler t(1);
  t.answers(dacom_rules("&CCN"));
  t.copy.console.type("3");
  t.dial("012 345");
  EXPECT_EQ(t.line(), "&RST\r\n&CLS\r\n&DLN012345B\r\n&CLE\r\n");
  EXPECT_EQ(t.p().dial.line_mode_char, 'B');
  EXPECT_TRUE(t.shown("Press a number 1 - 6 =>3"));
  EXPECT_TRUE(t.shown("5.................Error correction mode"));
  EXPECT_TRUE(t.shown("Line connected."));
  EXPECT_FALSE(t.shown("Error in DaCom autodialler!"));
  EXPECT_FALSE(t.shown("Connection error."));
  // The modem's answers are shown as they come.
  EXPECT_TRUE(t.shown("&RST"));
  EXPECT_TRUE(t.shown("&ACK"));
}

TEST(DacomComputerMode, WhatDecidesTheConnection) {
  struct Case {
    const char* what;
    std::vector<Rule> rules;
    bool connected;
    bool dialling_shown;  // "Now dialling ... ": every reply matched
  };
  const std::vector<Rule> cleared_late = {
      {"&RST\r\n", "&RST\r\n"}, {"&CLS\r\n", "&CLS\r\n"}, {"\r\n", "&ACK\r\n"}};
  std::vector<Rule> slow_characters = cleared_late;
  // Each character has its own 50 seconds: 45 s between them is no error.
  slow_characters.insert(
      slow_characters.begin(),
      {"&CLE\r\n", "&CLE\r\n", {{seconds(45), "&"}, {seconds(45), "C"}, {seconds(45), "CN"}}});
  std::vector<Rule> too_slow = cleared_late;
  too_slow.insert(too_slow.begin(),
                  {"&CLE\r\n", "&CLE\r\n", {{seconds(1), "&CC"}, {seconds(55), "N"}}});
  std::vector<Rule> bad_clear = dacom_rules("&CCN");
  bad_clear[1].says = "&CLX\r\n";
  std::vector<Rule> bad_ack = dacom_rules("&CCN");
  bad_ack[3].says = "&NAK\r\n";
  const Case cases[] = {
      {"connected", dacom_rules("&CCN"), true, true},
      {"a line feed before the connect message", dacom_rules("\n&CCN"), false, true},
      {"no connect message", dacom_rules(""), false, true},
      {"another call message", dacom_rules("&CBY"), false, true},
      {"45 seconds between characters", slow_characters, true, true},
      {"55 seconds for one character", too_slow, false, true},
      {"the clear command answered wrongly", bad_clear, false, false},
      {"the line mode not acknowledged", bad_ack, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dialler t(1);
    t.answers(c.rules);
    t.copy.console.type("6");
    t.dial("123");
    // Whatever happened, the whole conversation went out.
    EXPECT_EQ(t.line(), "&RST\r\n&CLS\r\n&DLN123E\r\n&CLE\r\n");
    EXPECT_EQ(t.shown("Line connected."), c.connected);
    EXPECT_EQ(t.shown("Connection error."), !c.connected);
    EXPECT_EQ(t.shown("Now dialling ..."), c.dialling_shown);
    EXPECT_EQ(t.shown("Error in DaCom autodialler!"), !c.dialling_shown);
  }
}

TEST(DacomComputerMode, FailedResetAsksToStartAgain) {
  struct Case {
    const char* answer;
    const char* line;
    bool connected;
  };
  const Case cases[] = {
      // n: no more commands, but the number, the line mode and the clear still go out.
      {"n", "&RST\r\n555E\r\n&CLE\r\n", false},
      {"x", "&RST\r\n555E\r\n&CLE\r\n", false},
      {"y", "&RST\r\n&RST\r\n&CLS\r\n&DLN555E\r\n&CLE\r\n", true},
      {"Y", "&RST\r\n&RST\r\n&CLS\r\n&DLN555E\r\n&CLE\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Dialler t(1);
    // The first reset is answered wrongly, the next one rightly.
    std::vector<Rule> rules = dacom_rules("&CCN");
    rules.insert(rules.begin(), {.hears = "&RST\r\n", .says = "&ERR\r\n", .once = true});
    t.answers(rules);
    t.copy.console.type(std::string("6") + c.answer);
    t.dial("555");
    EXPECT_EQ(t.line(), c.line);
    EXPECT_TRUE(t.shown("Start again? (y/n)"));
    EXPECT_TRUE(t.shown("Error in DaCom autodialler!"));
    EXPECT_EQ(t.shown("Line connected."), c.connected);
    EXPECT_EQ(t.shown("Connection error."), !c.connected);
    // The answer is not echoed.
    EXPECT_FALSE(t.shown(std::string("Start again? (y/n) ") + c.answer));
  }
}

TEST(DacomComputerMode, LineModeKeysOutsideTheMenuKeepTheLastChoice) {
  Dialler t(1);
  t.answers(dacom_rules("&CCN"));
  // Each dial's key and the line-mode character it leaves on the line.
  const std::pair<char, char> dials[] = {
      {'9', 'E'}, {'2', 'A'}, {'0', 'A'}, {'x', 'A'}, {'1', '<'}, {'7', '<'}, {'5', 'D'},
  };
  std::string expected;
  for (auto [key, mode] : dials) {
    t.copy.console.type(std::string(1, key));
    t.dial("7");
    expected += std::string("&RST\r\n&CLS\r\n&DLN7") + mode + "\r\n&CLE\r\n";
  }
  EXPECT_EQ(t.line(), expected);
}

TEST(DacomComputerMode, TheMenuIsNotAnsweredByACommandFile) {
  Dialler t(1);
  t.answers(dacom_rules("&CCN"));
  t.dir.write("KEYS.CMD", "3");
  t.copy.console.type("4");
  t.run([](core::Program& p) {
    p.input.start_command_file("KEYS.CMD");
    dial::dial_start(p);
    dial::dial_finish(p);
    // The file's key is still there for whoever reads keys next.
    EXPECT_EQ(p.input.next_input_key(), '3');
  });
  EXPECT_EQ(t.p().dial.line_mode_char, 'C');
}

TEST(SimpleModes, WhatGoesOutAndWhatIsShown) {
  struct Case {
    std::uint8_t mode;
    const char* line;
    bool replies_shown;
  };
  const Case cases[] = {
      {2, "0123\r", false},     // DaCom terminal mode: the number and one carriage return
      {3, "AT D0123\r", true},  // HAYES
      {0, "0123", false},       // no such mode: the dialler does nothing at all
      {5, "0123", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Dialler t(c.mode);
    // A Hayes modem echoes what it hears; the connect message takes its time.
    t.answers({{"AT D", "ECHO-D"}, {"\r", "ECHO-CR", {{seconds(10), "CONNECT 1200\r\n"}}}});
    t.dial("0 123");
    EXPECT_EQ(t.line(), c.line);
    EXPECT_EQ(t.shown("ECHO-D"), c.replies_shown && c.mode == 3);
    EXPECT_EQ(t.shown("ECHO-CR"), c.replies_shown);
    // Nothing waited for the connection: its message is still on its way when the dial ends.
    EXPECT_FALSE(t.shown("CONNECT"));
  }
}

TEST(SimpleModes, HayesDoesNotWaitForTheConnectMessage) {
  Dialler t(3);
  t.answers({{"\r", "", {{seconds(20), "CONNECT\r\n"}}}});
  bool connect_seen_by_dial = true;
  t.run([&](core::Program& p) {
    dial::dial_start(p);
    Dialler::send_number(p, "42");
    dial::dial_finish(p);
    connect_seen_by_dial = p.serial.poll_char() != serial::no_char;
  });
  EXPECT_FALSE(connect_seen_by_dial);
  EXPECT_EQ(t.line(), "AT D42\r");
  // It came afterwards, for terminal mode to show.
  t.world.run_for(seconds(30));
  EXPECT_TRUE(t.OneCopy::modem.a().data_ready());
}

TEST(ModemReply, AFloodDuringAPauseIsShownButNotStoredPastEightyCharacters) {
  Dialler t(3);
  std::string flood;
  for (int i = 0; i < 3000; ++i) flood += static_cast<char>('A' + i % 26);
  t.answers({{"AT D", flood}});
  t.p().dial.modem_reply.fill('.');
  t.run([](core::Program& p) { dial::dial_start(p); });
  EXPECT_EQ(t.line(), "AT D");
  const auto& reply = t.p().dial.modem_reply;
  EXPECT_EQ(std::string(reply.begin(), reply.end()), flood.substr(0, 80));
  EXPECT_NE(t.copy.console.output.find(flood.substr(0, 500)), std::string::npos);
}

TEST(ModemReply, AShortReplyLeavesTheRestOfTheLastOne) {
  Dialler t(1);
  t.answers({{"&RST\r\n", "&RST\r\n+++++++++"}, {"&CLS\r\n", "&CL"}});
  t.copy.console.type("1");
  t.run([](core::Program& p) { dial::dial_start(p); });
  const auto& reply = t.p().dial.modem_reply;
  EXPECT_EQ(std::string(reply.begin(), reply.begin() + 15), "&CLT\r\n+++++++++");
  EXPECT_TRUE(t.shown("Error in DaCom autodialler!"));
}

// --- The user-defined mode -------------------------------------------------------------------

void set_sequence(config::SequenceField& field, const std::string& text) {
  field.fill(0x1A);
  field[0] = 250;
  field[1] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), field.begin() + 2);
}

TEST(UserDefinedMode, SequencesAroundTheNumber) {
  struct Case {
    const char* what;
    std::string start;
    std::string finish;
    const char* line;
    bool quiet_after;  // the next text that ends says nothing
  };
  const Case cases[] = {
      {"both empty", "", "", "5551", false},
      {"both", "ATDT", "\r", "ATDT5551\r", true},
      {"a finish of several", "ATDT", "\rATO\r", "ATDT5551\rATO\r", true},
      {"an end command in the start", "AT|.XYZ", "\r", "AT5551\r", true},
      {"a typed character", "|c065T", "", "AT5551", false},
      // The start stops at its wait; the number follows at once; the wait still runs when the
      // finish asks for its first key, so the finish is not played at all.
      {"a wait in the start", "ATZ|w3ATDT", "\rZ", "ATZ5551", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dialler t(4);
    set_sequence(t.p().settings.record.autodial_start_sequence, c.start);
    set_sequence(t.p().settings.record.autodial_finish_sequence, c.finish);
    t.answers({});
    t.dial("5551");
    t.world.run_for(seconds(10));
    EXPECT_EQ(t.line(), c.line);
    EXPECT_EQ(t.p().input.quiet_completion, c.quiet_after);
    EXPECT_FALSE(t.p().input.command_file_active);
    EXPECT_FALSE(t.shown("Command file completed."));
  }
}

TEST(UserDefinedMode, TheModemsAnswersToTheKeysAreShown) {
  Dialler t(4);
  set_sequence(t.p().settings.record.autodial_start_sequence, "ATDT");
  t.answers({{"T", "k"}});
  t.run([](core::Program& p) { dial::dial_start(p); });
  EXPECT_EQ(t.line(), "ATDT");
  EXPECT_NE(t.copy.console.output.find('k'), std::string::npos);
}

// The keys the input source gives until no text runs (within a minute).
std::string keys_until_the_text_ends(core::Program& p) {
  std::string typed;
  const std::int64_t give_up = p.plat.clock.monotonic_us() + seconds(60);
  while (p.plat.clock.monotonic_us() < give_up) {
    const int key = p.input.next_input_key();
    if (key != platform::no_key) {
      typed += static_cast<char>(key);
    } else if (!p.input.command_file_active) {
      break;
    } else {
      p.wake_by(give_up);
      p.idle_for_keys();
    }
  }
  return typed;
}

// A command file that dials goes on with its own text afterwards, as it would have had it
// typed the number itself: its end says it completed.
TEST(UserDefinedMode, ACommandFileThatDialsGoesOnWithItsOwnText) {
  struct Case {
    const char* what;
    std::string finish;
    const char* typed_after;  // keys the input source gives after the dial, the file's included
    const char* line;
  };
  const Case cases[] = {
      {"a plain finish", "\r", "ycd\r", "ATDT5551\r"},
      // The finish stops at its wait; its rest is typed first, then the file goes on.
      {"a wait in the finish", "X|w2Y", "Yycd\r", "ATDT5551X"},
      {"an empty finish", "", "ycd\r", "ATDT5551"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dialler t(4);
    set_sequence(t.p().settings.record.autodial_start_sequence, "ATDT");
    set_sequence(t.p().settings.record.autodial_finish_sequence, c.finish);
    t.dir.write("DIAL.CMD", "xycd");
    t.answers({});
    std::string typed;
    t.run([&](core::Program& p) {
      p.input.start_command_file("DIAL.CMD");
      EXPECT_EQ(p.input.next_input_key(), 'x');
      dial::dial_start(p);
      Dialler::send_number(p, "5551");
      dial::dial_finish(p);
      typed = keys_until_the_text_ends(p);
    });
    EXPECT_EQ(typed, c.typed_after);
    EXPECT_EQ(t.line(), c.line);
    EXPECT_TRUE(t.shown("Command file completed."));
  }
}

// A text of the services menu ends without a word; dialling from it leaves it so.
TEST(UserDefinedMode, AQuietTextThatDialsStaysQuiet) {
  Dialler t(4);
  set_sequence(t.p().settings.record.autodial_start_sequence, "ATDT");
  t.answers({});
  const std::string service = "xyz";
  std::string typed;
  t.run([&](core::Program& p) {
    p.input.run_text(std::span(reinterpret_cast<const std::uint8_t*>(service.data()), 3));
    EXPECT_EQ(p.input.next_input_key(), 'x');
    dial::dial_start(p);
    dial::dial_finish(p);
    typed = keys_until_the_text_ends(p);
  });
  EXPECT_EQ(typed, "yz");
  EXPECT_EQ(t.line(), "ATDT");
  EXPECT_FALSE(t.shown("Command file completed."));
}

TEST(UserDefinedMode, EscapeDuringASequenceStopsTheFileThatDialledAtItsPlace) {
  Dialler t(4);
  set_sequence(t.p().settings.record.autodial_start_sequence, "AT|w5DT");
  t.dir.write("DIAL.CMD", "xyz");
  t.answers({});
  std::string typed;
  t.run([&](core::Program& p) {
    p.input.start_command_file("DIAL.CMD");
    EXPECT_EQ(p.input.next_input_key(), 'x');
    dial::dial_start(p);
    // ESC while the start's wait runs.
    t.copy.console.type("\x1b");
    EXPECT_EQ(p.input.next_input_key(), 0x1B);
    EXPECT_FALSE(p.input.command_file_active);
    // K takes the file up again after its dial, not the sequence.
    ASSERT_TRUE(p.input.resume());
    typed = keys_until_the_text_ends(p);
  });
  EXPECT_EQ(typed, "yz\r");
  EXPECT_EQ(t.line(), "AT");
}

// --- U ---------------------------------------------------------------------------------------

struct Sequences {
  std::string start;
  std::string finish;
};

// The two sequences as QUORLINK.DAT holds them.
Sequences saved_sequences(const test::TempDir& dir) {
  const std::string image = dir.read("QUORLINK.DAT");
  auto text = [&](std::size_t from) {
    std::string field = image.substr(from, 258);
    return field.substr(0, field.find('\x1a'));
  };
  return {text(6 + 2), text(6 + 260 + 2)};
}

TEST(UserSequences, EnteredSavedAtOnceAndShownNextTime) {
  struct Case {
    const char* what;
    std::string typed_start;
    std::string start_after;
    int bells;
  };
  const Case cases[] = {
      {"new", "ATDT\r", "ATDT", 0},
      {"RET at once", "\r", "OLD", 0},
      {"typed and erased", "AB\x08\x08\r", "OLD", 0},
      {"ESC after typing", "NEW\x1b", "OLD", 0},
      {"250 characters", std::string(250, 'a') + "\r", std::string(250, 'a'), 0},
      {"251 characters", std::string(251, 'b') + "\r", std::string(250, 'b'), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::OneCopy t;
    t.start();
    set_sequence(t.copy.program.settings.record.autodial_start_sequence, "OLD");
    t.type("u\r");
    EXPECT_TRUE(t.screen().find_row("Present autodial starter sequence is :OLD") != -1);
    EXPECT_TRUE(t.screen().find_row("Enter new autodial starter sequence (or RET) =>") != -1);
    t.type(c.typed_start);
    EXPECT_TRUE(t.screen().find_row("Present autodial finish sequence is :") != -1);
    t.type("FIN\r");
    EXPECT_EQ(t.screen().bells(), c.bells);
    const Sequences saved = saved_sequences(t.dir);
    EXPECT_EQ(saved.start, c.start_after);
    EXPECT_EQ(saved.finish, "FIN");
    EXPECT_EQ(t.screen().find_row("COULD NOT BE SAVED"), -1);
    // The next U shows what is in force.
    t.type("u\r");
    EXPECT_NE(
        t.screen().find_row("Present autodial starter sequence is :" + c.start_after.substr(0, 40)),
        -1);
    t.type("\r\r");
    EXPECT_EQ(saved_sequences(t.dir).start, c.start_after);
  }
}

TEST(UserSequences, AFailedSaveIsReported) {
  test::OneCopy t;
  t.start();
  std::filesystem::remove(t.dir.file("QUORLINK.DAT"));
  std::filesystem::create_directory(t.dir.file("QUORLINK.DAT"));
  t.type("u\rATDT\r\r");
  EXPECT_NE(t.screen().find_row("THIS SETUP COULD NOT BE SAVED"), -1);
  EXPECT_EQ(t.screen().bells(), 1);
  // In force for this run all the same.
  const auto& field = t.copy.program.settings.record.autodial_start_sequence;
  EXPECT_EQ(std::string(field.begin() + 2, field.begin() + 7), "ATDT\x1a");
  EXPECT_TRUE(t.copy.running());
}

}  // namespace
