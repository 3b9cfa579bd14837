// The key decoder in both modes, on its own and through the console double's
// type_terminal(), and a running copy fed a terminal's real key bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/key_decoder.h"
#include "tests/support.h"

namespace platform {
namespace {

using Keys = std::vector<int>;

Keys bytes_of(std::string_view s) {
  Keys keys;
  for (char c : s) keys.push_back(static_cast<std::uint8_t>(c));
  return keys;
}

struct KeyCase {
  std::string bytes;
  Keys translated;
  Keys raw;  // empty: the bytes themselves
};

Keys expected_keys(const KeyCase& c, bool raw) {
  if (!raw) return c.translated;
  return c.raw.empty() ? bytes_of(c.bytes) : c.raw;
}

const KeyCase key_cases[] = {
    // F1 in every variant is the function-command key in both modes.
    {"\x1bOP", {0xF1}, {raw_function_key}},
    {"\x1b[11~", {0xF1}, {raw_function_key}},
    {"\x1b[[A", {0xF1}, {raw_function_key}},
    {"\x1b[28~", {0xF1}, {raw_function_key}},
    {"\x1bOPq", {0xF1, 'q'}, {raw_function_key, 'q'}},
    {"\x1b\x1bOP", {0x1B, 0xF1}, {0x1B, raw_function_key}},
    // A typed byte 0xF1 (in the UTF-8 of "ñ") is a byte in raw mode, never the key.
    {"\xc3\xb1\xf1", {0xC3, 0xB1, 0xF1}, {}},
    // Every other key is translated, or comes as sent in raw mode.
    {"\x1b[A\x1b[B\x1b[C\x1b[D", {0x1B, 'A', 0x1B, 'B', 0x1B, 'C', 0x1B, 'D'}, {}},
    {"\x1bOA\x1bOB\x1bOC\x1bOD", {0x1B, 'A', 0x1B, 'B', 0x1B, 'C', 0x1B, 'D'}, {}},
    {"\x1b[H\x1b[1~\x1b[7~\x1bOH", {0x1B, 'T', 0x1B, 'T', 0x1B, 'T', 0x1B, 'T'}, {}},
    {"\x1b[F\x1b[4~\x1b[8~\x1bOF", {0x1B, 'E', 0x1B, 'E', 0x1B, 'E', 0x1B, 'E'}, {}},
    {"\x1b[2~", {0x1B, '@'}, {}},
    {"\x1b[3~", {0x7F}, {}},
    {"\x1b[5~", {0x15}, {}},
    {"\x1b[6~", {0x04}, {}},
    {"ab\r\x7f", {'a', 'b', 0x0D, 0x08}, {}},  // the backspace key sends DEL
    {"\xc3\xa9\x03", {0xC3, 0xA9, 0x03}, {}},
    // Unknown sequences go whole (raw: as sent), what follows is kept.
    {"\x1b[15~x", {'x'}, {}},
    {"\x1b[1;5Ay", {'y'}, {}},
    {"\x1b[[Xz", {'z'}, {}},
    {"\x1b[[B", {}, {}},  // the Linux console's F2
    {"\x1bOxw", {'w'}, {}},
    // ESC before a byte that starts no sequence: both are keys.
    {"\x1bx", {0x1B, 'x'}, {}},
    {"\x1b\r", {0x1B, 0x0D}, {}},
    {"\x1b\x1b[A", {0x1B, 0x1B, 'A'}, {}},
    // A control byte breaks off a started sequence and stays a key; a second ESC starts
    // another sequence.
    {"\x1b[\x03", {0x03}, {}},
    {"\x1bO\x1bOP", {0xF1}, {0x1B, 'O', raw_function_key}},
    {"\x1b[1\x1b[11~", {0xF1}, {0x1B, '[', '1', raw_function_key}},
};

std::string shown(const KeyCase& c, bool raw) {
  return testing::PrintToString(c.bytes) + (raw ? " raw" : " translated");
}

Keys decode(std::string_view bytes, bool raw, bool* pending = nullptr) {
  KeyDecoder decoder;
  decoder.set_raw(raw);
  std::deque<int> keys;
  for (char c : bytes) decoder.feed(static_cast<std::uint8_t>(c), keys);
  if (pending != nullptr) *pending = decoder.pending();
  return {keys.begin(), keys.end()};
}

TEST(KeyDecoder, TerminalSequencesBecomeKeysInEitherMode) {
  for (const bool raw : {false, true}) {
    for (const auto& c : key_cases) {
      const Keys expected = expected_keys(c, raw);
      bool pending = true;
      EXPECT_EQ(decode(c.bytes, raw, &pending), expected) << shown(c, raw);
      EXPECT_FALSE(pending) << shown(c, raw);
    }
  }
}

TEST(KeyDecoder, UnfinishedSequenceWaitsThenFlushesAsKeys) {
  const std::pair<std::string, Keys> cases[] = {
      {"\x1b", {0x1B}},
      {"\x1b[", {0x1B, '['}},
      {"\x1bO", {0x1B, 'O'}},
      {"q\x1b[1", {0x1B, '[', '1'}},
  };
  for (const bool raw : {false, true}) {
    for (const auto& [bytes, expected] : cases) {
      KeyDecoder decoder;
      decoder.set_raw(raw);
      std::deque<int> keys;
      for (char ch : bytes) decoder.feed(static_cast<std::uint8_t>(ch), keys);
      EXPECT_TRUE(decoder.pending());
      keys.clear();
      decoder.flush_pending(keys);
      EXPECT_FALSE(decoder.pending());
      EXPECT_EQ(Keys(keys.begin(), keys.end()), expected) << testing::PrintToString(bytes);
    }
  }
}

TEST(KeyDecoder, WaitRunsFromTheLastBurst) {
  for (const bool raw : {false, true}) {
    KeyDecoder decoder;
    decoder.set_raw(raw);
    std::deque<int> keys;
    EXPECT_EQ(decoder.deadline_us(), -1);
    decoder.feed(0x1B, keys);
    decoder.arrived(1000);
    const std::int64_t first = decoder.deadline_us();
    EXPECT_GT(first, 1000);
    EXPECT_FALSE(decoder.wait_over(first - 1));
    EXPECT_TRUE(decoder.wait_over(first));
    // More of the sequence before the wait is over: it waits again from then.
    decoder.feed('[', keys);
    decoder.arrived(first - 1);
    EXPECT_FALSE(decoder.wait_over(first));
    EXPECT_TRUE(decoder.wait_over(decoder.deadline_us()));
    decoder.feed('1', keys);
    decoder.feed('1', keys);
    decoder.feed('~', keys);
    EXPECT_EQ(Keys(keys.begin(), keys.end()), Keys{raw ? raw_function_key : 0xF1});
    EXPECT_EQ(decoder.deadline_us(), -1);
    EXPECT_FALSE(decoder.wait_over(first * 10));
  }
}

TEST(KeyDecoder, EndlessParametersAreDroppedWithTheirSequence) {
  KeyDecoder decoder;
  std::deque<int> keys;
  decoder.feed(0x1B, keys);
  decoder.feed('[', keys);
  for (int i = 0; i < 1000; ++i) decoder.feed('1', keys);
  decoder.feed('k', keys);
  decoder.feed('z', keys);
  EXPECT_EQ(Keys(keys.begin(), keys.end()), Keys{'z'});
  EXPECT_FALSE(decoder.pending());
}

TEST(KeyDecoder, ModeSwitchFinishesAStartedSequenceUnderTheNewMode) {
  KeyDecoder decoder;
  std::deque<int> keys;
  decoder.feed(0x1B, keys);
  decoder.feed('[', keys);
  decoder.set_raw(true);
  decoder.feed('A', keys);
  decoder.set_raw(false);
  decoder.feed(0x1B, keys);
  decoder.feed('[', keys);
  decoder.feed('A', keys);
  EXPECT_EQ(Keys(keys.begin(), keys.end()), (Keys{0x1B, '[', 'A', 0x1B, 'A'}));
}

// ---------------------------------------------------------------------------------------
// The console double

Keys drain(sim::ScreenConsole& console) {
  Keys keys;
  for (int key; (key = console.poll_key()) != no_key;) keys.push_back(key);
  return keys;
}

TEST(ScreenConsole, TypedTerminalBytesGoThroughTheDecoder) {
  for (const bool raw : {false, true}) {
    for (const auto& c : key_cases) {
      const Keys expected = expected_keys(c, raw);
      // Every cut into two bursts, the program looking in between; the clock stands still.
      for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
        sim::World world;
        sim::VirtualClock clock(world);
        sim::ScreenConsole console;
        console.use_clock(clock);
        console.set_ctrl_c_breaks(false);
        console.set_raw_keys(raw);
        EXPECT_EQ(console.raw_keys(), raw);
        console.type_terminal(std::string_view(c.bytes).substr(0, cut));
        Keys keys = drain(console);
        console.type_terminal(std::string_view(c.bytes).substr(cut));
        for (int key : drain(console)) keys.push_back(key);
        EXPECT_EQ(keys, expected) << shown(c, raw) << " cut at " << cut;
      }
    }
  }
}

TEST(ScreenConsole, TypedKeysStayProgramKeyCodes) {
  sim::ScreenConsole console;
  console.set_raw_keys(true);
  console.type(
      "\x08\x1b"
      "A\xf1");
  EXPECT_EQ(drain(console), (Keys{0x08, 0x1B, 'A', 0xF1}));
}

TEST(ScreenConsole, CtrlCBreaksInBothModesWhileItIsTheBreakKey) {
  for (const bool raw : {false, true}) {
    for (const bool breaks : {true, false}) {
      sim::ScreenConsole console;
      console.set_raw_keys(raw);
      console.set_ctrl_c_breaks(breaks);
      console.type_terminal(
          "a\x03"
          "b");
      EXPECT_EQ(drain(console), (breaks ? Keys{'a', 'b'} : Keys{'a', 0x03, 'b'}));
      EXPECT_EQ(console.take_break(), breaks);
    }
  }
}

TEST(ScreenConsole, LoneEscapeComesAfterTheWaitOnTheClock) {
  for (const bool raw : {false, true}) {
    sim::World world;
    sim::VirtualClock clock(world);
    sim::ScreenConsole console;
    console.use_clock(clock);
    console.set_raw_keys(raw);
    console.type_terminal("x\x1b");
    // The typed bytes wake the idle wait; the ESC then waits for a byte that may follow.
    EXPECT_TRUE(console.key_ready());
    EXPECT_EQ(drain(console), Keys{'x'});
    EXPECT_FALSE(console.key_ready());
    const std::int64_t deadline = console.escape_deadline_us();
    ASSERT_GT(deadline, world.now_us());
    // A byte within the wait completes a sequence.
    console.type_terminal("O");
    EXPECT_EQ(drain(console), Keys{});
    console.type_terminal("P");
    EXPECT_EQ(drain(console), Keys{raw ? raw_function_key : 0xF1});
    // Nothing follows: once the wait is over the bytes are keys, as sent.
    console.type_terminal("\x1bO");
    EXPECT_EQ(drain(console), Keys{});
    world.run_for(KeyDecoder::escape_wait_us);
    EXPECT_TRUE(console.key_ready());
    EXPECT_EQ(drain(console), (Keys{0x1B, 'O'}));
    EXPECT_EQ(console.escape_deadline_us(), -1);
  }
}

// ---------------------------------------------------------------------------------------
// A running copy

TEST(TerminalKeys, BackspaceKeyEditsTheCommandLine) {
  test::OneCopy t;
  t.start();
  t.copy.console.type_terminal(
      "ab\x7f"
      "c\x1b[3~");
  t.world.run_for(0);
  EXPECT_EQ(t.screen().row(21), "A=>ac");
  EXPECT_EQ(t.copy.program.cmd.line_length, 2);
}

TEST(TerminalKeys, LoneEscapeReachesAWaitingQuestionAfterTheWait) {
  test::OneCopy t;
  t.start();
  t.type("c\r");
  // Six questions, each left with ESC; the last ESC could still start a sequence.
  t.copy.console.type_terminal("\x1b\x1b\x1b\x1b\x1b\x1b");
  t.world.run_for(0);
  EXPECT_EQ(t.screen().find_row("THIS SETUP IS SAVED AS"), -1);
  t.world.run_until_idle();
  EXPECT_NE(t.screen().find_row("THIS SETUP IS SAVED AS"), -1);
}

TEST(TerminalKeys, ReadLineEndsWithALoneEscapeTypedAfterText) {
  test::OneCopy t;
  t.start();
  core::LineInput in;
  in.capacity = 10;
  t.copy.console.type_terminal("xyz\x1b");
  t.copy.program.con.read_line(in);
  EXPECT_EQ(in.count, 0);
}

}  // namespace
}  // namespace platform
