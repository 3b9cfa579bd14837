// Copies that run without an operator, as real processes on a pseudo-terminal whose other end
// the test holds: a copy kept serving through "X" and line noise, pauses and questions once
// standard input has ended, and files too large for the link's size field.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

#include "tests/process.h"
#include "tests/support.h"
#include "tests/test_line.h"

namespace {

using test::now_ms;
using test::Process;
using test::TempDir;
using test::TestLine;
using namespace std::string_literals;

const std::string binary = QUORLINK_BINARY;

// Every file and directory under base, with its contents, except what lies under skip.
std::map<std::string, std::string> tree_beside(const TempDir& base, const std::string& skip) {
  std::map<std::string, std::string> tree;
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(base.path());
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), base.path()).string();
    if (relative == skip) {
      it.disable_recursion_pending();
      continue;
    }
    tree[relative] = it->is_directory() ? "<dir>" : base.read(relative);
  }
  return tree;
}

// Waits until the copy shows its prompt last and neither its screen nor its line has moved
// for quiet_ms (longer than its time-out, so that no request is still waiting).
bool settles_at_prompt(Process& copy, TestLine& line, int quiet_ms, int guard_seconds = 60) {
  const std::int64_t end = now_ms() + guard_seconds * 1000;
  std::size_t seen = copy.out.size();
  std::int64_t quiet_from = now_ms();
  while (now_ms() <= end) {
    const bool line_moved = !line.take(50).empty();
    if (copy.poll_exit(0)) return false;
    if (line_moved || copy.out.size() != seen) {
      seen = copy.out.size();
      quiet_from = now_ms();
      continue;
    }
    const bool at_prompt =
        copy.out.size() >= 3 && copy.out.compare(copy.out.size() - 3, 3, "A=>") == 0;
    if (at_prompt && now_ms() - quiet_from >= quiet_ms) return true;
  }
  return false;
}

// Output without its carriage returns: lines as the screen shows them.
std::string lines_of(const std::string& out) {
  std::string s;
  for (char c : out) {
    if (c != '\r') s.push_back(c);
  }
  return s;
}

// Settings with a time-out of 2 s, so that what line noise starts ends soon.
std::string settings_with_short_timeout() {
  std::string s = test::default_settings_bytes();
  s[5] = 2;
  return s;
}

TEST(Unattended, HelpTellsOfKeepServing) {
  TempDir dir;
  Process help({binary, "--help"}, dir.path());
  EXPECT_EQ(help.wait_exit(), 0);
  EXPECT_NE(help.out.find("  --keep-serving        an \"X\" from the line ends its session"),
            std::string::npos);
}

TEST(Unattended, KeptServingCopyOutlivesXAndNoiseAndStillServesAGet) {
  TempDir base;
  std::filesystem::create_directory(base.file("root"));
  std::filesystem::create_directory(base.file("OTHER"));
  base.write("SECRET.TXT", "outside");
  base.write("OTHER/NOTE.TXT", "beside");
  base.write("root/KNOWN.TXT", "known");
  base.write("root/QUORLINK.DAT", settings_with_short_timeout());
  const auto beside = tree_beside(base, "root");
  TestLine line;
  ASSERT_FALSE(line.path.empty());
  Process a({binary, "--keep-serving", "--line", line.path}, base.file("root"));
  ASSERT_TRUE(a.wait_for_output("A=>"));
  a.close_input();  // unattended: no keyboard any more

  ASSERT_TRUE(line.send("X"));
  ASSERT_TRUE(a.wait_for_output("Remote session ended (X)."));
  EXPECT_FALSE(a.poll_exit(0));

  // About what a 9600 bit/s line carries in a minute, as random bytes (seeded: the same each
  // run), while the copy's screen and replies are read.
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int chunk = 0; chunk < 900; ++chunk) {
    std::string noise(64, '\0');
    for (auto& c : noise) c = static_cast<char>(byte(random));
    ASSERT_TRUE(line.send(noise));
    line.take();
    ASSERT_FALSE(a.poll_exit(0)) << a.out.substr(a.out.size() > 2000 ? a.out.size() - 2000 : 0);
  }
  ASSERT_TRUE(settles_at_prompt(a, line, 3000));
  EXPECT_EQ(tree_beside(base, "root"), beside);
  EXPECT_EQ(base.read("root/KNOWN.TXT"), "known");
  // A whole get, as the other copy would ask for it.
  ASSERT_TRUE(line.send("P"));
  EXPECT_EQ(line.receive(1), "@");
  ASSERT_TRUE(line.send("known.txt     \0???????????"s));
  EXPECT_EQ(line.receive(1), "Y");
  ASSERT_TRUE(line.send("I"));
  EXPECT_EQ(line.receive(27).substr(0, 12), "\0KNOWN   TXT"s);
  ASSERT_TRUE(line.send("N"));
  EXPECT_EQ(line.receive(4), "\x05\0\0\0"s);
  ASSERT_TRUE(line.send("O\x11"));
  EXPECT_EQ(line.receive(5), "known");
  ASSERT_TRUE(line.send("C"));
  EXPECT_EQ(line.receive(1), "D");
  EXPECT_TRUE(a.wait_for_output("1 File(s) sent."));
  a.signal(SIGTERM);
  EXPECT_EQ(a.wait_exit(), 0);
}

