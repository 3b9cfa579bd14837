// Two processes of the program joined by the line simulator, driven by command files: whole
// sessions on a clean line, and transfers on a line that flips bits.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/cable.h"
#include "tests/process.h"
#include "tests/support.h"

namespace {

using test::data_of;
using test::Process;
using test::TempDir;

const std::string binary = QUORLINK_BINARY;
const std::string linesim = binary.substr(0, binary.rfind('/')) + "/linesim";

// The simulator and the two line paths it shows.
struct Cable {
  explicit Cable(std::vector<std::string> args) {
    args.insert(args.begin(), linesim);
    sim = std::make_unique<Process>(args, dir.path());
    std::smatch m;
    if (sim->wait_for_output("\nB /dev/") && sim->wait_for_output("\n", 5) &&
        std::regex_search(sim->out, m, std::regex("A (/dev/pts/[0-9]+)\nB (/dev/pts/[0-9]+)"))) {
      a = m[1].str();
      b = m[2].str();
    }
  }
  ~Cable() {
    if (sim) sim->close_input();
  }
  TempDir dir;
  std::unique_ptr<Process> sim;
  std::string a, b;
};

// Runs the operator copy's command file to its end while the serving copy is read too.
int run_operator(Process& server, Process& op) {
  while (!op.poll_exit(20)) server.poll_exit(0);
  return op.wait_exit(1);
}

TEST(LineSimulator, WholeSessionOnACleanLine) {
  Cable cable({});
  ASSERT_FALSE(cable.a.empty());
  TempDir dir_a, drive_b_of_a, dir_b;
  drive_b_of_a.write("ONE.TXT", data_of(3000, 1));
  drive_b_of_a.write("TWO.TXT", data_of(100, 2));
  drive_b_of_a.write("SKIP.DOC", "not a text");
  drive_b_of_a.set_time("ONE.TXT", 2021, 6, 7, 8, 9, 10);
  drive_b_of_a.set_time("TWO.TXT", 2022, 11, 12, 13, 14, 16);
  const std::string big = data_of(10u << 20, 3);
  dir_a.write("BIG.BIN", big);
  dir_a.set_time("BIG.BIN", 2020, 2, 29, 23, 58, 0);
  dir_b.write("REPORT.TXT", data_of(5000, 4));
  dir_b.set_time("REPORT.TXT", 2019, 9, 9, 9, 9, 8);
  dir_b.write("RUN.CMD", "g b:*.txt\rs report.txt b:new.txt\rg big.bin\rx\rq\r");

  Process a({binary, "--line", cable.a, "--drive", "B=" + drive_b_of_a.path()}, dir_a.path());
  ASSERT_TRUE(a.wait_for_output("A=>"));
  Process b({binary, "--line", cable.b, "run.cmd"}, dir_b.path());
  EXPECT_EQ(run_operator(a, b), 0);
  // X ended the serving copy, Q the operator's.
  EXPECT_EQ(a.wait_exit(), 0);

  EXPECT_EQ(dir_b.read("ONE.TXT"), data_of(3000, 1));
  EXPECT_EQ(dir_b.read("TWO.TXT"), data_of(100, 2));
  EXPECT_FALSE(dir_b.exists("SKIP.DOC"));
  EXPECT_EQ(dir_b.time_of("ONE.TXT"), drive_b_of_a.time_of("ONE.TXT"));
  EXPECT_EQ(dir_b.time_of("TWO.TXT"), drive_b_of_a.time_of("TWO.TXT"));
  EXPECT_EQ(drive_b_of_a.read("NEW.TXT"), data_of(5000, 4));
  EXPECT_EQ(drive_b_of_a.time_of("NEW.TXT"), dir_b.time_of("REPORT.TXT"));
  EXPECT_TRUE(dir_b.read("BIG.BIN") == big);
  EXPECT_EQ(dir_b.time_of("BIG.BIN"), dir_a.time_of("BIG.BIN"));
}

// Whether byte i of a file of the given size travels without a checksum after it: the last 4
// bytes of a full 1024-byte buffer, and the bytes after a file's last exchange.
bool unchecked(std::size_t i, std::size_t size) {
  std::size_t start = i / 1024 * 1024;
  std::size_t in_buffer = std::min<std::size_t>(1024, size - start);
  std::size_t checked = (in_buffer - 1) / 255 * 255;
  return i - start >= checked;
}

TEST(LineSimulator, FlippedBitsNeverSlipThroughWhereTheProtocolChecks) {
  const std::string data = data_of(1u << 20, 5);
  int completed = 0, failed = 0, unchecked_damage = 0;
  for (const char* rate : {"0.0001", "0.000002"}) {
    for (const char* seed : {"1", "2", "3"}) {
      SCOPED_TRACE(std::string("rate ") + rate + " seed " + seed);
      Cable cable({"--flip-ab", rate, "--seed", seed});
      ASSERT_FALSE(cable.a.empty());
      TempDir dir_a, dir_b;
      dir_a.write("DATA.BIN", data);
      dir_b.write("RUN.CMD", "g data.bin\r|s");
      Process a({binary, "--line", cable.a, "--link", "classic"}, dir_a.path());
      ASSERT_TRUE(a.wait_for_output("A=>"));
      Process b({binary, "--line", cable.b, "--link", "classic", "run.cmd"}, dir_b.path());
      // Never a hang: the command file ends the program, whatever the transfer did.
      ASSERT_EQ(run_operator(a, b), 0);
      a.type("q\r");
      EXPECT_EQ(a.wait_exit(), 0);
      if (b.out.find("       1 File(s) received.") != std::string::npos &&
          dir_b.exists("DATA.BIN")) {
        ++completed;
        std::string got = dir_b.read("DATA.BIN");
        ASSERT_EQ(got.size(), data.size());
        for (std::size_t i = 0; i < data.size(); ++i) {
          if (got[i] != data[i]) {
            EXPECT_TRUE(unchecked(i, data.size())) << "byte " << i;
            ++unchecked_damage;
          }
        }
      } else {
        ++failed;
        // The failure is reported, not passed off as success.
        bool reported = b.out.find("Aborted owing to too many errors!") != std::string::npos ||
                        b.out.find("* TIME-OUT *") != std::string::npos;
        EXPECT_TRUE(reported) << b.out.substr(b.out.size() > 2000 ? b.out.size() - 2000 : 0);
      }
    }
  }
  // The lower rate lets transfers complete, so the byte check above is not empty.
  EXPECT_GT(completed, 0);
  std::printf(
      "flipped-bit transfers: %d completed (%d damaged bytes, all unchecked), %d failed "
      "as reported\n",
      completed, unchecked_damage, failed);
}

// The extended link through a line that flips bits and loses bytes both ways: twenty gets per
// rate, each ending with an identical file or a failure shown to the operator; none hangs.
// Each get has copies of its own: noise that desynchronises the classic requests may leave a
// server waiting on a stream of other characters, which by design never times out.
TEST(LineSimulator, ExtendedLinkThroughNoiseEndsIdenticalOrReported) {
  for (const char* rate : {"0.00001", "0.0001", "0.001"}) {
    Cable cable({"--flip-ab", rate, "--flip-ba", rate, "--drop-ab", rate, "--drop-ba", rate,
                 "--seed", "11"});
    ASSERT_FALSE(cable.a.empty());
    for (int k = 0; k < 20; ++k) {
      SCOPED_TRACE(std::string("rate ") + rate + " transfer " + std::to_string(k));
      TempDir dir_a, dir_b;
      const std::string data = data_of(8000, 20 + k);
      dir_a.write("DATA.BIN", data);
      // Two-second time-outs on both sides keep a failed transfer short.
      std::string settings = test::default_settings_bytes();
      settings[5] = 2;
      dir_a.write("QUORLINK.DAT", settings);
      dir_b.write("RUN.CMD", "|T2g data.bin\r|s");
      // A stray "X" made by the noise must not end the server.
      Process a({binary, "--line", cable.a, "--keep-serving"}, dir_a.path());
      ASSERT_TRUE(a.wait_for_output("A=>"));
      Process b({binary, "--line", cable.b, "run.cmd"}, dir_b.path());
      ASSERT_EQ(run_operator(a, b), 0);
      a.signal(SIGTERM);
      a.wait_exit();
      if (b.out.find("       1 File(s) received.") != std::string::npos) {
        EXPECT_TRUE(dir_b.read("DATA.BIN") == data);
      } else {
        EXPECT_TRUE(test::failure_shown(b.out)) << b.out;
      }
    }
  }
}

// The bytes one direction of a finished cable carried, from its report ("ab: N bytes in").
std::size_t carried(const std::string& report, const std::string& direction) {
  std::smatch m;
  if (!std::regex_search(report, m, std::regex(direction + ": ([0-9]+) bytes in"))) return 0;
  return std::stoull(m[1].str());
}

// A 20 MB get broken off half-way by killing the serving copy, then the same get again with a
// new server: the file completes identical, and only the rest crosses the line.
TEST(LineSimulator, ExtendedGetBrokenHalfWayResumes) {
  constexpr std::size_t size = 20'000'000;
  const std::string data = data_of(size, 31);
  TempDir dir_a, dir_b;
  dir_a.write("DATA.BIN", data);
  dir_a.set_time("DATA.BIN", 2022, 2, 2, 2, 2, 2);
  {
    test::Cable cable({"--rate", "40000000"});
    ASSERT_TRUE(cable.ok());
    Process a({binary, "--line", cable.a}, dir_a.path());
    ASSERT_TRUE(a.wait_for_output("A=>"));
    dir_b.write("RUN.CMD", "|T2g data.bin\r|s");
    Process b({binary, "--line", cable.b, "run.cmd"}, dir_b.path());
    // Killed once less than half is still to come.
    bool killed = false;
    while (!b.poll_exit(20)) {
      a.poll_exit(0);
      // The figure before " Bytes to come", or before " to come" where the rate is shown.
      std::size_t at = b.out.rfind(" to come");
      if (at != std::string::npos && at >= 6 && b.out.compare(at - 6, 6, " Bytes") == 0) at -= 6;
      if (killed || at == std::string::npos) continue;
      const std::size_t start = b.out.find_last_not_of("0123456789", at - 1) + 1;
      if (start < at && std::stoull(b.out.substr(start, at - start)) < size / 2) {
        a.signal(SIGKILL);
        killed = true;
      }
    }
    ASSERT_TRUE(killed);
  }
  const std::size_t kept = dir_b.read("DATA.BIN").size();
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, size);
  test::Cable cable({"--rate", "40000000"});
  ASSERT_TRUE(cable.ok());
  Process a({binary, "--line", cable.a}, dir_a.path());
  ASSERT_TRUE(a.wait_for_output("A=>"));
  dir_b.write("RUN.CMD", "n\rg data.bin\r|s");
  Process b({binary, "--line", cable.b, "run.cmd"}, dir_b.path());
  ASSERT_EQ(run_operator(a, b), 0);
  EXPECT_TRUE(dir_b.read("DATA.BIN") == data);
  EXPECT_NE(b.out.find(std::to_string(kept) + " bytes kept, the rest follows."), std::string::npos);
  a.type("q\r");
  a.wait_exit();
  const std::size_t second = carried(cable.stop(), "ab");
  EXPECT_GE(second, size - kept);
  EXPECT_LT(second, size - kept + size / 20);
}

