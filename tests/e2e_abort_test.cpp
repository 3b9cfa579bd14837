// Transfers between two real copies broken off at the operator (^Z, Ctrl-C, SIGINT) on both
// link kinds, and copies started on a line that still carries data: what was in flight never
// reaches a prompt as a request, and both copies go on working.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "config/settings.h"
#include "tests/process.h"
#include "tests/support.h"
#include "tests/test_line.h"

namespace {

using test::now_ms;
using test::Process;
using test::TempDir;
using test::TestLine;

const std::string binary = QUORLINK_BINARY;

// Short, so that a copy left waiting by the other's Ctrl-C comes back soon.
constexpr std::uint8_t timeout_seconds = 5;

const std::string small_text = "small\r\n\x1a\x11\x13 end";

// What a copy shows only when it serves a request of the other copy, or gets an answer to one.
const char* const served_texts[] = {"Sending file(s)",      "Receiving file(s)",
                                    "File not found",       "Sending a directory",
                                    "Invalid Directory",    "Invalid destination drive",
                                    "Remote session ended", "Current remote directory"};

// The first served text in out at or after from, or "".
std::string served_in(const std::string& out, std::size_t from) {
  std::size_t first = std::string::npos;
  std::string which;
  for (const char* text : served_texts) {
    const std::size_t at = out.find(text, from);
    if (at < first) {
      first = at;
      which = text;
    }
  }
  return which;
}

// The end of a copy's output, readable: carriage returns left out, a run of backspaces as one
// \b, other controls as \xNN.
std::string tail(const std::string& out, std::size_t chars = 1500) {
  std::string shown;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == '\r') continue;
    if (c == '\x08') {
      if (i == 0 || out[i - 1] != '\x08') shown += "\\b";
    } else if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
      shown.push_back(static_cast<char>(c));
    } else {
      static const char hex[] = "0123456789abcdef";
      shown += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    }
  }
  return shown.size() > chars ? shown.substr(shown.size() - chars) : shown;
}

std::string settings_with_timeout(std::uint8_t seconds) {
  config::SettingsRecord record;
  record.timeout_seconds = seconds;
  const auto image = config::settings_image(record);
  return std::string(image.begin(), image.end());
}

// 1 GiB: 256 MiB of pseudo-random bytes, one in sixteen a request letter or the "@" answer
// (so that any piece of it left on the line is full of them), then a hole.
void write_big_file(const std::string& path, std::uint64_t seed) {
  constexpr std::size_t chunk_size = 1 << 20;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  std::vector<char> chunk(chunk_size);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
  static const char letters[] = "PRDEXQ@";
  for (int n = 0; n < 256; ++n) {
    for (char& byte : chunk) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      byte = (x & 15) == 0 ? letters[(x >> 8) % 7] : static_cast<char>(x >> 24);
    }
    ASSERT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  }
  ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
  close(fd);
}

// The copies whose consoles the test reads, as terminals would: a console nobody reads stops
// its copy.
class Consoles {
 public:
  void add(Process& copy) { copies_.push_back(&copy); }
  void read(int ms) {
    const std::int64_t end = now_ms() + ms;
    do {
      for (Process* copy : copies_) copy->poll_exit(copies_.size() > 1 ? 5 : 20);
    } while (now_ms() < end);
  }
  // Which of needles shows first in who's output at or after from (the index), reading every
  // console meanwhile; -1 after the guard time or once who has ended without it.
  int until_any(Process& who, const std::vector<std::string>& needles, std::size_t from,
                int guard_seconds = 30) {
    const std::int64_t end = now_ms() + guard_seconds * 1000;
    for (;;) {
      std::size_t first = std::string::npos;
      int which = -1;
      for (std::size_t i = 0; i < needles.size(); ++i) {
        const std::size_t at = who.out.find(needles[i], from);
        if (at < first) {
          first = at;
          which = static_cast<int>(i);
        }
      }
      if (which >= 0) return which;
      if (now_ms() > end || who.poll_exit(0)) return -1;
      read(20);
    }
  }
  bool until(Process& who, const std::string& needle, std::size_t from, int guard_seconds = 30) {
    return until_any(who, {needle}, from, guard_seconds) == 0;
  }

