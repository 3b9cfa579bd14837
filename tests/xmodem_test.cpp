// XMODEM in the simulated world, on the virtual clock: the test is the sender or the
// receiver at the other end, block by block.
#include <gtest/gtest.h>

#include "tests/support.h"
#include "xmodem/block_codec.h"

namespace {

using test::OneCopy;
using namespace std::string_literals;

constexpr char soh = 0x01;
constexpr char eot = 0x04;
constexpr char ack = 0x06;
constexpr char nak = 0x15;
constexpr std::int64_t second = 1'000'000;

std::string data_of(std::size_t size, int seed = 0) {
  std::string s;
  for (std::size_t i = 0; i < size; ++i) s += static_cast<char>((i * 7 + seed) % 251);
  return s;
}

// A block as a sender puts it on the line; data shorter than 128 is padded with pad.
std::string block(std::uint8_t number, std::string data, char pad = 0x1A) {
  data.resize(xmodem::block_data_size, pad);
  std::array<std::uint8_t, xmodem::block_data_size> bytes{};
  std::copy(data.begin(), data.end(), bytes.begin());
  const auto b = xmodem::build_block(number, bytes);
  return std::string(b.begin(), b.end());
}

struct Xmodem : OneCopy {
  Xmodem() {
    start();
    type("t\r");
    peer.receive_all();
  }
  // G up to the first NAK.
  void receive_into(const std::string& name) {
    type("\x16g");
    type(name + "\r");
    type("n");
  }
  // S up to the wait for the first NAK.
  void send_file(const std::string& name) {
    type("\x16s");
    type(name + "\r");
    type("n");
  }
  void host(const std::string& bytes) {
    peer.send(bytes);
    world.run_for(0);
  }
  std::string sent() { return peer.receive_all(); }
  bool failed() { return copy.program.input.last_command_failed; }
  bool shows(const std::string& text) { return screen().find_row(text) != -1; }
  // Said at some time, also when a later line overwrote it in place.
  bool said(const std::string& text) { return copy.console.output.find(text) != std::string::npos; }
  bool file_open() { return copy.program.xmodem.xmodem_file_open; }
};

// ---------------------------------------------------------------------------------------
// The block codec

TEST(XmodemCodec, HeaderVerdicts) {
  struct Case {
    std::uint8_t number;
    std::uint8_t inverse;
    std::uint32_t count;
    xmodem::Header verdict;
  };
  using H = xmodem::Header;
  const Case cases[] = {
      {1, 1, 0, H::expected},
      {9, 2, 1, H::expected},     // a damaged number byte, the complement names block 2
      {2, 9, 1, H::expected},     // the number alone is enough
      {1, 1, 1, H::repeat},       // the block written last
      {0, 0, 256, H::repeat},     // block 256 is numbered 0, also after the wrap
      {1, 1, 256, H::expected},   // block 257
      {255, 255, 256, H::later},  // out of step
      {3, 3, 1, H::later},
      {7, 9, 1, H::inconsistent},  // neither names block 2, and they disagree
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xmodem::classify_header(c.number, c.inverse, c.count), c.verdict)
        << +c.number << " " << +c.inverse << " " << c.count;
  }
  const std::string b = block(5, "abc", 0);
  EXPECT_EQ(b.size(), 132u);
  EXPECT_EQ(b.substr(0, 3), "\x01\x05\xfa");
  EXPECT_EQ(static_cast<std::uint8_t>(b.back()), ('a' + 'b' + 'c') % 256);
}

TEST(Xmodem, TheFramingLineIsFollowedByTheHeadingAndTheNamePrompt) {
  for (const auto& [letter, prompt] : {std::pair{"g", "Receive file name? (or RET):"},
                                       std::pair{"s", "Send file name? (or RET):"}}) {
    SCOPED_TRACE(letter);
    Xmodem t;
    t.type("\x16"s + letter);
    const auto& screen = t.screen();
    const int row = screen.find_row("Automatically setting port to 8 bits, 1 stop, no parity");
    ASSERT_NE(row, -1);
    ASSERT_LE(row + 5, screen.cursor_row());
    const std::string rows[] = {"", "XMODEM FILE TRANSFER", "", "", prompt};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(screen.row(row + 1 + i), rows[i]) << i;
  }
}

