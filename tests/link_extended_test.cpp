// The extended link between two copies in the simulated world: a classic partner sees only
// the classic conversation and one probe, files arrive byte-identical in frames, and a noisy
// line ends every transfer with an identical file or a failure the operator is shown; a lost
// frame at the file's end is recovered, and a damaged frame is the only one sent again. Its
// progress line shows the rate and the time to go within 79 columns; the classic one is as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <span>
#include <utility>
#include <vector>

#include "link/fast_link.h"
#include "link/frames.h"
#include "tests/extended_peer.h"
#include "tests/support.h"

namespace {

using platform::sim::seconds;
using test::data_of;
using namespace std::string_literals;

core::Options extended() {
  return core::Options{};
}

struct Copies {
  Copies(core::Options a_options, core::Options b_options) {
    a = std::make_unique<harness::SimCopy>(world, modem.a(), dir_a.path(), a_options);
    b = std::make_unique<harness::SimCopy>(world, modem.b(), dir_b.path(), b_options);
    a->start();
    b->start();
    world.run_until_idle();
    // Listing totals ask the serving copy for its space: the same figures every run.
    a->drives.pin_space(1, 7'000'000, 9'000'000);
  }
  // As an operator types: a while after what came before (a request counts only with the
  // line quiet before it).
  void type_b(const std::string& keys) {
    world.run_for(100'000);
    b->console.type(keys);
    world.run_until_idle(seconds(1));
  }
  std::string out_b() const { return b->console.output; }

  test::TempDir dir_a;
  test::TempDir dir_b;
  platform::sim::World world;
  platform::sim::NullModem modem;
  std::unique_ptr<harness::SimCopy> a;
  std::unique_ptr<harness::SimCopy> b;
};

// Files of a session with every command: A serves, B's operator types.
void prepare(Copies& t) {
  t.dir_a.write("DATA.BIN", data_of(3000, 1));
  t.dir_a.set_time("DATA.BIN", 2021, 3, 4, 5, 6, 8);
  std::filesystem::create_directory(t.dir_a.file("SUB"));
  t.dir_a.set_time("SUB", 2020, 1, 2, 3, 4, 6);
  t.dir_b.write("MINE.BIN", data_of(1500, 2));
  t.dir_b.set_time("MINE.BIN", 2022, 7, 8, 9, 10, 12);
}

const char* const session[] = {"g data.bin\r", "s mine.bin\r", "r\r", "e sub\r", "x\r"};

// The probe as it crosses the line: its letter and its frame.
std::string probe() {
  const auto& frame = link_protocol::probe_frame();
  return std::string(1, link_protocol::probe_letter) + std::string(frame.begin(), frame.end());
}

struct Recording {
  std::string from_a;
  std::string from_b;
};

Recording run_session(core::Options a_options, core::Options b_options) {
  Copies t(a_options, b_options);
  prepare(t);
  for (const char* keys : session) t.type_b(keys);
  EXPECT_EQ(t.dir_b.read("DATA.BIN"), data_of(3000, 1));
  EXPECT_EQ(t.dir_a.read("MINE.BIN"), data_of(1500, 2));
  EXPECT_FALSE(t.a->running());  // "x" ended it
  return {t.modem.a().sent, t.modem.b().sent};
}

TEST(ExtendedLink, ClassicPartnerSeesTheClassicConversationAndOneProbe) {
  const Recording classic = run_session(test::classic_link(), test::classic_link());
  ASSERT_FALSE(classic.from_a.empty());
  {
    SCOPED_TRACE("operator extended, server classic");
    const Recording r = run_session(test::classic_link(), extended());
    // One probe before the first G; after its silence every request is the classic one.
    EXPECT_EQ(r.from_b, probe() + classic.from_b);
    EXPECT_EQ(r.from_a, classic.from_a);
  }
  {
    SCOPED_TRACE("operator classic, server extended");
    const Recording r = run_session(extended(), test::classic_link());
    EXPECT_EQ(r.from_b, classic.from_b);
    EXPECT_EQ(r.from_a, classic.from_a);
  }
}

TEST(ExtendedLink, BothExtendedMoveFilesInFramesWithTheClassicScreens) {
  for (std::size_t size : {1u, 255u, 1024u, 4097u, 100000u}) {
    SCOPED_TRACE(size);
    Copies t(extended(), extended());
    t.dir_a.write("DATA.BIN", data_of(size, 3));
    t.dir_a.set_time("DATA.BIN", 2024, 2, 29, 13, 45, 58);
    t.dir_b.write("BACK.BIN", data_of(size + 7, 4));
    t.type_b("g data.bin\r");
    ASSERT_EQ(t.dir_b.read("DATA.BIN"), data_of(size, 3));
    EXPECT_EQ(t.dir_b.time_of("DATA.BIN"), t.dir_a.time_of("DATA.BIN"));
    t.type_b("s back.bin\r");
    ASSERT_EQ(t.dir_a.read("BACK.BIN"), data_of(size + 7, 4));
    // Each command asked with the probe and the extended request as a message; the answers
    // and the whole conversation in messages too, no classic letter or DC1 pacing.
    const std::string& from_b = t.modem.b().sent;
    EXPECT_EQ(from_b.substr(0, 1), "Q");
    EXPECT_EQ(test::message_kinds(from_b), "pOcrHhD");
    EXPECT_EQ(t.modem.a().sent.substr(0, 2), "qm");
    EXPECT_EQ(test::message_kinds(t.modem.a().sent), "YHhDIOc");
    const auto& sb = t.b->console.screen;
    EXPECT_NE(sb.find_row("       1 File(s) received."), -1);
    EXPECT_NE(sb.find_row("       1 File(s) sent."), -1);
    EXPECT_NE(sb.find_row("DATA     BIN    " + link_protocol::total_bytes_text(size).substr(0, 22) +
                          "       0 Bytes to come"),
              -1);
  }
}

TEST(ExtendedLink, ServerRestartedClassicGetsOnlyTheProbeAndTheClassicGet) {
  Copies t(extended(), extended());
  t.dir_a.write("ONE.BIN", data_of(5000, 5));
  t.dir_a.write("TWO.BIN", data_of(5000, 6));
  t.dir_a.set_time("TWO.BIN", 2021, 1, 1, 1, 1, 2);
  t.type_b("g one.bin\r");
  ASSERT_EQ(t.dir_b.read("ONE.BIN"), data_of(5000, 5));
  t.type_b("x\r");
  ASSERT_FALSE(t.a->running());
  // The same drive served again by a copy started with --link classic.
  t.a.reset();
  t.a = std::make_unique<harness::SimCopy>(t.world, t.modem.a(), t.dir_a.path(),
                                           test::classic_link());
  t.a->start();
  t.world.run_until_idle(seconds(1));
  const std::size_t from = t.modem.b().sent.size();
  t.type_b("g two.bin\r");
  ASSERT_EQ(t.dir_b.read("TWO.BIN"), data_of(5000, 6));
  // What the classic copy heard: the probe, then exactly a classic G (recorded between two
  // classic copies).
  Copies classic(test::classic_link(), test::classic_link());
  classic.dir_a.write("TWO.BIN", data_of(5000, 6));
  classic.dir_a.set_time("TWO.BIN", 2021, 1, 1, 1, 1, 2);
  classic.type_b("g two.bin\r");
  EXPECT_EQ(t.modem.b().sent.substr(from), probe() + classic.modem.b().sent);
}

// A null modem that flips bits and loses bytes both ways, each with probability rate per
// byte, from a seed.
struct NoisyLine {
  NoisyLine(Copies& t, double rate, unsigned seed) : random(seed), chance(0, 1), bit(0, 7) {
    for (auto* end : {&t.modem.a(), &t.modem.b()}) {
      end->fault = [this, rate](std::uint8_t& byte, std::size_t) {
        if (chance(random) < rate) byte ^= static_cast<std::uint8_t>(1u << bit(random));
      };
      end->drop = [this, rate](std::size_t) { return chance(random) < rate; };
    }
  }
  std::mt19937 random;
  std::uniform_real_distribution<double> chance;
  std::uniform_int_distribution<int> bit;
};

TEST(ExtendedLink, NoisyLineEndsIdenticalOrReportedAndNeverHangs) {
  const std::string data = data_of(20000, 9);
  for (double rate : {1e-5, 1e-4, 1e-3}) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(testing::Message() << "rate " << rate << " seed " << seed);
      Copies t(extended(), extended());
      t.dir_a.write("DATA.BIN", data);
      NoisyLine noise(t, rate, seed);
      t.b->console.type("g data.bin\r");
      // Long enough for every time-out of a failed transfer; on the virtual clock.
      t.world.run_for(seconds(120));
      const auto& screen = t.b->console.screen;
      // Back at the prompt: nothing hung.
      EXPECT_EQ(screen.row(screen.cursor_row()).substr(0, 3), "A=>");
      const bool received = screen.find_row("       1 File(s) received.") != -1;
      if (received) {
        EXPECT_EQ(t.dir_b.read("DATA.BIN"), data);
      } else {
        EXPECT_TRUE(test::failure_shown(t.out_b())) << t.out_b();
      }
    }
  }
}