 private:
  std::vector<Process*> copies_;
};

// Two copies on a pseudo-terminal pair: the server on a new one, the operator on its slave
// (with a lock directory of its own). Both time out after timeout_seconds.
struct TwoCopies {
  explicit TwoCopies(const std::vector<std::string>& link_options) : options(link_options) {
    for (const TempDir* dir : {&server_dir, &operator_dir}) {
      dir->write("QUORLINK.DAT", settings_with_timeout(timeout_seconds));
    }
    server_dir.write("SMALL.TXT", small_text);
  }
  // Starts both; false unless both came to their prompt.
  bool start() {
    std::vector<std::string> args = {binary, "--line", "pty"};
    args.insert(args.end(), options.begin(), options.end());
    server = std::make_unique<Process>(args, server_dir.path());
    consoles.add(*server);
    if (!consoles.until(*server, "A=>", 0)) return false;
    std::smatch m;
    if (!std::regex_search(server->out, m, std::regex("Line: (/dev/pts/[0-9]+)"))) return false;
    line = m[1].str();
    op = start_on_line(operator_dir);
    return consoles.until(*op, "A=>", 0);
  }
  // Another copy on the server's line, in dir, with the same lock directory.
  std::unique_ptr<Process> start_on_line(const TempDir& dir) {
    std::vector<std::string> args = {binary, "--line", line, "--lock-dir", locks.path()};
    args.insert(args.end(), options.begin(), options.end());
    auto copy = std::make_unique<Process>(args, dir.path());
    consoles.add(*copy);
    return copy;
  }

  std::vector<std::string> options;
  TempDir server_dir, operator_dir, locks;
  std::string line;
  Consoles consoles;
  std::unique_ptr<Process> server, op;
};

// A copy that has served nothing since from and still runs.
void expect_nothing_served(Process& copy, const char* who, std::size_t from) {
  EXPECT_EQ(served_in(copy.out, from), "") << who << " served a request:\n" << tail(copy.out);
  EXPECT_FALSE(copy.poll_exit(0)) << who << " ended:\n" << tail(copy.out);
}

// Q typed at a copy still running (a pipe nobody reads would end the test); its exit status.
int quit(Process& copy) {
  if (copy.poll_exit(0)) return copy.wait_exit();
  copy.type("q\r");
  return copy.wait_exit();
}

// The operator's G of SMALL.TXT arrives whole; then both quit with status 0.
void get_small_then_quit(Consoles& consoles, Process& op, const TempDir& op_dir, Process& server) {
  ASSERT_FALSE(op.poll_exit(0));
  const std::size_t from = op.out.size();
  op.type("g small.txt\r");
  EXPECT_TRUE(consoles.until(op, "File(s) received.", from)) << "operator:\n"
                                                             << tail(op.out) << "\nserver:\n"
                                                             << tail(server.out);
  EXPECT_EQ(op_dir.read("SMALL.TXT"), small_text);
  consoles.read(100);
  EXPECT_EQ(quit(op), 0) << tail(op.out);
  EXPECT_EQ(quit(server), 0) << tail(server.out);
}

enum class Command { get, send };
enum class Abort { ctrl_z, ctrl_c_key, sigint };

struct AbortCase {
  const char* name;
  Command command;
  Abort abort;
  bool classic;
  int after_ms;  // after the file's line appeared at the operator
};

// Named in the test's listing by its case.
void PrintTo(const AbortCase& c, std::ostream* os) {
  *os << c.name;
}

class AbortedTransfer : public testing::TestWithParam<AbortCase> {};