TEST(Unattended, PauseGoesOnWithStandardInputAtItsEnd) {
  TempDir dir;
  dir.write("RUN.CMD", "|pv\r|s");
  Process p({binary, "run.cmd"}, dir.path());
  p.close_input();
  EXPECT_EQ(p.wait_exit(), 0);
  const std::string shown = lines_of(p.out);
  const std::size_t going_on =
      shown.find("Press a key when ready to continue ... \nNo keyboard: going on.\n");
  ASSERT_NE(going_on, std::string::npos) << shown;
  EXPECT_LT(going_on, shown.find("Overwrite verification ON"));
}

TEST(Unattended, OverwriteQuestionTakesNoWithStandardInputAtItsEnd) {
  TempDir dir;
  dir.write("F.TXT", "mine");
  dir.write("RUN.CMD", "g f.txt\r|s");
  TestLine line;
  ASSERT_FALSE(line.path.empty());
  Process b({binary, "--line", line.path, "--link", "classic", "run.cmd"}, dir.path());
  b.close_input();
  // The test serves the get as the other copy would, up to the decision.
  EXPECT_EQ(line.receive(1), "P");
  ASSERT_TRUE(line.send("@"));
  EXPECT_EQ(line.receive(26), "f.txt         \0???????????"s);
  ASSERT_TRUE(line.send("Y"));
  EXPECT_EQ(line.receive(1), "I");
  ASSERT_TRUE(line.send("\0F       TXT\x21\x50\0\0???????????"s));
  EXPECT_EQ(line.receive(1), "N");
  ASSERT_TRUE(line.send("\x06\0\0\0"s));
  EXPECT_EQ(line.receive(1), "S");
  ASSERT_TRUE(line.send("D"));
  EXPECT_EQ(b.wait_exit(), 0);
  EXPECT_NE(lines_of(b.out).find("overwrite? (y/n)  \nNo keyboard: n\n"), std::string::npos)
      << b.out;
  EXPECT_EQ(dir.read("F.TXT"), "mine");
}

// A sparse file: 5 GiB of size without the data.
void write_sparse_5_gib(const TempDir& dir, const std::string& name) {
  dir.write(name, "");
  ASSERT_EQ(truncate(dir.file(name).c_str(), 5LL << 30), 0);
}

const std::string too_large_text = "    ... is too large for the link (4 GiB or more): not sent.";

TEST(Unattended, FileOfFourGibOrMoreIsNotSentByS) {
  TempDir dir;
  write_sparse_5_gib(dir, "HUGE.BIN");
  dir.write("RUN.CMD", "s huge.bin\r|s");
  TestLine line;
  ASSERT_FALSE(line.path.empty());
  Process b({binary, "--line", line.path, "--link", "classic", "run.cmd"}, dir.path());
  EXPECT_EQ(b.wait_exit(), 0);
  EXPECT_EQ(line.take(), "");  // not even the request to receive
  EXPECT_NE(b.out.find("HUGE     BIN    "), std::string::npos);
  EXPECT_NE(b.out.find(too_large_text), std::string::npos) << b.out;
  EXPECT_EQ(b.out.find("File(s) sent."), std::string::npos);
}

TEST(Unattended, FileOfFourGibOrMoreIsNotSentByAServedGet) {
  TempDir dir;
  write_sparse_5_gib(dir, "HUGE.BIN");
  TestLine line;
  ASSERT_FALSE(line.path.empty());
  Process a({binary, "--line", line.path}, dir.path());
  ASSERT_TRUE(a.wait_for_output("A=>"));
  ASSERT_TRUE(line.send("P"));
  EXPECT_EQ(line.receive(1), "@");
  ASSERT_TRUE(line.send("huge.bin      \0???????????"s));
  // As for an empty file: "Z" and no header.
  EXPECT_EQ(line.receive(1), "Z");
  ASSERT_TRUE(a.wait_for_output(too_large_text));
  EXPECT_EQ(line.take(500), "");
  // Without --keep-serving "X" still ends it.
  ASSERT_TRUE(line.send("X"));
  EXPECT_EQ(a.wait_exit(), 0);
}

}  // namespace
