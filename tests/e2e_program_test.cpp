// The real program as a user starts it: options, the pseudo-terminal line, two processes
// talking to each other.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>

#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "config/settings.h"
#include "tests/process.h"
#include "tests/support.h"

namespace {

using test::occurrences;

using test::Process;
using test::TempDir;

const std::string binary = QUORLINK_BINARY;

// The pseudo-terminal a copy started on "--line pty" shows once it is at its prompt.
std::string line_of(Process& copy) {
  std::smatch m;
  if (!copy.wait_for_output("A=>") ||
      !std::regex_search(copy.out, m, std::regex("Line: (/dev/pts/[0-9]+)"))) {
    return "";
  }
  return m[1].str();
}

TEST(Program, BadOptionsFailBeforeTheScreenIsTouched) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--line"},
      {"--line", "/nonexistent/tty"},
      {"--line", "tcp:nohost"},
      {"--drive", "B=/nonexistent/dir"},
      {"--drive", "A=/tmp"},
      {"--dos-version", "x"},
      {"--printer", "/nonexistent/dir/file"},
      {"one.cmd", "two.cmd"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> full = {binary};
    full.insert(full.end(), args.begin(), args.end());
    Process p(full, dir.path());
    EXPECT_EQ(p.wait_exit(), 2) << args[0];
    EXPECT_EQ(p.out, "") << args[0];
    ASSERT_FALSE(p.err.empty()) << args[0];
    EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
    EXPECT_EQ(p.err.rfind("quorlink: ", 0), 0u) << p.err;
  }
  EXPECT_FALSE(dir.exists("QUORLINK.DAT"));
}

TEST(Program, HelpAndVersion) {
  TempDir dir;
  Process help({binary, "--help"}, dir.path());
  EXPECT_EQ(help.wait_exit(), 0);
  // One line an option, each with what it does beside it, and every line fits a terminal
  // of 80 columns.
  std::istringstream lines(help.out);
  std::string row;
  while (std::getline(lines, row)) {
    EXPECT_LE(row.size(), 79u) << row;
    if (row.rfind("  --", 0) != 0) continue;
    EXPECT_NE(row.find("  ", 4), std::string::npos) << "no description: " << row;
  }
  for (const char* row : {"  --no-colour           Viewdata without colour",
                          "  --separated-sextants  separated mosaics",
                          "  pty                   a new pseudo-terminal",
                          "  telnet:HOST[:PORT]    a telnet server"}) {
    EXPECT_NE(help.out.find(std::string("\n") + row), std::string::npos) << row;
  }
  // Run where it was built, the program names the manual in its source tree.
  EXPECT_NE(
      help.out.find("\nThe manual: " QUORLINK_SOURCE_DIR "/QUORLINK.DOC (and man quorlink)\n"),
      std::string::npos)
      << help.out;
  Process version({binary, "--version"}, dir.path());
  EXPECT_EQ(version.wait_exit(), 0);
  EXPECT_EQ(version.out, "QUORLINK 3.4\n");
}

TEST(Program, QuitFromPipedInputEndsWithStatusZero) {
  TempDir dir;
  Process p({binary, "missing.cmd"}, dir.path());
  ASSERT_TRUE(p.wait_for_output("A=>"));
  std::size_t not_found = p.out.find("File not found");
  ASSERT_NE(not_found, std::string::npos);
  EXPECT_LT(not_found, p.out.find("QUORLINK (Version 3.4) configured for Sirius 1"));
  EXPECT_NE(p.out.find("Line: /dev/pts/"), std::string::npos);
  p.type("q\r");
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_EQ(dir.read("QUORLINK.DAT").size(), 1030u);
}

TEST(Program, DisplayOptionsAreTaken) {
  const std::vector<std::vector<std::string>> cases = {{"--no-colour"},
                                                       {"--no-color"},
                                                       {"--separated-sextants"},
                                                       {"--separated-sextants", "--no-colour"}};
  for (const auto& args : cases) {
    TempDir dir;
    std::vector<std::string> full = {binary};
    full.insert(full.end(), args.begin(), args.end());
    Process p(full, dir.path());
    ASSERT_TRUE(p.wait_for_output("A=>")) << args[0];
    p.type("q\r");
    EXPECT_EQ(p.wait_exit(), 0) << args[0];
    EXPECT_EQ(p.err, "") << args[0];
  }
}