// What a get cut short leaves: whole records of BIG.BIN from its start, as many as the
// receiver's kept-incomplete line (after the abort's message) reports.
void expect_named_part(const std::string& out, const TempDir& dir, const std::string& big) {
  const std::string got = dir.read("BIG.BIN");
  EXPECT_GE(got.size(), 10240u);
  EXPECT_LT(got.size(), big.size());
  EXPECT_EQ(got.size() % 1024, 0u);
  EXPECT_TRUE(got == big.substr(0, got.size()));
  std::smatch m;
  const std::regex line("\n\rBIG      BIN kept incomplete: ([0-9]+) of " +
                        std::to_string(big.size()) + " bytes\\.");
  ASSERT_TRUE(std::regex_search(out, m, line)) << out;
  EXPECT_EQ(m[1].str(), std::to_string(got.size()));
}

// A get of BIG.BIN over a throttled line, so that it still runs when the test acts on it: the
// serving copy at its prompt, the receiving copy's directory.
constexpr std::size_t big_size = 300000;
struct SlowGet {
  explicit SlowGet(unsigned seed) : big(data_of(big_size, seed)) {
    dir_a.write("BIG.BIN", big);
    if (!cable.a.empty())
      server = std::make_unique<Process>(
          std::vector<std::string>{binary, "--line", cable.a, "--link", "classic"}, dir_a.path());
  }
  bool ready() { return server && server->wait_for_output("A=>"); }
  Cable cable{{"--rate", "115200"}};
  TempDir dir_a, dir_b;
  const std::string big;
  std::unique_ptr<Process> server;
};
// Shown once ten records are on the receiver's disk.
const std::string ten_records_in = " " + std::to_string(big_size - 10240) + " Bytes to come";