// ---------------------------------------------------------------------------------------
// Receiving

TEST(XmodemReceive, ThreeBlocksArriveWithTheSendersPadding) {
  Xmodem t;
  t.copy.program.settings.record.data_bits = 7;
  t.receive_into("in.bin");
  EXPECT_EQ(t.copy.program.settings.record.data_bits, 8);
  EXPECT_TRUE(t.shows("Automatically setting port to 8 bits, 1 stop, no parity"));
  EXPECT_EQ(t.sent(), std::string(1, nak));
  EXPECT_TRUE(t.failed());
  const std::string data = data_of(300);
  std::string answers;
  for (int i = 0; i < 3; ++i) {
    t.host(block(static_cast<std::uint8_t>(i + 1), data.substr(i * 128, 128)));
    answers += t.sent();
  }
  EXPECT_EQ(answers, std::string(3, ack));
  EXPECT_TRUE(t.shows("       3 Blocks received,        0 block(s) repeated."));
  t.host(std::string(1, eot));
  EXPECT_EQ(t.sent(), "");  // the end is taken only after a quiet moment
  t.world.run_for(100'000);
  EXPECT_EQ(t.sent(), std::string(1, ack));
  EXPECT_TRUE(t.shows("Transfer successfully completed."));
  EXPECT_FALSE(t.failed());
  EXPECT_FALSE(t.file_open());
  std::string expected = data;
  expected.resize(384, 0x1A);
  EXPECT_EQ(t.dir.read("IN.BIN"), expected);
}

TEST(XmodemReceive, NineNaksTenSecondsApartThenTheAbort) {
  Xmodem t;
  t.receive_into("in.bin");
  std::string naks = t.sent();
  for (int i = 0; i < 8; ++i) {
    t.world.run_for(10 * second - 1);
    EXPECT_EQ(t.sent(), "") << i;
    t.world.run_for(1);
    naks += t.sent();
  }
  EXPECT_EQ(naks, std::string(9, nak));
  EXPECT_TRUE(t.shows("Aborting, due to no 'SOH'"));
  EXPECT_FALSE(t.file_open());
  EXPECT_TRUE(t.failed());
  EXPECT_TRUE(t.dir.exists("IN.BIN"));
  EXPECT_EQ(t.dir.read("IN.BIN"), "");
  EXPECT_TRUE(t.copy.program.terminal.terminal_mode_active);
}

// Receives count blocks of data_of(128 * count) correctly; returns the data.
std::string receive_blocks(Xmodem& t, std::uint32_t count) {
  // One at a time, as a sender waits for each answer: the receiver throws away what comes
  // before its answer.
  const std::string data = data_of(128 * count, 3);
  std::string answers;
  for (std::uint32_t i = 0; i < count; ++i) {
    t.host(block(static_cast<std::uint8_t>(i + 1), data.substr(i * 128, 128)));
    answers += t.sent();
  }
  EXPECT_EQ(answers, std::string(count, ack));
  return data;
}

TEST(XmodemReceive, RepeatAfterTheWrapIsAcknowledgedAndNotWritten) {
  Xmodem t;
  t.receive_into("in.bin");
  t.sent();
  const std::string data = receive_blocks(t, 256);
  // Block 256 was numbered 0; the sender did not see its ACK and sends it again.
  t.host(block(0, data.substr(255 * 128, 128)));
  EXPECT_EQ(t.sent(), std::string(1, ack));
  EXPECT_TRUE(t.said("Wrong block number received ..."));
  t.host(block(1, std::string(128, 'z')));
  EXPECT_EQ(t.sent(), std::string(1, ack));
  t.host(std::string(1, eot));
  t.world.run_for(second);
  EXPECT_FALSE(t.failed());
  EXPECT_EQ(t.dir.read("IN.BIN"), data + std::string(128, 'z'));
  EXPECT_TRUE(t.shows("     257 Blocks received,        0 block(s) repeated."));
}

TEST(XmodemReceive, HeaderCases) {
  struct Case {
    const char* what;
    std::string header;  // after the first block
    std::string answer;
    const char* message;
    bool written;
  };
  const Case cases[] = {
      {"a damaged number byte", "\x01\x77\xfd", std::string(1, ack), nullptr, true},
      {"an inconsistent header", "\x01\x77\x44", std::string(1, nak), "Checksum error", false},
      {"a repeat of block 1", "\x01\x01\xfe", std::string(1, ack), "Wrong block number", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Xmodem t;
    t.receive_into("in.bin");
    t.sent();
    const std::string first = data_of(128, 1);
    t.host(block(1, first));
    EXPECT_EQ(t.sent(), std::string(1, ack));
    const std::string second_data = data_of(128, 2);
    std::array<std::uint8_t, 128> bytes{};
    std::copy(second_data.begin(), second_data.end(), bytes.begin());
    t.host(c.header + second_data + static_cast<char>(xmodem::checksum(bytes)));
    EXPECT_EQ(t.sent(), c.answer);
    if (c.message != nullptr) {
      EXPECT_TRUE(t.said(c.message));
    }
    t.host(std::string(1, eot));
    t.world.run_for(second);
    EXPECT_EQ(t.dir.read("IN.BIN"), c.written ? first + second_data : first);
  }
}

TEST(XmodemReceive, PhaseIsLost) {
  Xmodem t;
  t.receive_into("in.bin");
  t.sent();
  const std::string first = data_of(128);
  t.host(block(1, first));
  t.sent();
  t.host(block(3, data_of(128)));
  EXPECT_TRUE(t.shows("Phase is lost. transfer aborted."));
  // Byte for byte, the NUL and the second bell too.
  EXPECT_TRUE(t.said("\x07\n\rPhase is lost. transfer aborted.\n\r\x00\x07"s));
  EXPECT_EQ(t.sent(), "");
  EXPECT_FALSE(t.file_open());
  EXPECT_TRUE(t.failed());
  EXPECT_EQ(t.dir.read("IN.BIN"), first);
}

TEST(XmodemReceive, TenChecksumErrorsInARowEndIt) {
  Xmodem t;
  t.receive_into("in.bin");
  t.sent();
  std::string bad = block(1, data_of(128));
  bad.back() = static_cast<char>(bad.back() + 1);
  for (int i = 0; i < 9; ++i) {
    t.host(bad);
    EXPECT_EQ(t.sent(), std::string(1, nak)) << i;
  }
  EXPECT_TRUE(t.shows("Checksum error, repeating a block ..."));
  t.host(bad);
  EXPECT_EQ(t.sent(), std::string(1, nak));
  EXPECT_TRUE(t.shows("Too many errors, transfer aborted."));
  EXPECT_FALSE(t.file_open());
}

TEST(XmodemReceive, HeaderWaitsRunOutAfterTwentyFiveSilentSeconds) {
  Xmodem t;
  t.receive_into("in.bin");
  t.sent();
  t.host(block(1, data_of(128)));
  t.sent();
  t.world.run_for(25 * second - 1);
  EXPECT_FALSE(t.shows("Too many errors"));
  t.world.run_for(1);
  EXPECT_TRUE(t.shows("Too many errors, transfer aborted."));
  EXPECT_EQ(t.sent(), "");
}

TEST(XmodemReceive, EscIsNoticedAfterABlocksData) {
  Xmodem t;
  t.receive_into("in.bin");
  t.sent();
  const std::string b = block(1, data_of(128));
  t.host(b.substr(0, 60));
  t.copy.console.type_key(0x1B);
  t.world.run_for(0);
  EXPECT_FALSE(t.shows("Aborted locally"));
  t.host(b.substr(60));
  EXPECT_TRUE(t.shows("Aborted locally"));
  EXPECT_EQ(t.sent(), "");
  EXPECT_FALSE(t.file_open());
}

TEST(XmodemReceive, EscWithNothingWrittenLeavesNoFile) {
  struct Case {
    const char* what;
    int blocks_before;     // received whole before the ESC
    std::size_t of_block;  // bytes of the next block that come with the ESC
  };
  for (const Case c : {Case{"at the first wait", 0, 0}, Case{"in the first block", 0, 132},
                       Case{"after a block", 1, 132}}) {
    SCOPED_TRACE(c.what);
    Xmodem t;
    t.receive_into("in.bin");
    t.sent();
    const std::string data = receive_blocks(t, static_cast<std::uint32_t>(c.blocks_before));
    t.copy.console.type_key(0x1B);
    t.host(
        block(static_cast<std::uint8_t>(c.blocks_before + 1), data_of(128)).substr(0, c.of_block));
    t.world.run_for(second);
    EXPECT_TRUE(t.shows("Aborted locally"));
    EXPECT_FALSE(t.file_open());
    EXPECT_TRUE(t.failed());
    EXPECT_EQ(t.dir.exists("IN.BIN"), c.blocks_before > 0);
    if (c.blocks_before > 0) {
      EXPECT_EQ(t.dir.read("IN.BIN"), data);
    }
  }
}

TEST(XmodemReceive, EndOfFileWhileABlockIsOwedIsAFailure) {
  Xmodem t;
  t.receive_into("in.bin");
  t.sent();
  t.host(block(1, data_of(128)));
  std::string bad = block(2, data_of(128, 5));
  bad.back() = static_cast<char>(bad.back() + 1);
  t.host(bad);
  EXPECT_EQ(t.sent(), std::string(1, ack) + nak);
  t.host(std::string(1, eot));
  t.world.run_for(second);
  EXPECT_EQ(t.sent(), std::string(1, ack));
  EXPECT_FALSE(t.shows("Transfer successfully completed."));
  EXPECT_TRUE(t.shows("transfer failed"));
  EXPECT_TRUE(t.failed());
  EXPECT_FALSE(t.file_open());
}

TEST(XmodemReceive, ARepeatOfTheLastBlockAfterANakIsNotOwed) {
  // The block asked for again was the last one written, sent again with a damaged header.
  Xmodem t;
  t.receive_into("in.bin");
  t.sent();
  const std::string data = receive_blocks(t, 2);
  std::string damaged = block(2, data.substr(128));
  damaged[2] = 0x44;
  t.host(damaged);
  EXPECT_EQ(t.sent(), std::string(1, nak));
  t.host(block(2, data.substr(128)));
  EXPECT_EQ(t.sent(), std::string(1, ack));
  t.host(std::string(1, eot));
  t.world.run_for(second);
  EXPECT_EQ(t.sent(), std::string(1, ack));
  EXPECT_TRUE(t.shows("Transfer successfully completed."));
  EXPECT_FALSE(t.said("transfer failed"));
  EXPECT_FALSE(t.failed());
  EXPECT_EQ(t.dir.read("IN.BIN"), data);
}

TEST(XmodemReceive, AnEotInsideABlockIsNotTheEnd) {
  // Block 4's SOH is lost: its number byte 0x04 comes where a header was awaited.
  Xmodem t;
  t.receive_into("in.bin");
  t.sent();
  const std::string data = receive_blocks(t, 3);
  const std::string fourth = block(4, data_of(128, 9));
  t.host(fourth.substr(1));
  t.world.run_for(second);
  EXPECT_EQ(t.sent(), "");
  EXPECT_FALSE(t.shows("Transfer successfully completed."));
  // The sender hears nothing and sends the block again.
  t.host(fourth);
  EXPECT_EQ(t.sent(), std::string(1, ack));
  t.host(std::string(1, eot));
  t.world.run_for(second);
  EXPECT_FALSE(t.failed());
  EXPECT_EQ(t.dir.read("IN.BIN"), data + data_of(128, 9));
}

TEST(XmodemReceive, AHeaderlessBlockWhoseChecksumIs0x04IsNotTheEnd) {
  // A block that loses its first bytes passes by as bytes between blocks; when its checksum
  // byte is 0x04, the line then falls quiet as after an EOT, for the sender waits for its
  // answer. 127 bytes of 0x02 and one 0x06 add up to 0x104, and no byte after the SOH is 0x01.
  const std::string ends_in_0x04 = std::string(127, '\x02') + '\x06';
  struct Case {
    const char* what;
    std::uint8_t lost;  // the block that loses its first bytes
    std::size_t bytes;  // how many
  };
  // A first block that loses only its SOH still shows one: its number, 0x01.
  for (const Case c :
       {Case{"the first block, its SOH and number", 1, 2}, Case{"a later block, its SOH", 2, 1}}) {
    SCOPED_TRACE(c.what);
    Xmodem t;
    t.receive_into("in.bin");
    t.sent();
    const std::string before = receive_blocks(t, c.lost - 1u);
    const std::string damaged = block(c.lost, ends_in_0x04);
    ASSERT_EQ(damaged.back(), eot);
    t.host(damaged.substr(c.bytes));
    t.world.run_for(second);
    // Asked for again, not taken as the end.
    EXPECT_EQ(t.sent(), std::string(1, nak));
    EXPECT_FALSE(t.said("Transfer successfully completed."));
    t.host(damaged);
    t.host(block(static_cast<std::uint8_t>(c.lost + 1), data_of(128, 4)));
    EXPECT_EQ(t.sent(), std::string(2, ack));
    t.host(std::string(1, eot));
    t.world.run_for(second);
    EXPECT_EQ(t.sent(), std::string(1, ack));
    EXPECT_TRUE(t.shows("Transfer successfully completed."));
    EXPECT_EQ(t.dir.read("IN.BIN"), before + ends_in_0x04 + data_of(128, 4));
  }
}

TEST(XmodemReceive, AnEotAfterStrayBytesIsTakenWhenRepeated) {
  // An end comes straight after an answer; one after other bytes is asked for again.
  Xmodem t;
  t.receive_into("in.bin");
  t.sent();
  const std::string data = receive_blocks(t, 1);
  t.host("\x7f\x04");
  t.world.run_for(second);
  EXPECT_EQ(t.sent(), std::string(1, nak));
  EXPECT_FALSE(t.said("Transfer successfully completed."));
  t.host(std::string(1, eot));
  t.world.run_for(second);
  EXPECT_EQ(t.sent(), std::string(1, ack));
  EXPECT_TRUE(t.shows("Transfer successfully completed."));
  EXPECT_FALSE(t.failed());
  EXPECT_EQ(t.dir.read("IN.BIN"), data);
}

TEST(XmodemReceive, AMissingDataByteMakesTheBlockBad) {
  Xmodem t;
  t.receive_into("in.bin");
  t.sent();
  const std::string b = block(1, data_of(128));
  // One data byte short: the block is not taken with a zero in its place.
  t.host(b.substr(0, 100) + b.substr(101, 27));
  t.world.run_for(2 * second);
  EXPECT_EQ(t.sent(), std::string(1, nak));
  t.host(b);
  EXPECT_EQ(t.sent(), std::string(1, ack));
  t.host(std::string(1, eot));
  t.world.run_for(second);
  EXPECT_FALSE(t.failed());
  EXPECT_EQ(t.dir.read("IN.BIN"), data_of(128));
}

TEST(XmodemReceive, AnEotBeforeAnyBlockIsTakenOnlyWhenRepeated) {
  // An empty file's sender repeats the EOT that got a NAK; one byte of noise is not repeated.
  for (const bool repeated : {true, false}) {
    SCOPED_TRACE(repeated ? "the sender's EOT, repeated" : "a lone 0x04, then silence");
    Xmodem t;
    t.receive_into("in.bin");
    t.sent();
    t.host(std::string(1, eot));
    t.world.run_for(second);
    EXPECT_EQ(t.sent(), std::string(1, nak));
    EXPECT_FALSE(t.said("Transfer successfully completed."));
    if (repeated) {
      t.host(std::string(1, eot));
      t.world.run_for(second);
      EXPECT_EQ(t.sent(), std::string(1, ack));
      EXPECT_TRUE(t.shows("Transfer successfully completed."));
      EXPECT_FALSE(t.failed());
      EXPECT_TRUE(t.dir.exists("IN.BIN"));
      EXPECT_EQ(t.dir.read("IN.BIN"), "");
    } else {
      t.world.run_for(90 * second);
      EXPECT_EQ(t.sent(), std::string(7, nak));  // nine in all
      EXPECT_TRUE(t.shows("Aborting, due to no 'SOH'"));
      EXPECT_FALSE(t.said("Transfer successfully completed."));
      EXPECT_TRUE(t.failed());
    }
    EXPECT_FALSE(t.file_open());
  }
}

TEST(XmodemReceive, FirstHeaderTimingOutReturnsToTheTerminalLoop) {
  Xmodem t;
  t.receive_into("in.bin");
  t.sent();
  t.host(std::string(1, soh));
  t.world.run_for(80 * second);
  EXPECT_TRUE(t.shows("* TIME-OUT *"));
  EXPECT_FALSE(t.file_open());
  EXPECT_TRUE(t.failed());
  EXPECT_TRUE(t.copy.program.terminal.terminal_mode_active);
  // The terminal loop runs again: host text is shown.
  t.host("back");
  EXPECT_NE(t.copy.console.raw_output.find("back"), std::string::npos);
}

TEST(XmodemReceive, NamePrompts) {
  Xmodem t;
  t.dir.write("OLD.BIN", "old");
  t.type("\x16g");
  t.type("*.bin\r");
  EXPECT_TRUE(t.shows("Wild cards: '*' and '?' are not permitted."));
  t.type("old.bin\r");
  EXPECT_TRUE(t.shows("File exists, overwrite (y/n)?"));
  t.type("x");  // not y: the name again
  EXPECT_EQ(t.dir.read("OLD.BIN"), "old");
  t.type("\r");
  EXPECT_TRUE(t.shows("Returning to terminal mode, XMODEM aborted."));
  EXPECT_EQ(t.sent(), "");
  // The remote prompt goes to the sender when asked for.
  t.type("\x16g");
  t.type("old.bin\ryy");
  const std::string sent = t.sent();
  EXPECT_NE(sent.find("Please send file now ... \n\r"), std::string::npos);
  EXPECT_EQ(sent.back(), nak);
  EXPECT_EQ(t.dir.read("OLD.BIN"), "");
}

TEST(XmodemReceive, FailedWritesEndTheTransfer) {
  Xmodem t;
  t.receive_into("in.bin");
  t.sent();
  {
    test::FileSizeLimit limit(200);
    t.host(block(1, data_of(128)));
    t.host(block(2, data_of(128, 1)));
  }
  EXPECT_EQ(t.sent(), std::string(1, ack));  // the second block gets no answer
  EXPECT_TRUE(t.shows("Disk full! File closed, transfer aborted."));
  EXPECT_TRUE(t.failed());
  EXPECT_FALSE(t.file_open());
  EXPECT_EQ(t.dir.read("IN.BIN"), data_of(128));
}

// ---------------------------------------------------------------------------------------
// Sending

// Answers every block with ACK; returns what came, blocks and EOTs.
std::string acknowledge_all(Xmodem& t, int rounds) {
  std::string got;
  for (int i = 0; i < rounds; ++i) {
    const std::string s = t.sent();
    got += s;
    if (s.empty()) break;
    t.host(std::string(1, ack));
  }
  return got;
}

TEST(XmodemSend, ThreeBlocksWithZeroPaddingThenEot) {
  Xmodem t;
  t.dir.write("OUT.BIN", data_of(300));
  t.send_file("out.bin");
  EXPECT_TRUE(t.shows("       3 Total blocks."));
  EXPECT_EQ(t.sent(), "");
  t.world.run_for(30 * second);  // the receiver takes its time
  t.host(std::string(1, nak));
  const std::string got = acknowledge_all(t, 10);
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    std::string part = data_of(300).substr(i * 128, 128);
    expected += block(static_cast<std::uint8_t>(i + 1), part, 0);
  }
  expected += eot;
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(t.shows("Transfer successfully completed."));
  EXPECT_TRUE(t.shows("       3 Blocks sent,            0 block(s) repeated."));
  EXPECT_FALSE(t.failed());
  EXPECT_FALSE(t.file_open());
}

TEST(XmodemSend, BlockNumbersWrapAndWholeRecordsEndAtTheRead) {
  Xmodem t;
  t.dir.write("OUT.BIN", data_of(257 * 128));
  t.send_file("out.bin");
  t.host(std::string(1, nak));
  const std::string got = acknowledge_all(t, 300);
  ASSERT_EQ(got.size(), 257 * 132 + 1);
  EXPECT_EQ(got.substr(255 * 132, 3), "\x01\x00\xff"s);
  EXPECT_EQ(got.substr(256 * 132, 3), "\x01\x01\xfe");
  EXPECT_EQ(got.back(), eot);
}

TEST(XmodemSend, AnswersOtherThanAck) {
  Xmodem t;
  t.dir.write("OUT.BIN", data_of(10));
  t.send_file("out.bin");
  t.host("xx" + std::string(1, nak));  // what comes before the first NAK is thrown away
  const std::string first = t.sent();
  EXPECT_EQ(first.size(), 132u);
  t.host("?");  // neither ACK nor NAK: the same block again
  EXPECT_EQ(t.sent(), first);
  t.world.run_for(5 * second);  // no answer at all: again
  EXPECT_EQ(t.sent(), first);
  EXPECT_TRUE(t.shows("Checksum error, repeating a block ..."));
  EXPECT_EQ(t.copy.program.xmodem.repeat_count, 2);
  for (int i = 0; i < 7; ++i) {
    t.host(std::string(1, nak));
    EXPECT_EQ(t.sent(), first) << i;
  }
  t.host(std::string(1, nak));
  EXPECT_TRUE(t.shows("Too many errors, transfer aborted."));
  EXPECT_EQ(t.sent(), "");
  EXPECT_TRUE(t.failed());
}

TEST(XmodemSend, EotIsRepeatedOnlyAfterTenSecondsAndFiveTimesAtMost) {
  Xmodem t;
  t.dir.write("OUT.BIN", data_of(10));
  t.send_file("out.bin");
  t.host(std::string(1, nak));
  t.sent();
  t.host(std::string(1, ack));
  EXPECT_EQ(t.sent(), std::string(1, eot));
  t.host(std::string(1, nak));  // ignored
  EXPECT_EQ(t.sent(), "");
  std::string eots;
  for (int i = 0; i < 4; ++i) {
    t.world.run_for(10 * second);
    eots += t.sent();
  }
  EXPECT_EQ(eots, std::string(4, eot));
  t.world.run_for(10 * second);
  EXPECT_TRUE(t.shows("'EOT' not acknowledged, file closed, returning to terminal mode."));
  EXPECT_TRUE(t.failed());
}

TEST(XmodemSend, EmptyFileIsAnEotAtTheFirstNak) {
  Xmodem t;
  t.dir.write("OUT.BIN", "");
  t.send_file("out.bin");
  EXPECT_TRUE(t.shows("       0 Total blocks."));
  t.host(std::string(1, nak));
  EXPECT_EQ(t.sent(), std::string(1, eot));
  t.host(std::string(1, ack));
  EXPECT_TRUE(t.shows("Transfer successfully completed."));
  EXPECT_FALSE(t.failed());
}

TEST(XmodemSend, NoNakWithinFiftyNineSeconds) {
  Xmodem t;
  t.dir.write("OUT.BIN", "x");
  t.send_file("out.bin");
  t.world.run_for(59 * second - 1);
  EXPECT_FALSE(t.shows("Aborting, due to no 'NAK'"));
  t.host("junk");  // does not restart the wait
  t.world.run_for(1);
  EXPECT_TRUE(t.shows("Aborting, due to no 'NAK'"));
  EXPECT_FALSE(t.file_open());
}

TEST(XmodemSend, NamePromptsAndTooLargeFiles) {
  Xmodem t;
  t.type("\x16s");
  t.type("none.bin\r");
  EXPECT_TRUE(t.shows("File not found."));
  { std::ofstream(t.dir.file("HUGE.BIN")); }
  std::filesystem::resize_file(t.dir.file("HUGE.BIN"), 5ull << 30);
  t.type("huge.bin\r");
  EXPECT_TRUE(
      t.shows("HUGE     BIN        ... is too large for the link (4 GiB or more): not sent."));
  EXPECT_FALSE(t.file_open());
  t.type("\r");
  EXPECT_TRUE(t.shows("Returning to terminal mode, XMODEM aborted."));
  EXPECT_EQ(t.sent(), "");
}

TEST(XmodemSend, RefusedWhileDownloading) {
  Xmodem t;
  t.type(
      "\x16"
      "dcap.txt\r");
  t.dir.write("OUT.BIN", "x");
  t.type("\x16s");
  EXPECT_TRUE(t.shows("Close the download file before XMODEM transfers!"));
  EXPECT_FALSE(t.shows("Send file name?"));
}

TEST(Xmodem, BreakClosesTheFile) {
  Xmodem t;
  t.receive_into("in.bin");
  t.host(block(1, data_of(128)));
  t.copy.console.press_break();
  t.world.run_for(0);
  EXPECT_FALSE(t.file_open());
  EXPECT_TRUE(t.shows("A=>"));
  EXPECT_EQ(t.dir.read("IN.BIN"), data_of(128));
}

}  // namespace