TEST(Program, XTypedAtOneCopyEndsTheOtherOverAPseudoTerminal) {
  // The serving copy with its keyboard still open, and with its input at its end (like
  // </dev/null: no more keys, still a server).
  for (bool input_ended : {false, true}) {
    SCOPED_TRACE(input_ended);
    TempDir dir_a, dir_b;
    Process a({binary, "--line", "pty"}, dir_a.path());
    const std::string line = line_of(a);
    ASSERT_FALSE(line.empty());
    if (input_ended) a.close_input();
    Process b({binary, "--line", line}, dir_b.path());
    ASSERT_TRUE(b.wait_for_output("A=>"));
    b.type("x\r");
    EXPECT_EQ(a.wait_exit(), 0);
    // The other copy goes on until told to quit.
    b.type("q\r");
    EXPECT_EQ(b.wait_exit(), 0);
  }
}

TEST(Program, FilesMoveBothWaysBetweenTwoProcesses) {
  TempDir dir_a, dir_b;
  std::string big;
  for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>((i * 7919) >> 3));
  dir_a.write("BIG.BIN", big);
  dir_a.write("SMALL.TXT", "small\r\n\x1a\x11\x13");
  dir_a.write("EMPTY.TXT", "");
  dir_a.set_time("BIG.BIN", 2023, 7, 14, 10, 20, 30);
  dir_b.write("BACK.TXT", "going back");
  dir_b.write("RUN.CMD", "g *.txt\rg big.bin\rs back.txt\r|s");
  Process a({binary, "--line", "pty"}, dir_a.path());
  const std::string line = line_of(a);
  ASSERT_FALSE(line.empty());
  Process b({binary, "--line", line, "run.cmd"}, dir_b.path());
  while (!b.poll_exit(20)) a.poll_exit(0);  // both consoles are read, as terminals would
  EXPECT_EQ(b.wait_exit(1), 0);
  EXPECT_EQ(dir_b.read("BIG.BIN"), big);
  EXPECT_EQ(dir_b.time_of("BIG.BIN"), dir_a.time_of("BIG.BIN"));
  EXPECT_EQ(dir_b.read("SMALL.TXT"), "small\r\n\x1a\x11\x13");
  EXPECT_FALSE(dir_b.exists("EMPTY.TXT"));
  EXPECT_EQ(dir_a.read("BACK.TXT"), "going back");
  EXPECT_NE(b.out.find("File(s) received."), std::string::npos);
  a.type("q\r");
  EXPECT_EQ(a.wait_exit(), 0);
}

// Two processes joined by the line simulator: a throttled line, and a line that damages data
// bytes, which the checksums repair.
TEST(Program, TransfersThroughTheLineSimulator) {
  const std::string linesim = binary.substr(0, binary.rfind('/')) + "/linesim";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::size_t size;
  };
  const Case cases[] = {
      {"9600 bit/s", {"--rate", "9600"}, 1500},
      {"flipped bits", {"--flip-ab", "0.0002", "--seed", "7"}, 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir_a, dir_b, dir_sim;
    std::vector<std::string> sim_args = {linesim};
    sim_args.insert(sim_args.end(), c.args.begin(), c.args.end());
    Process sim(sim_args, dir_sim.path());
    ASSERT_TRUE(sim.wait_for_output("\nB /dev/"));
    ASSERT_TRUE(sim.wait_for_output("\n", 5));
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(sim.out, m, std::regex("A (/dev/pts/[0-9]+)\nB (/dev/pts/[0-9]+)")));
    std::string data;
    for (std::size_t i = 0; i < c.size; ++i) data.push_back(static_cast<char>(i * 37 + (i >> 7)));
    dir_a.write("DATA.BIN", data);
    dir_b.write("RUN.CMD", "g data.bin\r|s");
    Process a({binary, "--line", m[1].str()}, dir_a.path());
    ASSERT_TRUE(a.wait_for_output("A=>"));
    Process b({binary, "--line", m[2].str(), "run.cmd"}, dir_b.path());
    while (!b.poll_exit(20)) a.poll_exit(0);
    EXPECT_EQ(b.wait_exit(1), 0);
    EXPECT_EQ(dir_b.read("DATA.BIN"), data);
    a.type("q\r");
    EXPECT_EQ(a.wait_exit(), 0);
    sim.close_input();
    EXPECT_EQ(sim.wait_exit(), 0);
    if (std::string(c.what) == "flipped bits") {
      EXPECT_NE(b.out.find("CHECKSUM ERROR!"), std::string::npos) << sim.err;
      EXPECT_TRUE(std::regex_search(sim.err, std::regex("ab: .* [1-9][0-9]* flipped"))) << sim.err;
    }
  }
}