TEST(LineSimulator, KilledServerLeavesANamedPartialFile) {
  SlowGet t(6);
  ASSERT_TRUE(t.ready());
  t.dir_b.write("RUN.CMD", "|T2g big.bin\r|s");
  Process b({binary, "--line", t.cable.b, "--link", "classic", "run.cmd"}, t.dir_b.path());
  ASSERT_TRUE(b.wait_for_output(ten_records_in));
  t.server->signal(SIGKILL);
  // The receiver's two-second time-out, then the command file's end.
  EXPECT_EQ(b.wait_exit(), 0);
  expect_named_part(b.out, t.dir_b, t.big);
  EXPECT_LT(b.out.find("* TIME-OUT *"), b.out.find("kept incomplete"));
}

// SIGTERM in the middle of a transfer, at either end: files closed (the receiver's kept and
// named), and the status of the signal; the same signal at an idle prompt is an ordinary end.
TEST(LineSimulator, TerminationDuringATransferEndsWithTheSignalsStatus) {
  SlowGet t(7);
  ASSERT_TRUE(t.ready());
  Process b({binary, "--line", t.cable.b, "--link", "classic"}, t.dir_b.path());
  ASSERT_TRUE(b.wait_for_output("A=>"));
  b.type("g big.bin\r");
  ASSERT_TRUE(b.wait_for_output(ten_records_in));
  b.signal(SIGTERM);
  EXPECT_EQ(b.wait_exit(), 128 + SIGTERM);
  expect_named_part(b.out, t.dir_b, t.big);
  // The sender still waits for the receiver's next word.
  t.server->signal(SIGTERM);
  EXPECT_EQ(t.server->wait_exit(), 128 + SIGTERM);
  EXPECT_EQ(t.server->out.find("kept incomplete"), std::string::npos);

  Process idle({binary, "--line", t.cable.a}, t.dir_a.path());
  ASSERT_TRUE(idle.wait_for_output("A=>"));
  idle.signal(SIGTERM);
  EXPECT_EQ(idle.wait_exit(), 0);
}

}  // namespace