namespace frames = link_protocol::frames;

std::string control_frame(char type, std::span<const std::uint8_t> body = {}) {
  std::vector<std::uint8_t> bytes;
  frames::encode_control(bytes, type, body);
  return std::string(bytes.begin(), bytes.end());
}

// A get through the sim null modem where one frame of the conversation is damaged on the line
// (the first message of a kind, or the acknowledgement of the whole file): it goes again, and
// the file arrives whole within a few seconds more than a clean get, with no time-out on
// either side.
TEST(ExtendedLink, OneDamagedFrameOfTheConversationCostsARepeat) {
  const std::string data = data_of(5000, 21);
  std::vector<std::uint8_t> whole_file;
  frames::put_u64(whole_file, data.size());
  const std::string whole_ack = control_frame(frames::ack, whole_file).substr(0, 11);
  struct Case {
    const char* name;
    bool from_receiver;
    char kind;  // the message damaged; 0: the acknowledgement of the whole file
  };
  const Case cases[] = {
      {"the get request", true, link_protocol::said::get_request},
      {"its answer", false, link_protocol::said::files_follow},
      {"the offer", false, link_protocol::said::offer},
      {"the decision", true, 'O'},
      {"the receiver's acknowledgement of the whole file", true, 0},
      {"the sender's whole-file hash", false, link_protocol::said::file_hash},
      {"the receiver's confirmation", true, link_protocol::said::file_confirmed},
      {"the end of the files", false, link_protocol::said::no_more},
  };
  auto run = [&](const Case* c) {
    Copies t(extended(), extended());
    t.dir_a.write("DATA.BIN", data);
    bool damaged = false;
    if (c != nullptr) {
      platform::sim::SimLine& end = c->from_receiver ? t.modem.b() : t.modem.a();
      end.fault = [&, c](std::uint8_t& byte, std::size_t index) {
        const std::string& sent = end.sent;
        const bool hit =
            c->kind == 0
                ? index >= whole_ack.size() &&
                      sent.compare(index - whole_ack.size(), whole_ack.size(), whole_ack) == 0
                : index >= 7 && sent[index - 7] == frames::control_mark &&
                      sent[index - 6] == link_protocol::conversation::message_frame &&
                      byte == static_cast<std::uint8_t>(c->kind);
        if (damaged || !hit) return;
        byte ^= 0x10;
        damaged = true;
      };
    }
    t.b->console.type("g data.bin\r");
    double seconds_taken = 0;
    while (t.b->console.screen.find_row("       1 File(s) received.") == -1 && seconds_taken < 60) {
      t.world.run_for(100'000);
      seconds_taken += 0.1;
    }
    t.world.run_for(seconds(5));
    EXPECT_TRUE(c == nullptr || damaged);
    EXPECT_TRUE(t.dir_b.read("DATA.BIN") == data);
    EXPECT_EQ(t.out_b().find("TIME-OUT"), std::string::npos) << t.out_b();
    EXPECT_EQ(t.a->console.output.find("TIME-OUT"), std::string::npos);
    EXPECT_EQ(t.b->console.screen.row(t.b->console.screen.cursor_row()).substr(0, 3), "A=>");
    return seconds_taken;
  };
  const double clean = run(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(run(&c), clean + 1.05);
  }
}

// A batch with every decision the conversation makes: new files, one with the same date and
// size (not sent), one that exists (overwritten on "y"), one that exists (kept on "n"), an
// empty one; as a G and as an S. Both screens end as the classic link leaves them and the
// same files land, the extended conversation's messages and the classic letters aside.
TEST(ExtendedLink, BatchDecisionsAndScreensAreTheClassicLinks) {
  struct Outcome {
    std::string screen_a, screen_b;
    std::map<std::string, std::string> files;
  };
  auto run = [](core::Options options, bool get) {
    Copies t(options, options);
    test::TempDir& from = get ? t.dir_a : t.dir_b;
    test::TempDir& to = get ? t.dir_b : t.dir_a;
    const char* names[] = {"ONE.BIN", "TWO.BIN", "THREE.BIN", "FOUR.BIN", "FIVE.BIN", "SIX.BIN"};
    for (int i = 0; i < 6; ++i) {
      from.write(names[i], i == 4 ? std::string() : data_of(700 + 300 * i, 30 + i));
      from.set_time(names[i], 2021, 1 + i, 2, 3, 4, 6);
    }
    to.write("TWO.BIN", data_of(1000, 31));
    to.set_time("TWO.BIN", 2021, 2, 2, 3, 4, 6);
    to.write("THREE.BIN", std::string(50, 'x'));
    to.write("FOUR.BIN", std::string(60, 'y'));
    t.b->console.type(get ? "g *.bin\r" : "s *.bin\r");
    // Each question answered once it is asked.
    std::size_t asked = 0;
    for (const char* answer : {"y", "n"}) {
      ++asked;
      for (int i = 0; i < 600 && test::occurrences(t.out_b(), "overwrite? (y/n)") < asked; ++i) {
        t.world.run_for(100'000);
      }
      t.b->console.type(answer);
    }
    t.world.run_until_idle(seconds(5));
    Outcome o{t.a->console.screen.text(), t.b->console.screen.text(), {}};
    for (const auto& entry : std::filesystem::directory_iterator(to.path())) {
      o.files[entry.path().filename().string()] = to.read(entry.path().filename().string());
    }
    return o;
  };
  for (bool get : {true, false}) {
    SCOPED_TRACE(get ? "g *.bin" : "s *.bin");
    const Outcome classic = run(test::classic_link(), get);
    const Outcome ours = run(extended(), get);
    EXPECT_EQ(ours.screen_a, classic.screen_a);
    EXPECT_EQ(ours.screen_b, classic.screen_b);
    EXPECT_TRUE(ours.files == classic.files);
    EXPECT_TRUE(ours.files.at("FOUR.BIN") == data_of(1600, 33));
    EXPECT_EQ(ours.files.at("THREE.BIN"), std::string(50, 'x'));
  }
}

// A batch broken off in its third file (the line goes dead both ways): the two before it are
// whole, the third is kept incomplete, none after it exists.
TEST(ExtendedLink, BatchBrokenInTheMiddleKeepsWhatCameBeforeIt) {
  Copies t(extended(), extended());
  const char* names[] = {"F1.BIN", "F2.BIN", "F3.BIN", "F4.BIN"};
  for (int i = 0; i < 4; ++i) t.dir_a.write(names[i], data_of(i == 2 ? 200'000 : 3000, 40 + i));
  const std::size_t dead_from = t.modem.a().sent.size() + 6000 + 60'000;
  t.modem.a().drop = [dead_from](std::size_t index) { return index >= dead_from; };
  t.modem.b().drop = [&](std::size_t) { return t.modem.a().sent.size() >= dead_from; };
  t.b->console.type("g f*.bin\r");
  t.world.run_for(seconds(60));
  EXPECT_TRUE(t.dir_b.read("F1.BIN") == data_of(3000, 40));
  EXPECT_TRUE(t.dir_b.read("F2.BIN") == data_of(3000, 41));
  const std::string part = t.dir_b.read("F3.BIN");
  EXPECT_GT(part.size(), 0u);
  EXPECT_LT(part.size(), 200'000u);
  EXPECT_TRUE(part == data_of(200'000, 42).substr(0, part.size()));
  EXPECT_FALSE(t.dir_b.exists("F4.BIN"));
  EXPECT_NE(t.out_b().find("F3       BIN kept incomplete: "), std::string::npos) << t.out_b();
  // Both ends said why they stopped.
  EXPECT_TRUE(test::failure_shown(t.out_b()));
  EXPECT_TRUE(test::failure_shown(t.a->console.output));
}

// One damaged data frame in the middle of a large get: only that frame crosses the line
// again; the receiver keeps the frames that came after it.
TEST(ExtendedLink, DamagedFrameIsTheOnlyOneSentAgain) {
  const std::string data = data_of(400'000, 22);
  Copies t(extended(), extended());
  t.dir_a.write("DATA.BIN", data);
  const std::size_t before = t.modem.a().sent.size();
  const std::size_t target = before + data.size() / 2;
  t.modem.a().fault = [&](std::uint8_t& byte, std::size_t index) {
    if (index == target) byte ^= 0x04;
  };
  t.b->console.type("g data.bin\r");
  t.world.run_for(seconds(60));
  EXPECT_EQ(t.dir_b.read("DATA.BIN"), data);
  EXPECT_NE(t.out_b().find("CHECKSUM ERROR!"), std::string::npos);
  EXPECT_NE(t.b->console.screen.find_row("       1 File(s) received."), -1) << t.out_b();
  // The data once with its frames' overhead, the conversation, and one frame again.
  const std::size_t carried = t.modem.a().sent.size() - before;
  EXPECT_LT(carried, data.size() + data.size() / 50 + frames::max_payload + 2000);
}

// A copy at its prompt with the test as the other copy.
struct Peer : test::OneCopy {
  explicit Peer(core::Options options = extended()) : OneCopy(options) { start(); }
  // As a copy talks: after a pause, so that a request letter stands alone on the line.
  std::string exchange(const std::string& bytes, std::int64_t wait = seconds(1)) {
    world.run_for(100'000);
    peer.send(bytes);
    world.run_until_idle(wait);
    return peer.receive_all();
  }
  std::string exchange(const std::vector<std::uint8_t>& bytes) {
    return exchange(std::string(bytes.begin(), bytes.end()));
  }
};

// The probe letter with its frame is answered at once, inside the quiet a lone request letter
// needs after it; the letter followed by anything else is no probe.
TEST(ExtendedLink, ProbeWithItsFrameIsAnsweredAtOnce) {
  const std::string sound = probe();
  std::string damaged = sound;
  damaged[4] ^= 0x08;
  struct Case {
    const char* name;
    std::string bytes;
    const char* answer;
  };
  const Case cases[] = {{"the probe", sound, "qm"},
                        {"its frame damaged", damaged, ""},
                        {"text after the letter", "Quick brown fox", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer t;
    t.world.run_for(100'000);
    t.peer.send(c.bytes);
    // The bytes' own time on the line at 9600 bit/s and the reply's, well inside the quiet of
    // four characters and 30 ms that a lone letter waits for.
    t.world.run_for(22'000);
    EXPECT_EQ(t.peer.receive_all(), c.answer);
    t.world.run_until_idle(seconds(12));
    EXPECT_EQ(t.screen().row(t.screen().cursor_row()).substr(0, 3), "A=>");
  }
}

TEST(ExtendedLink, ServerConfirmsTheProbeAndStillServesAClassicRequest) {
  Peer t;
  EXPECT_EQ(t.exchange("Q"), "qm");
  // A classic get after the confirmation is served the classic way.
  EXPECT_EQ(t.exchange("P"), "@");
}

TEST(ExtendedLink, ServerThatHearsNothingAfterItsReplyReturnsToItsPrompt) {
  Peer t;
  EXPECT_EQ(t.exchange("Q"), "qm");
  t.world.run_for(seconds(11));
  EXPECT_NE(t.screen().find_row("* TIME-OUT *"), -1);
  EXPECT_EQ(t.screen().row(t.screen().cursor_row()).substr(0, 3), "A=>");
  EXPECT_EQ(t.exchange("P"), "@");
}

TEST(ExtendedLink, ClassicCopyNeverAnswersTheProbe) {
  Peer t(test::classic_link());
  EXPECT_EQ(t.exchange("Q"), "");
  EXPECT_EQ(t.exchange("p"), "");
  EXPECT_EQ(t.exchange("P"), "@");
}

std::vector<std::uint8_t> data_frame(std::uint64_t offset, const std::string& payload) {
  std::vector<std::uint8_t> out;
  frames::encode_data(
      out, offset,
      std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  return out;
}

// A peer's extended S of FILE.BIN, answered up to the receiver's "O".
struct ServedSend : Peer {
  explicit ServedSend(std::uint64_t size) {
    EXPECT_EQ(exchange("Q"), "qm");
    EXPECT_EQ(them.kinds(exchange(them.say(link_protocol::said::send_request))), "I");
    EXPECT_EQ(them.kinds(exchange(
                  them.say(link_protocol::said::offer, test::offer_fields("FILE    BIN", size)))),
              "O");
  }
  test::ExtendedPeer them;
};

TEST(ExtendedLink, FramesOutsideTheFileAreNeverWritten) {
  ServedSend t(10);
  // Past the file's end, beyond what is left, at an offset not yet reached.
  t.exchange(data_frame(10, "x"));
  t.exchange(data_frame(4, "abcdefghij"));
  t.exchange(data_frame(1ull << 40, "far"));
  t.exchange(data_frame(0, "0123456789A"));
  t.exchange(data_frame(0, "01234"));
  EXPECT_EQ(t.dir.read("FILE.BIN"), "01234");
}

TEST(ExtendedLink, AFileWhoseWholeHashDiffersIsAFailureNotASuccess) {
  ServedSend t(5);
  t.exchange(data_frame(0, "01234"));
  const std::string answer =
      t.exchange(t.them.say(link_protocol::said::file_hash, std::string(16, '\xAB')));
  // The sender is told, and no good file is confirmed.
  std::vector<std::uint8_t> bad;
  frames::encode_control(bad, frames::file_bad);
  EXPECT_NE(answer.find(std::string(bad.begin(), bad.end())), std::string::npos);
  EXPECT_EQ(t.them.kinds(answer).find(link_protocol::said::file_confirmed), std::string::npos);
  EXPECT_NE(t.copy.console.output.find("File check failed"), std::string::npos);
  EXPECT_NE(t.screen().find_row("       0 File(s) received."), -1);
}

TEST(ExtendedLink, FramesThatNeverCheckEndInTooManyErrors) {
  ServedSend t(3000);
  for (int i = 0; i < 12; ++i) {
    std::vector<std::uint8_t> frame = data_frame(0, std::string(1000, 'd'));
    frame[100] ^= 0x40;
    t.exchange(frame);
  }
  EXPECT_NE(t.copy.console.output.find("Aborted owing to too many errors!"), std::string::npos);
  EXPECT_EQ(t.screen().row(t.screen().cursor_row()).substr(0, 3), "A=>");
}

// A get of a large file broken off half-way (the line goes dead), then the same get again.
struct BrokenGet : Copies {
  static constexpr std::size_t size = 4u << 20;
  BrokenGet() : Copies(extended(), extended()), data(data_of(size, 12)) {
    dir_a.write("DATA.BIN", data);
    dir_a.set_time("DATA.BIN", 2023, 5, 6, 7, 8, 10);
    type_b("n\r");  // overwrite verification off: resume is taken
    const std::size_t dead_from = t_a().sent.size() + size / 2;
    t_a().drop = [dead_from](std::size_t index) { return index >= dead_from; };
    b->console.type("g data.bin\r");
    world.run_for(seconds(60));
    t_a().drop = nullptr;
  }
  platform::sim::SimLine& t_a() { return modem.a(); }
  const std::string data;
};

TEST(ExtendedLink, BrokenGetResumesWithOnlyTheRestOnTheLine) {
  BrokenGet t;
  const std::string part = t.dir_b.read("DATA.BIN");
  ASSERT_GT(part.size(), 0u);
  ASSERT_LT(part.size(), t.data.size());
  ASSERT_EQ(part, t.data.substr(0, part.size()));
  const std::size_t from = t.t_a().sent.size();
  t.type_b("g data.bin\r");
  EXPECT_TRUE(t.dir_b.read("DATA.BIN") == t.data);
  EXPECT_EQ(t.dir_b.time_of("DATA.BIN"), t.dir_a.time_of("DATA.BIN"));
  // The kept part did not travel again.
  const std::size_t second = t.t_a().sent.size() - from;
  EXPECT_GE(second, t.data.size() - part.size());
  EXPECT_LT(second, t.data.size() - part.size() + t.data.size() / 20);
  const std::string kept = "    " + std::to_string(part.size()) + " bytes kept, the rest follows.";
  EXPECT_NE(t.b->console.screen.find_row(kept), -1);
  EXPECT_NE(t.a->console.screen.find_row(kept), -1);
  EXPECT_NE(t.b->console.screen.find_row("       1 File(s) received."), -1);
}

TEST(ExtendedLink, KeptPartChangedAfterTheBreakIsNotResumed) {
  BrokenGet t;
  std::string part = t.dir_b.read("DATA.BIN");
  ASSERT_GT(part.size(), 10u);
  part[part.size() / 3] ^= 0x20;
  t.dir_b.write("DATA.BIN", part);
  const std::size_t from = t.t_a().sent.size();
  t.type_b("g data.bin\r");
  EXPECT_TRUE(t.dir_b.read("DATA.BIN") == t.data);
  // The whole file travelled: it was overwritten, not resumed.
  EXPECT_GE(t.t_a().sent.size() - from, t.data.size());
  EXPECT_NE(t.b->console.output.find("File existed and is overwritten."), std::string::npos);
  EXPECT_EQ(t.b->console.output.find("bytes kept"), std::string::npos);
}

// A kept part that is also another name of a file outside the drive is never appended to: it
// is offered for overwriting only, which replaces it.
TEST(ExtendedLink, KeptPartWithOtherNamesIsNotResumed) {
  Copies t(extended(), extended());
  const std::string data = data_of(100000, 16);
  t.dir_a.write("DATA.BIN", data);
  t.dir_a.set_time("DATA.BIN", 2023, 5, 6, 7, 8, 10);
  test::TempDir outside;
  outside.write("PART.BIN", data.substr(0, 40000));
  ASSERT_EQ(link(outside.file("PART.BIN").c_str(), t.dir_b.file("DATA.BIN").c_str()), 0);
  t.type_b("g data.bin\r");
  EXPECT_EQ(t.out_b().find("resume"), std::string::npos);
  EXPECT_NE(t.out_b().find("overwrite? (y/n)"), std::string::npos);
  t.type_b("y");
  EXPECT_TRUE(t.dir_b.read("DATA.BIN") == data);
  EXPECT_TRUE(outside.read("PART.BIN") == data.substr(0, 40000));
}

TEST(ExtendedLink, ServedSendAsksTheSendingOperatorToResume) {
  Copies t(extended(), extended());
  const std::string data = data_of(300000, 13);
  t.dir_b.write("UP.BIN", data);
  t.dir_a.write("UP.BIN", data.substr(0, 100000));
  t.dir_b.set_time("UP.BIN", 2020, 1, 1, 0, 0, 0);
  t.type_b("s up.bin\r");
  EXPECT_NE(t.out_b().find("resume, overwrite, skip? (r/o/s)"), std::string::npos);
  t.type_b("r");
  EXPECT_TRUE(t.dir_a.read("UP.BIN") == data);
  EXPECT_NE(t.a->console.screen.find_row("    100000 bytes kept, the rest follows."), -1);
}

TEST(ExtendedLink, CtrlZOnEitherSideEndsTheTransferWithItsMessages) {
  const std::string data = data_of(200000, 14);
  {
    SCOPED_TRACE("at the receiver");
    Copies t(extended(), extended());
    t.dir_a.write("BIG.BIN", data);
    t.modem.a().fault = [&](std::uint8_t&, std::size_t index) {
      if (index == 50000) t.b->console.type("\x1a");
    };
    t.type_b("g big.bin\r");
    EXPECT_NE(t.b->console.screen.find_row("^Z Aborted."), -1);
    EXPECT_NE(t.a->console.screen.find_row("^Z Aborted."), -1);
    const std::string got = t.dir_b.read("BIG.BIN");
    EXPECT_LT(got.size(), data.size());
    EXPECT_EQ(got, data.substr(0, got.size()));
    EXPECT_NE(t.out_b().find("BIG      BIN kept incomplete: " + std::to_string(got.size())),
              std::string::npos);
  }
  {
    SCOPED_TRACE("at the sender");
    Copies t(extended(), extended());
    t.dir_b.write("BIG.BIN", data);
    t.modem.b().fault = [&](std::uint8_t&, std::size_t index) {
      if (index == 50000) t.b->console.type("\x1a");
    };
    t.type_b("s big.bin\r");
    // The receiver is told at once: it does not wait for its time-out.
    t.world.run_for(seconds(2));
    EXPECT_NE(t.b->console.screen.find_row("^Z Aborted."), -1);
    EXPECT_NE(t.a->console.screen.find_row("^Z Aborted."), -1);
    EXPECT_EQ(t.a->console.screen.find_row("* TIME-OUT *"), -1);
    const std::string got = t.dir_a.read("BIG.BIN");
    EXPECT_LT(got.size(), data.size());
    EXPECT_EQ(got, data.substr(0, got.size()));
    EXPECT_NE(
        t.a->console.output.find("BIG      BIN kept incomplete: " + std::to_string(got.size())),
        std::string::npos);
  }
}

TEST(ExtendedLink, ReceiverThatNeverAcknowledgesGetsAWindowAndThenTheTimeOut) {
  Peer t;
  t.dir.write("BIG.BIN", data_of(1u << 20, 15));
  EXPECT_EQ(t.exchange("Q"), "qm");
  test::ExtendedPeer them;
  // The answer, and the first offer straight after it: the header and the 64-bit size.
  EXPECT_EQ(them.kinds(t.exchange(
                them.say(link_protocol::said::get_request, "big.bin       \0???????????"s))),
            "YH");
  ASSERT_EQ(them.heard.back().fields.size(), 27u + 8u);
  const std::string data = t.exchange(them.say('O'), seconds(11));
  // What the window allows, not the whole file; then the sender gives up.
  EXPECT_GT(data.size(), 0u);
  EXPECT_LT(data.size(), 256u * 1024);
  EXPECT_NE(t.screen().find_row("* TIME-OUT *"), -1);
  EXPECT_EQ(t.screen().row(t.screen().cursor_row()).substr(0, 3), "A=>");
}

TEST(ExtendedLink, ProbeWaitFitsTheReplyOnEverySpeedAndIsASecondAtMost) {
  Peer t;
  auto& record = t.copy.program.settings.record;
  for (std::uint8_t index = 0; index < 8; ++index) {
    SCOPED_TRACE(int(index));
    record.baud_index = index;
    const serial::SpeedPair speeds = serial::speeds_for(index);
    // The probe out and its reply back, ten bits a character.
    const double line_us = 10e6 * (1.0 / speeds.tx_bps + 2.0 / speeds.rx_bps);
    const std::int64_t wait = link_protocol::probe_wait_us(t.copy.program);
    EXPECT_GE(wait, 2 * line_us);
    if (line_us < 250'000) {
      EXPECT_LE(wait, 1'000'000);
    }
  }
}

// Two copies joined through a line of a known speed: every 10 ms a participant of the world
// carries at most bytes_per_second / 100 bytes each way between two null modems.
struct PacedCopies {
  PacedCopies(core::Options options, std::size_t bytes_per_second)
      : per_tick(bytes_per_second / 100) {
    using World = platform::sim::World;
    relay = world.spawn(
        "the paced line",
        [this](World::WakeOn on) {
          return stop ||
                 (on == World::WakeOn::line && (near.b().data_ready() || far.a().data_ready()));
        },
        [this] {
          std::vector<std::uint8_t> buffer(per_tick);
          while (!stop) {
            bool moved = false;
            for (auto [from, to] :
                 {std::pair{&near.b(), &far.a()}, std::pair{&far.a(), &near.b()}}) {
              const std::size_t n = from->read(buffer.data(), buffer.size());
              to->write(buffer.data(), n);
              moved = moved || n > 0;
            }
            if (moved) {
              world.wait(relay, world.now_us() + 10'000, World::WakeOn::nothing);
            } else {
              world.wait(relay, platform::wait_forever, World::WakeOn::line);
            }
          }
        });
    a = std::make_unique<harness::SimCopy>(world, near.a(), dir_a.path(), options);
    b = std::make_unique<harness::SimCopy>(world, far.b(), dir_b.path(), options);
    a->start();
    b->start();
    world.run_until_idle();
  }
  ~PacedCopies() {
    stop = true;
    world.run_for(0);
  }

  std::size_t per_tick;
  test::TempDir dir_a;
  test::TempDir dir_b;
  platform::sim::World world;
  platform::sim::NullModem near;
  platform::sim::NullModem far;
  bool stop = false;
  int relay = -1;
  std::unique_ptr<harness::SimCopy> a;
  std::unique_ptr<harness::SimCopy> b;
};

TEST(ExtendedProgress, RateAndTimeTextsHaveTwoOrThreeFiguresAndTheirUnits) {
  const std::pair<double, const char*> rates[] = {
      {0, "0 B/s"},          {7.4, "7 B/s"},          {999.4, "999 B/s"},
      {999.6, "1.0 kB/s"},   {1949, "1.9 kB/s"},      {12'345, "12 kB/s"},
      {123'456, "123 kB/s"}, {1'940'000, "1.9 MB/s"}, {987'000'000, "987 MB/s"},
  };
  for (const auto& [rate, text] : rates) EXPECT_EQ(link_protocol::rate_text(rate), text) << rate;
  const std::pair<std::uint64_t, const char*> times[] = {
      {0, "0:00"},     {42, "0:42"},      {599, "9:59"},
      {3599, "59:59"}, {3600, "1:00:00"}, {359'999, "99:59:59"},
  };
  for (const auto& [s, text] : times) EXPECT_EQ(link_protocol::duration_text(s), text) << s;
}

// Every row of a screen within 79 columns.
void expect_rows_fit(const platform::sim::Screen& screen) {
  for (int r = 0; r < 25; ++r) EXPECT_LE(screen.row(r).size(), 79u) << screen.text();
}

// 1.2 MB at 100 kB/s: after a few seconds both sides show the rate and the time to go, which
// agree with the line's speed; each file ends with the classic row and nothing after it.
TEST(ExtendedProgress, PacedTransferShowsRateAndTimeToGoOnBothSides) {
  constexpr std::size_t size = 1'200'000;
  PacedCopies t(extended(), 100'000);
  t.dir_a.write("DATA.BIN", data_of(size, 5));
  t.b->console.type("g data.bin\r");
  t.world.run_for(seconds(5));
  const std::regex live(
      "DATA     BIN     1200000 \\(Total bytes\\) *([0-9]+)( sent| to come), "
      "([0-9.]+) kB/s, 0:([0-9][0-9]) to go");
  for (auto* copy : {t.a.get(), t.b.get()}) {
    const auto& screen = copy->console.screen;
    SCOPED_TRACE(screen.text());
    expect_rows_fit(screen);
    std::smatch m;
    const std::string row = screen.row(screen.find_row("DATA     BIN"));
    ASSERT_TRUE(std::regex_match(row, m, live)) << row;
    // The frames' own bytes take a little of the line.
    const double rate = std::stod(m[3].str());
    EXPECT_GE(rate, 90);
    EXPECT_LE(rate, 100);
    const double left = copy == t.a.get() ? size - std::stod(m[1].str()) : std::stod(m[1].str());
    EXPECT_NEAR(std::stod(m[4].str()), left / (rate * 1000), 2);
  }
  t.world.run_for(seconds(20));
  ASSERT_TRUE(t.dir_b.read("DATA.BIN") == data_of(size, 5));
  EXPECT_NE(t.a->console.screen.find_row(
                "DATA     BIN     1200000 (Total bytes) 1200000 Bytes transmitted ..."),
            -1)
      << t.a->console.screen.text();
  EXPECT_NE(
      t.b->console.screen.find_row("DATA     BIN     1200000 (Total bytes)       0 Bytes to come"),
      -1);
  for (auto* copy : {t.a.get(), t.b.get()}) {
    const auto& screen = copy->console.screen;
    EXPECT_EQ(screen.row(screen.find_row("DATA     BIN")).find("/s"), std::string::npos)
        << screen.text();
  }
}

// The classic link rewrites its figures as it always has: 32 columns backspaced over, the
// figure and its words, and no rate.
TEST(ExtendedProgress, ClassicLinkProgressIsUnchanged) {
  Copies t(test::classic_link(), test::classic_link());
  t.dir_a.write("DATA.BIN", data_of(600'000, 6));
  t.type_b("g data.bin\r");
  ASSERT_TRUE(t.dir_b.read("DATA.BIN") == data_of(600'000, 6));
  const std::pair<const std::string*, const char*> sides[] = {
      {&t.a->console.output, " Bytes transmitted ...  "},
      {&t.b->console.output, " Bytes to come ...      "}};
  for (const auto& [out, words] : sides) {
    SCOPED_TRACE(words);
    EXPECT_EQ(out->find("/s"), std::string::npos);
    EXPECT_NE(out->find("DATA     BIN      600000 (Total bytes)" + std::string(32, ' ') +
                        std::string(32, '\x08')),
              std::string::npos);
    // Every rewrite is an eight-column figure and the words.
    const std::string rewrite =
        std::string(32, '\x08') + "[ 0-9]{8}" + std::regex_replace(words, std::regex("\\."), "\\.");
    EXPECT_TRUE(std::regex_search(*out, std::regex(rewrite)));
    EXPECT_FALSE(std::regex_search(
        *out, std::regex(std::string(32, '\x08') + "(?!" + rewrite.substr(32) + ")")));
  }
}

// Live texts as long as the row has room for, then a shorter one and the classic end, on file
// rows of 8, 12 and 20 digits and on a row a checksum error began: never past column 79, and
// nothing of a longer text left behind.
TEST(ExtendedProgress, LiveTextsStayWithinColumn79AndLeaveTheClassicRow) {
  const std::pair<std::uint64_t, std::size_t> cases[] = {
      {12'345'678, 33}, {123'456'789'012, 24}, {12'345'678'901'234'567'890u, 33}};
  for (const auto& [size, room] : cases) {
    SCOPED_TRACE(size);
    test::OneCopy t(core::Options{});
    t.start();
    auto& p = t.copy.program;
    p.link.file_size = size;
    p.link.bytes_remaining = size - 1;
    EXPECT_EQ(link_protocol::progress_text_room(size), room);
    link_protocol::show_file_line(p);
    link_protocol::show_bytes_to_come(p);
    const int r = t.screen().cursor_row();
    const std::string classic = t.screen().row(r);
    const std::string figure = classic.substr(0, classic.find(" Bytes to come"));
    auto finish = [&] {
      link_protocol::show_bytes_to_come(p);
      p.con.write(std::string(room - 24, ' ') + std::string(room - 24, '\x08'));
    };
    link_protocol::show_progress_text(p, size - 1, std::string(room, '#'), 0);
    EXPECT_EQ(t.screen().row(r), figure + std::string(room, '#'));
    link_protocol::show_progress_text(p, size - 1, " to come, 0:42 to go", room);
    EXPECT_EQ(t.screen().row(r), figure + " to come, 0:42 to go");
    finish();
    EXPECT_EQ(t.screen().row(r), classic);
    p.con.print_message(link_protocol::checksum_error_message);
    link_protocol::show_progress_text(p, size - 2, std::string(room, '#'), room);
    expect_rows_fit(t.screen());
    EXPECT_NE(t.screen().row(r + 1).find(std::string(room, '#')), std::string::npos);
    finish();
    expect_rows_fit(t.screen());
    EXPECT_EQ(t.screen().text().find('#'), std::string::npos) << t.screen().text();
  }
}

}  // namespace