TEST(Program, RemoteListingAndDirectoryChangeBetweenTwoProcesses) {
  TempDir dir_a, dir_b;
  dir_a.write("ALPHA.TXT", std::string(100, 'a'));
  dir_a.set_time("ALPHA.TXT", 2026, 3, 4, 5, 6, 0);
  std::filesystem::create_directory(dir_a.file("SUB"));
  dir_a.write("SUB/INNER.TXT", std::string(7, 'i'));
  dir_a.set_time("SUB/INNER.TXT", 2025, 1, 2, 3, 4, 0);
  dir_b.write("RUN.CMD", "r /d\re sub\rr\r|s");
  Process a({binary, "--line", "pty"}, dir_a.path());
  const std::string line = line_of(a);
  ASSERT_FALSE(line.empty());
  Process b({binary, "--line", line, "run.cmd"}, dir_b.path());
  while (!b.poll_exit(20)) a.poll_exit(0);  // both consoles are read, as terminals would
  EXPECT_EQ(b.wait_exit(1), 0);
  // What the other copy's disk holds, as its listing shows it.
  EXPECT_NE(b.out.find(" Remote Directory for A:\\"), std::string::npos);
  // (The date text backs over three blanks of its entry.)
  EXPECT_NE(b.out.find("ALPHA    TXT    \x08\x08\x08     100  04-03-26  05:06  "),
            std::string::npos);
  EXPECT_NE(b.out.find("SUB     <DIR>   \x08\x08\x08       0  "), std::string::npos);
  EXPECT_NE(b.out.find("Current remote directory is A:\\SUB"), std::string::npos);
  EXPECT_NE(b.out.find(" Remote Directory for A:\\SUB"), std::string::npos);
  EXPECT_NE(b.out.find(".       <DIR>   ..      <DIR>   INNER    TXT"), std::string::npos);
  EXPECT_NE(b.out.find("       7 bytes in       3 Files"), std::string::npos);
  a.type("d\r");
  EXPECT_TRUE(a.wait_for_output("Current local directory is A:\\SUB"));
  a.type("q\r");
  EXPECT_EQ(a.wait_exit(), 0);
}

TEST(Program, FilesMoveOverTcp) {
  TempDir dir_a, dir_b;
  std::string data;
  for (int i = 0; i < 50000; ++i) data.push_back(static_cast<char>(i * 13 + (i >> 9)));
  dir_a.write("DATA.BIN", data);
  dir_b.write("RUN.CMD", "g data.bin\r|s");
  // A free port: bind to port 0 and let the system choose.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  close(probe);
  Process a({binary, "--line", "listen:" + port}, dir_a.path());
  ASSERT_TRUE(a.wait_for_output("A=>"));
  Process b({binary, "--line", "tcp:127.0.0.1:" + port, "run.cmd"}, dir_b.path());
  while (!b.poll_exit(20)) a.poll_exit(0);
  EXPECT_EQ(b.wait_exit(1), 0);
  EXPECT_EQ(dir_b.read("DATA.BIN"), data);
  EXPECT_TRUE(a.wait_for_output("Connection from 127.0.0.1"));
  a.type("q\r");
  EXPECT_EQ(a.wait_exit(), 0);
}

