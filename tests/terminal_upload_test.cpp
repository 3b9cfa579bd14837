// ASCII upload in the simulated world: what goes down the line, the progress on the screen,
// pausing by the host's XOFF, the echo wait, and the dialogue's refusals.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

using test::OneCopy;

struct Upload : OneCopy {
  Upload() {
    start();
    type("t\r");
  }
  // Starts an upload of name with the two answers.
  void begin(const std::string& name, char suppress, char wait) {
    peer.receive_all();
    type("\x16u");
    type(name + "\r");
    type(std::string(1, suppress));
    type(std::string(1, wait));
  }
  std::string sent() { return peer.receive_all(); }
  const std::string& out() { return copy.console.output; }
};

std::string progress(std::uint32_t remaining) {
  return std::string(35, '\x08') + core::format_decimal(remaining) + " bytes still to upload ... ";
}

std::string numbered(std::size_t size) {
  std::string s;
  for (std::size_t i = 0; i < size; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

TEST(AsciiUpload, SendsTheFileInRecordsWithItsProgress) {
  Upload t;
  t.dir.write("UP.TXT", numbered(300));
  t.begin("up.txt", 'n', 'n');
  EXPECT_EQ(t.sent(), numbered(300));
  EXPECT_NE(t.out().find("UP       TXT     300 (total bytes)  " + std::string(36, ' ')),
            std::string::npos);
  // One progress text per record read, and one at the end.
  const std::size_t first = t.out().find(progress(300));
  const std::size_t second = t.out().find(progress(172));
  const std::size_t third = t.out().find(progress(44));
  const std::size_t last = t.out().find(progress(0));
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_LT(third, last);
  EXPECT_NE(last, std::string::npos);
  EXPECT_NE(t.screen().find_row("Upload completed."), -1);
  EXPECT_FALSE(t.copy.program.terminal.upload_open);
}

TEST(AsciiUpload, WhatIsSent) {
  struct Case {
    std::string file;
    char suppress;
    std::string sent;
  };
  const Case cases[] = {
      // ^Z ends the file once sent.
      {"abc\x1a"
       "def",
       'n', "abc\x1a"},
      // Line feeds left out, but counted: the upload still completes at the file's end.
      {"one\r\ntwo\r\n", 'y', "one\rtwo\r"},
      {"one\r\ntwo\r\n", 'n', "one\r\ntwo\r\n"},
      // An empty file sends nothing at all.
      {"", 'n', ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.file));
    Upload t;
    t.dir.write("UP.TXT", c.file);
    t.begin("up.txt", c.suppress, 'n');
    EXPECT_EQ(t.sent(), c.sent);
    EXPECT_NE(t.screen().find_row("Upload completed."), -1);
  }
}

TEST(AsciiUpload, SevenDataBitsClearTheHighBit) {
  Upload t;
  t.copy.program.settings.record.data_bits = 7;
  t.dir.write("UP.TXT", "a\xe9z");
  t.begin("up.txt", 'n', 'n');
  EXPECT_EQ(t.sent(), "a\x69z");
}

TEST(AsciiUpload, EchoWaitSendsOneCharacterPerReceivedOne) {
  Upload t;
  t.dir.write("UP.TXT", numbered(130));
  t.begin("up.txt", 'n', 'y');
  // Also across the record boundary at 128: one character, then nothing until the host
  // sends something, which is shown.
  std::string echoed;
  for (std::size_t i = 0; i < 130; ++i) {
    ASSERT_EQ(t.sent(), numbered(130).substr(i, 1)) << i;
    t.world.run_for(1'000'000);
    ASSERT_EQ(t.sent(), "") << i;
    const char echo = static_cast<char>('a' + i % 26);
    echoed += echo;
    t.peer.send(std::string(1, echo));
    t.world.run_for(0);
  }
  EXPECT_NE(t.screen().find_row("Upload completed."), -1);
  EXPECT_NE(t.copy.console.raw_output.find(echoed), std::string::npos);
  EXPECT_EQ(t.out().find("bytes still to upload"), std::string::npos);
}

TEST(AsciiUpload, HostXoffPausesUntilAnyCharacter) {
  Upload t;
  t.dir.write("UP.TXT", numbered(10));
  std::size_t written = 0;
  t.modem.a().fault = [&](std::uint8_t&, std::size_t) {
    if (++written == 3) t.peer.send("\x13");
  };
  t.begin("up.txt", 'n', 'n');
  EXPECT_EQ(t.sent(), numbered(3));
  t.world.run_for(5'000'000);
  EXPECT_EQ(t.sent(), "");
  t.peer.send("x");
  t.world.run_for(0);
  EXPECT_EQ(t.sent(), numbered(10).substr(3));
  EXPECT_NE(t.screen().find_row("Upload completed."), -1);
}

TEST(AsciiUpload, CtrlFAbortsAndCtrlETogglesTheEcho) {
  Upload t;
  t.dir.write("UP.TXT", numbered(50));
  t.begin("up.txt", 'n', 'y');
  EXPECT_EQ(t.sent(), "A");
  t.type("\x05");
  EXPECT_TRUE(t.copy.program.terminal.upload_echo);
  EXPECT_NE(t.screen().find_row("Local echo is ON"), -1);
  t.peer.send("-");
  t.world.run_for(0);
  EXPECT_EQ(t.sent(), "B");
  EXPECT_NE(t.copy.console.raw_output.find("-B"), std::string::npos);
  t.type("\x06");
  EXPECT_NE(t.screen().find_row("Upload aborted."), -1);
  EXPECT_EQ(t.screen().find_row("Upload completed."), -1);
  EXPECT_FALSE(t.copy.program.terminal.upload_open);
  t.peer.send("-");
  t.world.run_for(1'000'000);
  EXPECT_EQ(t.sent(), "");
}

TEST(AsciiUpload, DialogueRefusals) {
  Upload t;
  t.dir.write("UP.TXT", "x");
  t.type("\x16u");
  t.type("*.txt\r");
  EXPECT_NE(t.screen().find_row("Wild cards are not permitted on uploads!"), -1);
  t.type("none.txt\r");
  EXPECT_NE(t.screen().find_row("File not found"), -1);
  // Any key but y or n asks again.
  t.type("up.txt\rq");
  const std::string text = t.screen().text();
  const std::string question = "Suppress line feeds ? (y/n) q";
  EXPECT_NE(text.find(question), std::string::npos);
  EXPECT_NE(text.find("Suppress line feeds", text.find(question) + 1), std::string::npos);
  EXPECT_EQ(t.screen().find_row("Wait for remote echo"), -1);
  t.type("n");
  EXPECT_NE(t.screen().find_row("Wait for remote echo ? (y/n)"), -1);
  t.type("n");
  EXPECT_EQ(t.sent(), "x");
  t.type("\x16u\r");
  EXPECT_NE(t.screen().find_row("No upload file opened."), -1);
  // Not while a download file is open.
  t.type(
      "\x16"
      "dcap.txt\r");
  t.type("\x16u");
  EXPECT_NE(t.screen().find_row("Close the download file before uploading!"), -1);
  EXPECT_EQ(t.sent(), "");
}

}  // namespace