// The operator's copy breaks off a 1 GiB G or S at some moment. Both come back to their prompt
// (the other copy through the abort it is told of, or through its time-out), neither serves
// anything of what was still on the line, and the next G works.
TEST_P(AbortedTransfer, LeavesNoRequestServedAndTheNextGetWhole) {
  const AbortCase& c = GetParam();
  TwoCopies copies(c.classic ? std::vector<std::string>{"--link", "classic"}
                             : std::vector<std::string>{});
  const TempDir& source_dir = c.command == Command::get ? copies.server_dir : copies.operator_dir;
  ASSERT_NO_FATAL_FAILURE(
      write_big_file(source_dir.file("RND.BIN"), static_cast<std::uint64_t>(c.after_ms)));
  ASSERT_TRUE(copies.start());
  Process& op = *copies.op;
  Process& server = *copies.server;
  Consoles& consoles = copies.consoles;

  op.type(c.command == Command::get ? "g rnd.bin\r" : "s rnd.bin\r");
  ASSERT_TRUE(consoles.until(op, "(Total bytes)", 0)) << tail(op.out);
  consoles.read(c.after_ms);
  ASSERT_EQ(op.out.find("File(s)"), std::string::npos) << "ended before the abort:\n"
                                                       << tail(op.out);
  const std::size_t op_from = op.out.size();
  const std::size_t server_from = server.out.size();
  switch (c.abort) {
    case Abort::ctrl_z:
      op.type("\x1a");
      break;
    case Abort::ctrl_c_key:
      op.type("\x03");
      break;
    case Abort::sigint:
      op.signal(SIGINT);
      break;
  }

  if (c.abort == Abort::ctrl_z) {
    ASSERT_TRUE(consoles.until(op, "^Z Aborted.", op_from)) << tail(op.out);
  }
  ASSERT_TRUE(consoles.until(op, "A=>", op_from)) << tail(op.out);
  // Told of a ^Z except by a classic sender; left waiting by a Ctrl-C.
  const std::vector<std::string> ends = {"^Z Aborted.", "* TIME-OUT *"};
  const bool told = c.abort == Abort::ctrl_z && !(c.classic && c.command == Command::send);
  const int end = consoles.until_any(server, ends, server_from);
  ASSERT_GE(end, 0) << "server:\n" << tail(server.out);
  EXPECT_EQ(ends[end], told ? ends[0] : ends[1]) << "server:\n" << tail(server.out, 600);
  ASSERT_TRUE(consoles.until(server, "A=>", server.out.find(ends[end], server_from)))
      << "server:\n"
      << tail(server.out);

  // Longer than the quiet a copy waits for: anything served of what was in flight shows.
  consoles.read(1500);
  expect_nothing_served(op, "operator", op_from);
  expect_nothing_served(server, "server", server_from);
  ASSERT_FALSE(op.poll_exit(0));
  ASSERT_FALSE(server.poll_exit(0));
  // The big file and what arrived of it take no more room.
  for (const TempDir* dir : {&copies.server_dir, &copies.operator_dir}) {
    std::filesystem::remove(dir->file("RND.BIN"));
  }
  get_small_then_quit(consoles, op, copies.operator_dir, server);
}

const AbortCase abort_cases[] = {
    {"GetCtrlZ", Command::get, Abort::ctrl_z, false, 300},
    {"GetCtrlZClassic", Command::get, Abort::ctrl_z, true, 1200},
    {"SendCtrlZ", Command::send, Abort::ctrl_z, false, 2000},
    {"SendCtrlZClassic", Command::send, Abort::ctrl_z, true, 700},
    {"GetCtrlC", Command::get, Abort::ctrl_c_key, false, 3000},
    {"GetCtrlCClassic", Command::get, Abort::ctrl_c_key, true, 500},
    {"SendCtrlC", Command::send, Abort::ctrl_c_key, false, 1500},
    {"SendCtrlCClassic", Command::send, Abort::ctrl_c_key, true, 2500},
    {"GetSigint", Command::get, Abort::sigint, false, 1000},
    {"SendSigintClassic", Command::send, Abort::sigint, true, 1800},
};

INSTANTIATE_TEST_SUITE_P(Operator, AbortedTransfer, testing::ValuesIn(abort_cases),
                         [](const testing::TestParamInfo<AbortCase>& info) {
                           return std::string(info.param.name);
                         });