TEST(Program, CommandFileOnTheCommandLineRunsUnattended) {
  TempDir dir;
  dir.write("START.CMD", "?\r|s");
  Process p({binary, "--line", "pty", "start.cmd"}, dir.path());
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_NE(p.out.find("Display this help screen"), std::string::npos);
  EXPECT_NE(p.out.find("Quit to MS/DOS system prompt"), std::string::npos);
  // The file started before the banner: the help screen comes after it.
  EXPECT_LT(p.out.find("configured for Sirius 1"), p.out.find("Display this help screen"));
}

// The line settings a pseudo-terminal's slave side holds, as the copy on it programmed them.
termios line_settings(const std::string& path) {
  termios t{};
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    tcgetattr(fd, &t);
    close(fd);
  }
  return t;
}

TEST(Program, DamagedSettingsFileGivesUsableDefaultsAndSaysSo) {
  const std::string notice = "QUORLINK.DAT not valid, defaults used for: ";
  struct Case {
    std::size_t size;
    unsigned seed;
    std::string notice;                  // as it reaches the terminal
    std::string speed, parity, timeout;  // as the configuration display shows them
  };
  const Case cases[] = {
      {0, 0,
       notice + "BAUD RATE, DATA BITS, STOP BITS,\n\r"
                "PARITY, TIMEOUT, AUTODIAL, STARTER SEQUENCE, FINISH SEQUENCE.",
       "9600/9600", "NONE", "10"},
      // Speed index 1 and a time-out of 32 in the random bytes are what the dialog can set.
      {10, 28,
       notice + "DATA BITS, STOP BITS, PARITY,\n\rAUTODIAL, STARTER SEQUENCE, FINISH SEQUENCE.",
       "600/600", "NONE", "32"},
      // So is parity E; the finish field's 250 characters are a sequence it could hold.
      {1030, 16,
       notice + "BAUD RATE, DATA BITS, STOP BITS,\n\rTIMEOUT, AUTODIAL, STARTER SEQUENCE.",
       "9600/9600", "EVEN", "10"},
  };
  const std::map<std::string, speed_t> speeds = {
      {"75", B75},     {"300", B300},   {"600", B600},   {"1200", B1200},
      {"2400", B2400}, {"4800", B4800}, {"9600", B9600},
  };
  std::string data;
  for (int i = 0; i < 30000; ++i) data.push_back(static_cast<char>(i * 31 + (i >> 8)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::mt19937 random(c.seed);
    std::string damaged;
    for (std::size_t i = 0; i < c.size; ++i) damaged.push_back(static_cast<char>(random() & 0xFF));
    TempDir dir_a, dir_b;
    dir_a.write("DATA.BIN", data);
    dir_b.write("QUORLINK.DAT", damaged);
    Process a({binary, "--line", "pty"}, dir_a.path());
    const std::string line = line_of(a);
    ASSERT_FALSE(line.empty());
    Process b({binary, "--line", line}, dir_b.path());
    ASSERT_TRUE(b.wait_for_output("A=>"));
    // One notice, after the banner, just before the prompt.
    const std::size_t at = b.out.find("\r" + c.notice + "\n\r\rA=>");
    ASSERT_NE(at, std::string::npos) << b.out;
    EXPECT_LT(b.out.find("configured for Sirius 1"), at);
    EXPECT_EQ(b.out.find("QUORLINK.DAT not valid", at + 2), std::string::npos);
    EXPECT_EQ(dir_b.read("QUORLINK.DAT"), damaged);

    // The configuration display, and the line as the copy programmed it.
    const termios port = line_settings(line);
    b.type("c\r");
    ASSERT_TRUE(b.wait_for_output("Select a BAUD rate by pressing a number"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        b.out, m,
        std::regex("BAUD RATE: ([0-9]+)/([0-9]+) +DATA BITS: ([78]) PER CHARACTER +STOP BITS: "
                   "([0-9.]+)\n\rPARITY   : ([A-Z]+) +TIMEOUT  : ([0-9]+) +SECONDS")))
        << b.out;
    EXPECT_EQ(m[1].str() + "/" + m[2].str(), c.speed);
    EXPECT_EQ(m[3].str(), "8");
    EXPECT_EQ(m[4].str(), "1");
    EXPECT_EQ(m[5].str(), c.parity);
    EXPECT_EQ(m[6].str(), c.timeout);
    // (A pseudo-terminal keeps 8 data bits and no parity whatever it is asked for; the
    // simulated line's tests hold the port's parity against the display.)
    EXPECT_EQ(cfgetospeed(&port), speeds.at(m[2].str()));
    EXPECT_EQ((port.c_cflag & CSTOPB) != 0, m[4].str() != "1");
    // ESC keeps every value; the dialog then saves what the copy runs with.
    for (const char* next :
         {"Select DATABITS", "Select STOPBITS", "Select PARITY", "Enter TIMEOUT period",
          "Select AUTODIAL mode", "THIS SETUP IS SAVED"}) {
      b.type("\x1b");
      ASSERT_TRUE(b.wait_for_output(next)) << next;
    }
    const std::string saved = dir_b.read("QUORLINK.DAT");
    ASSERT_EQ(saved.size(), 1030u);
    EXPECT_EQ(static_cast<unsigned char>(saved[3]), c.parity[0]);
    EXPECT_EQ(std::to_string(saved[5]), c.timeout);

    b.type("g data.bin\r");
    ASSERT_TRUE(b.wait_for_output("File(s) received."));
    EXPECT_EQ(dir_b.read("DATA.BIN"), data);
    b.type("q\r");
    EXPECT_EQ(b.wait_exit(), 0);
    a.type("q\r");
    EXPECT_EQ(a.wait_exit(), 0);
  }
}

TEST(Program, SettingsNoticeFollowsTheLineTheCopyShows) {
  TempDir dir;
  dir.write("QUORLINK.DAT", std::string(518, '\x1a').replace(0, 6, "\x05\x08\x01N\x03\x3c"));
  Process p({binary, "--line", "pty"}, dir.path());
  ASSERT_TRUE(p.wait_for_output("A=>"));
  EXPECT_TRUE(std::regex_search(
      p.out, std::regex("\rLine: /dev/pts/[0-9]+\n\r\rQUORLINK.DAT not valid, defaults used "
                        "for: TIMEOUT\\.\n\r\rA=>")))
      << p.out;
  p.type("q\r");
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(Program, CommandFileLongerThanItsBufferSaysSoOnce) {
  TempDir dir;
  dir.write("START.CMD", "v\r|s" + std::string(9000, 'n'));
  Process p({binary, "--line", "pty", "start.cmd"}, dir.path());
  EXPECT_EQ(p.wait_exit(), 0);
  const std::string said = "\n\rCommand file longer than 8192 bytes: the rest is not run.\n\r";
  const std::size_t at = p.out.find(said);
  ASSERT_NE(at, std::string::npos) << p.out;
  EXPECT_EQ(p.out.find(said, at + 1), std::string::npos);
  // Started before the banner, like the file's other messages.
  EXPECT_LT(at, p.out.find("configured for Sirius 1"));
  EXPECT_NE(p.out.find("Overwrite verification ON"), std::string::npos);
}

// The receiving copy may not write files past 10000 bytes: its tenth record fails part way,
// is cut back, and the file left on the disk is named with what it holds.
TEST(Program, WriteErrorNamesThePartialFile) {
  TempDir dir_a, dir_b;
  std::string big;
  for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>((i * 7919) >> 3));
  dir_a.write("BIG.BIN", big);
  dir_b.write("RUN.CMD", "g big.bin\r|s");
  Process a({binary, "--line", "pty"}, dir_a.path());
  const std::string line = line_of(a);
  ASSERT_FALSE(line.empty());
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 10000;
  setrlimit(RLIMIT_FSIZE, &small);
  Process b({binary, "--line", line, "run.cmd"}, dir_b.path());
  setrlimit(RLIMIT_FSIZE, &old);
  while (!b.poll_exit(20)) a.poll_exit(0);
  EXPECT_EQ(b.wait_exit(1), 0);
  const std::string got = dir_b.read("BIG.BIN");
  EXPECT_EQ(got.size(), 9216u);
  EXPECT_TRUE(got == big.substr(0, got.size()));
  EXPECT_NE(b.out.find("Write error on the destination drive: transfer aborted.\n\r"
                       "BIG      BIN kept incomplete: 9216 of 100000 bytes."),
            std::string::npos)
      << b.out;
  EXPECT_TRUE(a.wait_for_output("^Z Aborted."));
  a.type("q\r");
  EXPECT_EQ(a.wait_exit(), 0);
  EXPECT_EQ(a.out.find("kept incomplete"), std::string::npos);
}

TEST(Program, TerminationSignalEndsCleanly) {
  TempDir dir;
  Process p({binary}, dir.path());
  ASSERT_TRUE(p.wait_for_output("A=>"));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0);
}

