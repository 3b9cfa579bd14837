// The program on a serial device, a pseudo-terminal standing in for one: the lock file and
// exclusive use (a second copy refused, the lock gone after every way out, stale locks taken
// over), a device that goes away and comes back behind the same path (its lock let go while it
// is away, the lock of the device back taken), and --speed.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/exact_speed.h"
#include "tests/process.h"
#include "tests/support.h"
#include "tests/test_line.h"

namespace {

using test::occurrences;

using test::Process;
using test::TempDir;
using test::TestLine;

const std::string binary = QUORLINK_BINARY;

std::string last_part(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

// The lock file's bytes for a PID, as other serial programs write them.
std::string lock_text(long pid) {
  char text[32];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

// A device for one copy: the pseudo-terminal, the copy's directory and a lock directory.
struct Device {
  TestLine line;
  TempDir dir;
  TempDir locks;
  std::string lock_name = "LCK.." + last_part(line.path);

  std::vector<std::string> args(const std::string& path, std::vector<std::string> more = {}) {
    std::vector<std::string> all = {binary, "--line", path, "--lock-dir", locks.path()};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  bool locked() const { return locks.exists(lock_name); }
  std::string lock() const { return locks.read(lock_name); }
};

// Runs f on the device opened as another program would; false when the system refuses that
// open because the device is in exclusive use (which it does to all but the superuser).
template <typename F>
bool with_device_open(const std::string& path, F f) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    EXPECT_EQ(errno, EBUSY) << path;
    return false;
  }
  f(fd);
  close(fd);
  return true;
}

TEST(SerialDevice, LockNamesTheOwnerAndASecondCopyIsRefused) {
  Device d;
  // A stable name such as the links under /dev/serial/by-id: the lock is the device's own,
  // so the device's other path conflicts with it.
  const std::string link = d.dir.file("by-id-adapter");
  ASSERT_EQ(symlink(d.line.path.c_str(), link.c_str()), 0);
  Process a(d.args(link), d.dir.path());
  ASSERT_TRUE(a.wait_for_output("A=>")) << a.err;
  ASSERT_TRUE(d.locked());
  EXPECT_EQ(d.lock(), lock_text(a.pid()));

  Process b(d.args(d.line.path), d.dir.path());
  EXPECT_EQ(b.wait_exit(), 2);
  EXPECT_EQ(b.err, "quorlink: " + d.line.path + " is in use by process " + std::to_string(a.pid()) +
                       " (lock file " + d.locks.file(d.lock_name) + ")\n");
  EXPECT_EQ(d.lock(), lock_text(a.pid()));

  // The system's exclusive use is taken too.
  with_device_open(d.line.path, [](int fd) {
    int exclusive = 0;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
  });

  a.type("q\r");
  EXPECT_EQ(a.wait_exit(), 0);
  EXPECT_FALSE(d.locked());
}

TEST(SerialDevice, LockIsGoneAfterEveryWayOut) {
  struct Case {
    const char* way;
    int signal;     // 0: the operator's Q
    bool ordinary;  // an ordinary end (status 0); otherwise a failure's
  };
  const Case cases[] = {
      {"Q", 0, true},
      {"SIGTERM", SIGTERM, true},
      {"SIGHUP", SIGHUP, true},
      {"a crash", SIGSEGV, false},
      {"an abort", SIGABRT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    Device d;
    Process p(d.args(d.line.path), d.dir.path());
    ASSERT_TRUE(p.wait_for_output("A=>")) << p.err;
    ASSERT_TRUE(d.locked());
    if (c.signal == 0) {
      p.type("q\r");
    } else {
      p.signal(c.signal);
    }
    const int status = p.wait_exit();
    ASSERT_NE(status, -1);
    EXPECT_EQ(status == 0, c.ordinary) << status;
    EXPECT_FALSE(d.locked());
  }
}

// A PID no process has: a child's that has ended and been reaped.
pid_t gone_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A lock file as the oldest programs write it: the PID as a binary int.
std::string binary_lock(std::int32_t pid) {
  return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
}

TEST(SerialDevice, ALockFoundIsTakenOverOnlyWhenItsProcessIsGone) {
  struct Case {
    const char* what;
    std::string text;
    bool refused;
  };
  const pid_t gone = gone_pid();
  const Case cases[] = {
      {"of a process that is gone", lock_text(gone), false},
      {"naming no process", "garbage\n", false},
      {"of a live process", lock_text(getpid()), true},
      {"of a live process, in the old binary form", binary_lock(getpid()), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device d;
    d.locks.write(d.lock_name, c.text);
    Process p(d.args(d.line.path), d.dir.path());
    if (c.refused) {
      EXPECT_EQ(p.wait_exit(), 2);
      EXPECT_NE(p.err.find("is in use by process " + std::to_string(getpid())), std::string::npos)
          << p.err;
      EXPECT_EQ(d.lock(), c.text);
      continue;
    }
    ASSERT_TRUE(p.wait_for_output("A=>")) << p.err;
    EXPECT_EQ(d.lock(), lock_text(p.pid()));
    p.type("q\r");
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_FALSE(d.locked());
  }
}

// The CPU time a process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  // After the name: state is field 3, user and system time fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  return ticks;
}

// Points link at target, replacing what it pointed at in one step.
void point(const std::string& link, const std::string& target) {
  const std::string fresh = link + ".new";
  ASSERT_EQ(symlink(target.c_str(), fresh.c_str()), 0);
  ASSERT_EQ(rename(fresh.c_str(), link.c_str()), 0);
}

TEST(SerialDevice, ADeviceThatGoesAwayIsReportedOnceAndOpenedAgainWhenItIsBack) {
  TempDir dir;
  TempDir locks;
  auto device = std::make_unique<TestLine>();
  const std::string link = dir.file("adapter");
  point(link, device->path);
  const std::string lock_name = "LCK.." + last_part(device->path);
  Process p({binary, "--line", link, "--lock-dir", locks.path(), "--speed", "57600"}, dir.path());
  ASSERT_TRUE(p.wait_for_output("A=>")) << p.err;
  p.type("t\r");
  p.type("abc");
  EXPECT_EQ(device->receive(3), "abc");
  ASSERT_TRUE(device->send("xyz"));
  EXPECT_TRUE(p.wait_for_output("xyz"));

  // Pulled out: the path goes, and the device with it.
  ASSERT_EQ(unlink(link.c_str()), 0);
  device.reset();
  ASSERT_TRUE(p.wait_for_output("went away; waiting for it to come back *")) << p.out;
  EXPECT_NE(p.out.find("* Line closed: " + link + " went away"), std::string::npos);
  // Away for a while, looked for again and again: the copy sleeps meanwhile. A loop that
  // spun on the closed descriptor or the missing path would use all of its CPU.
  const long before = cpu_ticks(p.pid());
  const long hz = sysconf(_SC_CLK_TCK);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(cpu_ticks(p.pid()) - before, hz / 4);

  // Plugged in again: a new device behind the same path.
  device = std::make_unique<TestLine>();
  point(link, device->path);
  ASSERT_TRUE(p.wait_for_output("* Line open: " + link + " is back *")) << p.out;
  EXPECT_EQ(occurrences(p.out, "went away"), 1u);
  p.type("def");
  EXPECT_EQ(device->receive(3), "def");
  ASSERT_TRUE(device->send("uvw"));
  EXPECT_TRUE(p.wait_for_output("uvw"));
  // The same settings: the speed given, raw both ways.
  with_device_open(device->path, [](int fd) {
    unsigned rx = 0;
    unsigned tx = 0;
    ASSERT_TRUE(platform::posix::read_exact_speeds(fd, rx, tx));
    EXPECT_EQ(rx, 57600u);
    EXPECT_EQ(tx, 57600u);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  });
  // The lock is the device's that came back.
  const std::string back_lock = "LCK.." + last_part(device->path);
  EXPECT_EQ(locks.read(back_lock), lock_text(p.pid()));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_FALSE(locks.exists(back_lock));
}

// The lock follows the device: let go while the device is away, so that a new pty that takes
// its number is free for any copy, and taken anew for the device that comes back behind the
// link, after its own holder has let it go.
TEST(SerialDevice, TheLockFollowsTheDeviceAwayAndBack) {
  TempDir dir;
  TempDir locks;
  auto first = std::make_unique<TestLine>();
  TestLine second;  // made now, so that it is another device than the first
  const std::string link = dir.file("adapter");
  point(link, first->path);
  const std::string first_lock = "LCK.." + last_part(first->path);
  const std::string second_lock = "LCK.." + last_part(second.path);
  Process p({binary, "--line", link, "--lock-dir", locks.path()}, dir.path());
  ASSERT_TRUE(p.wait_for_output("A=>")) << p.err;
  EXPECT_EQ(locks.read(first_lock), lock_text(p.pid()));

  ASSERT_EQ(unlink(link.c_str()), 0);
  first.reset();
  ASSERT_TRUE(p.wait_for_output("waiting for it to come back *")) << p.out;
  EXPECT_FALSE(locks.exists(first_lock));
  // A new pty, most likely of the first one's number, is another copy's to have.
  {
    TestLine other;
    Process q({binary, "--line", other.path, "--lock-dir", locks.path()}, dir.path());
    ASSERT_TRUE(q.wait_for_output("A=>")) << q.err;
    q.type("q\r");
    EXPECT_EQ(q.wait_exit(), 0);
  }

  // Back as the second device, whose lock a live process (this test) holds: the copy waits,
  // says so once, and takes the device when the lock is gone.
  locks.write(second_lock, lock_text(getpid()));
  point(link, second.path);
  const std::string waiting = "* Line waiting: " + link + " is in use by process " +
                              std::to_string(getpid()) + " (lock file " + locks.file(second_lock) +
                              ") *";
  ASSERT_TRUE(p.wait_for_output(waiting)) << p.out;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(unlink(locks.file(second_lock).c_str()), 0);
  ASSERT_TRUE(p.wait_for_output("* Line open: " + link + " is back *")) << p.out;
  EXPECT_EQ(occurrences(p.out, "Line waiting"), 1u) << p.out;
  EXPECT_EQ(locks.read(second_lock), lock_text(p.pid()));
  p.type("t\r");
  p.type("def");
  EXPECT_EQ(second.receive(3), "def");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_FALSE(locks.exists(second_lock));
}

TEST(SerialDevice, SpeedGivenIsTheDevicesAndShown) {
  struct Case {
    const char* speed;
    unsigned bps;
  };
  // One speed the termios constants name, one they do not.
  const Case cases[] = {{"921600", 921600}, {"250000", 250000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    Device d;
    Process p(d.args(d.line.path, {"--speed", c.speed}), d.dir.path());
    ASSERT_TRUE(p.wait_for_output("A=>")) << p.err;
    with_device_open(d.line.path, [&](int fd) {
      unsigned rx = 0;
      unsigned tx = 0;
      ASSERT_TRUE(platform::posix::read_exact_speeds(fd, rx, tx));
      EXPECT_EQ(rx, c.bps);
      EXPECT_EQ(tx, c.bps);
    });
    p.type(
        "t\r\x16"
        "b");
    const std::string shown = std::string(c.speed) + "/" + c.speed;
    EXPECT_TRUE(p.wait_for_output("BAUD RATE: " + shown)) << p.out;
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(), 0);
  }
}

// A new pseudo-terminal of the program's own takes the speed too: its slave shows it to the
// program there.
TEST(SerialDevice, SpeedGivenOnANewPseudoTerminalIsItsSlaves) {
  TempDir dir;
  Process p({binary, "--line", "pty", "--speed", "250000"}, dir.path());
  ASSERT_TRUE(p.wait_for_output("A=>")) << p.err;
  const auto at = p.out.find("Line: /dev/");
  ASSERT_NE(at, std::string::npos) << p.out;
  const std::string path = p.out.substr(at + 6, p.out.find_first_of("\r\n\x1b", at) - at - 6);
  with_device_open(path, [](int fd) {
    unsigned rx = 0;
    unsigned tx = 0;
    ASSERT_TRUE(platform::posix::read_exact_speeds(fd, rx, tx));
    EXPECT_EQ(rx, 250000u);
    EXPECT_EQ(tx, 250000u);
  });
  p.type("q\r");
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(SerialDevice, BadSpeedsAndLockDirectoriesAreStartUpErrors) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  Device d;
  const Case cases[] = {
      {{"--speed", "0"}, "quorlink: bad --speed '0': a number of bits a second\n"},
      {{"--speed", "fast"}, "quorlink: bad --speed 'fast': a number of bits a second\n"},
      {{"--speed", "-9600"}, "quorlink: bad --speed '-9600': a number of bits a second\n"},
      {{"--speed", "99999999999"},
       "quorlink: bad --speed '99999999999': a number of bits a second\n"},
      {{"--speed"}, "quorlink: option --speed needs a value\n"},
      {{"--lock-dir", d.dir.file("none")},
       "quorlink: cannot make lock files in " + d.dir.file("none") +
           ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + (c.options.size() > 1 ? c.options[1] : ""));
    std::vector<std::string> args = {binary, "--line", d.line.path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Process p(args, d.dir.path());
    EXPECT_EQ(p.wait_exit(), 2);
    EXPECT_EQ(p.err, c.message);
  }
}

}  // namespace