// The receiving copy is killed while the server streams a big file; a new copy started on the
// same line (taking over the dead one's lock) serves nothing of what still arrives and stays,
// and once the server has timed out its G works.
TEST(FreshCopy, OnALineStillCarryingATransferServesNothing) {
  TwoCopies copies({});
  ASSERT_NO_FATAL_FAILURE(write_big_file(copies.server_dir.file("RND.BIN"), 7));
  ASSERT_TRUE(copies.start());
  Process& server = *copies.server;
  Consoles& consoles = copies.consoles;
  copies.op->type("g rnd.bin\r");
  ASSERT_TRUE(consoles.until(*copies.op, "(Total bytes)", 0)) << tail(copies.op->out);
  consoles.read(800);
  ASSERT_EQ(copies.op->out.find("File(s)"), std::string::npos) << tail(copies.op->out);
  copies.op->signal(SIGKILL);
  // Reaped, so that its lock names no process.
  ASSERT_EQ(copies.op->wait_exit(), 128 + SIGKILL);
  const std::size_t server_from = server.out.size();

  TempDir fresh_dir;
  fresh_dir.write("QUORLINK.DAT", settings_with_timeout(timeout_seconds));
  auto fresh = copies.start_on_line(fresh_dir);
  ASSERT_TRUE(consoles.until(*fresh, "A=>", 0)) << tail(fresh->out) << fresh->err;
  const int end = consoles.until_any(server, {"* TIME-OUT *"}, server_from);
  ASSERT_EQ(end, 0) << "server:\n" << tail(server.out);
  ASSERT_TRUE(consoles.until(server, "A=>", server.out.find("* TIME-OUT *", server_from)))
      << tail(server.out);
  consoles.read(1500);
  expect_nothing_served(*fresh, "fresh copy", 0);
  expect_nothing_served(server, "server", server_from);
  ASSERT_FALSE(fresh->poll_exit(0));
  std::filesystem::remove(copies.server_dir.file("RND.BIN"));
  std::filesystem::remove(copies.operator_dir.file("RND.BIN"));
  get_small_then_quit(consoles, *fresh, fresh_dir, server);
}

// Bytes full of request letters wait on the line before the copy opens it, and more follow
// without a pause while it starts: the copy neither ends nor serves, and answers nothing.
TEST(FreshCopy, DropsWhatWaitedOnTheLineBeforeIt) {
  TestLine line;
  ASSERT_FALSE(line.path.empty());
  // The slave made raw once, so that what the test writes waits unechoed for whoever opens it.
  {
    const int slave = open(line.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    close(slave);
  }
  // Requests whole enough to be served: a get of a file that is there, a listing, a change of
  // directory, a send, the probe; and the end.
  std::string junk;
  while (junk.size() < 16 * 1024) {
    junk += "PA:SMALL.TXT   DA:" + std::string(61, ' ') + "E" + std::string(70, ' ') + "R*QX";
  }
  constexpr std::size_t piece = 512;
  std::size_t queued = 0;
  while (queued < junk.size() && line.send(junk.substr(queued, piece), 200)) queued += piece;
  ASSERT_GE(queued, 4096u) << "the line held too little";
  ASSERT_EQ(line.take(), "");

  TempDir dir, locks;
  dir.write("SMALL.TXT", small_text);
  Process copy({binary, "--line", line.path, "--lock-dir", locks.path()}, dir.path());
  std::string answered;
  std::int64_t prompt_at = 0;
  for (const std::int64_t guard = now_ms() + 30000; now_ms() < guard;) {
    if (!line.send(junk.substr(queued % junk.size(), piece), 2000)) break;
    queued += piece;
    answered += line.take();
    if (copy.poll_exit(0)) break;
    if (prompt_at == 0 && copy.out.find("A=>") != std::string::npos) prompt_at = now_ms();
    if (prompt_at != 0 && now_ms() > prompt_at + 2000) break;
  }
  EXPECT_NE(prompt_at, 0) << tail(copy.out) << copy.err;
  // What it would answer to the last of it has time to come.
  for (const std::int64_t end = now_ms() + 1500; now_ms() < end && !copy.poll_exit(0);) {
    answered += line.take(20);
  }
  EXPECT_FALSE(copy.poll_exit(0)) << "ended:\n" << tail(copy.out);
  EXPECT_EQ(served_in(copy.out, 0), "") << tail(copy.out);
  EXPECT_EQ(answered.find_first_of("@+!I"), std::string::npos) << tail(answered);
  EXPECT_EQ(quit(copy), 0);
}

}  // namespace