// QUORLINK.DAT with the default settings but the link's time-out.
std::string settings_with_timeout(std::uint8_t seconds) {
  config::SettingsRecord record;
  record.timeout_seconds = seconds;
  const auto image = config::settings_image(record);
  return std::string(image.begin(), image.end());
}

// Reads the copy's output until needle shows after position from (real seconds of guard).
bool output_after(Process& copy, const std::string& needle, std::size_t from, int guard = 20) {
  for (int look = 0; look < guard * 10; ++look) {
    if (copy.out.find(needle, from) != std::string::npos) return true;
    if (copy.poll_exit(100)) return copy.out.find(needle, from) != std::string::npos;
  }
  return false;
}

// The other end of the line asks for a directory listing, sends the "+" of every entry up
// front and never reads: the listing fills the line and stops. The copy tells the stall once,
// the request runs into its time-out (or is broken off) and the prompt takes the keyboard
// again; the end neither waits for the line nor needs a second signal.
TEST(Program, ALineThatIsNeverReadDoesNotHoldTheProgram) {
  enum class Then { time_out_then_quit, break_then_terminate, terminate };
  struct Case {
    const char* what;
    std::uint8_t timeout_seconds;
    Then then;
  };
  const Case cases[] = {
      // Well past the stall (some seconds in): the time-out drops what never left.
      {"the request times out, Q quits", 8, Then::time_out_then_quit},
      {"SIGINT breaks the request, SIGTERM ends at the prompt", 30, Then::break_then_terminate},
      {"SIGTERM ends the request", 30, Then::terminate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("QUORLINK.DAT", settings_with_timeout(c.timeout_seconds));
    // 22 bytes an entry: far more than a pseudo-terminal holds unread.
    constexpr int files = 2000;
    for (int i = 0; i < files; ++i) dir.write(std::to_string(i) + ".TXT", "");
    Process copy({binary, "--line", "pty"}, dir.path());
    const std::string line = line_of(copy);
    ASSERT_FALSE(line.empty());
    const int peer = open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(peer, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(peer, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(peer, TCSANOW, &raw), 0);
    // The request alone, as the asking side sends it, and after its "+" the command line of
    // the asking side ("L" and no argument), then "+"s.
    ASSERT_EQ(write(peer, "D", 1), 1);
    pollfd answer{peer, POLLIN, 0};
    ASSERT_EQ(poll(&answer, 1, 10000), 1);
    std::string request = "L";
    request.append(63, ' ');
    request.append(files - 500, '+');
    ASSERT_EQ(write(peer, request.data(), request.size()), static_cast<ssize_t>(request.size()));

    ASSERT_TRUE(copy.wait_for_output("* Line stalled *"));
    const std::size_t stalled = copy.out.find("* Line stalled *");
    switch (c.then) {
      case Then::time_out_then_quit:
        ASSERT_TRUE(output_after(copy, "* TIME-OUT *", 0));
        ASSERT_TRUE(output_after(copy, "A=>", copy.out.find("* TIME-OUT *")));
        copy.type("q\r");
        EXPECT_EQ(copy.wait_exit(5), 0);
        break;
      case Then::break_then_terminate:
        copy.signal(SIGINT);
        ASSERT_TRUE(output_after(copy, "A=>", stalled, 5));
        copy.signal(SIGTERM);
        EXPECT_EQ(copy.wait_exit(2), 0);
        break;
      case Then::terminate:
        // Only that it ends is asked here, not with which status.
        copy.signal(SIGTERM);
        EXPECT_NE(copy.wait_exit(2), -1) << "still running two seconds after SIGTERM";
        break;
    }
    EXPECT_EQ(occurrences(copy.out, "* Line stalled *"), 1u);
    close(peer);
  }
}

}  // namespace
