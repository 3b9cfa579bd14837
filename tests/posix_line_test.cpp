// Tests of the real lines on real kernel objects: a pseudo-terminal and its slave opened as
// a device, TCP on the loopback, line names that cannot be opened, and the idle wait.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/exact_speed.h"
#include "platform/posix/fd_line.h"
#include "platform/posix/poll_waiter.h"
#include "platform/posix/system_clock.h"
#include "platform/posix/terminal_console.h"

namespace platform::posix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Only a broken line makes a test wait this long.
constexpr int safety_ms = 10000;

Bytes pattern(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// What a telnet line sends first: DO and WILL for BINARY and SUPPRESS-GO-AHEAD.
const Bytes telnet_opening = {0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00,
                              0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x03};

// Waits for room on the line, as the idle wait does, until its queue has gone (or the line
// took nothing for safety_ms).
void deliver(FdLine& line) {
  line.flush();
  while (line.output_queued() > 0) {
    pollfd p{line.poll_fd(), POLLOUT, 0};
    if (p.fd < 0 || poll(&p, 1, safety_ms) <= 0) return;
    line.flush();
  }
}

void send(FdLine& line, const Bytes& bytes) {
  line.write(bytes.data(), bytes.size());
  deliver(line);
}

// Flushes and looks every few milliseconds, as the end of the program does, until nothing
// written is on its way any more; false when it still was after safety_ms.
bool until_delivered(FdLine& line) {
  for (int look = 0; look < safety_ms / 5; ++look) {
    line.flush();
    if (!line.output_in_flight()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Reads until count bytes came, the line closed, or nothing came for safety_ms. Each read
// asks for at most chunk bytes into a buffer of exactly that size.
Bytes receive(FdLine& line, std::size_t count, std::size_t chunk = 1023) {
  Bytes got;
  std::vector<std::uint8_t> buffer(chunk);
  while (got.size() < count) {
    const std::size_t n = line.read(buffer.data(), chunk);
    EXPECT_LE(n, chunk);
    if (n > 0) {
      got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      continue;
    }
    const int fd = line.poll_fd();
    if (fd < 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, safety_ms) <= 0) break;
    if (!line.data_ready() && line.poll_fd() != fd) break;  // it closed
  }
  return got;
}

// Waits until the line reports an event (reading whatever comes meanwhile).
std::string next_event(FdLine& line) {
  for (int round = 0; round < 100; ++round) {
    std::string event = line.take_event();
    if (!event.empty()) return event;
    const int fd = line.poll_fd();
    if (fd < 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, safety_ms) <= 0) return {};
    line.service();
    if (line.data_ready()) {
      std::uint8_t buffer[256];
      line.read(buffer, sizeof buffer);
    }
  }
  return {};
}

// Waits for a caller and takes it, leaving whatever it sent unread.
std::string take_call(FdLine& listener) {
  for (int round = 0; round < 100; ++round) {
    std::string event = listener.take_event();
    if (!event.empty()) return event;
    pollfd p{listener.poll_fd(), POLLIN, 0};
    if (p.fd < 0 || poll(&p, 1, safety_ms) <= 0) return {};
    listener.service();
  }
  return {};
}

// Waits until the line's descriptor has something for it (data, negotiation or its end).
bool readable(FdLine& line, int timeout_ms = safety_ms) {
  pollfd p{line.poll_fd(), POLLIN, 0};
  return p.fd >= 0 && poll(&p, 1, timeout_ms) > 0;
}

// Runs action on its own thread after a short delay and then, should the test not have
// called done() within safety_ms, calls rescue so that a broken wait cannot hang the test.
class Helper {
 public:
  Helper(std::function<void()> action, std::function<void()> rescue)
      : thread_([this, action, rescue] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (action) action();
          std::unique_lock lock(mutex_);
          if (!done_changed_.wait_for(lock, std::chrono::milliseconds(safety_ms),
                                      [this] { return done_; })) {
            rescued_ = true;
            if (rescue) rescue();
          }
        }) {}
  ~Helper() { done(); }
  // True when the rescue was needed.
  bool done() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return rescued_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool rescued_ = false;
  std::thread thread_;
};

// ---------------------------------------------------------------------------------------
// A pseudo-terminal, with its slave opened the way a second copy of the program would.

class PtyLines : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    master_ = open_line("pty", error);
    ASSERT_TRUE(master_) << error;
    const std::string shown = master_->description();
    ASSERT_EQ(shown.rfind("Line: /dev/", 0), 0u) << shown;
    path_ = shown.substr(6);
    device_ = open_line(path_, error);
    ASSERT_TRUE(device_) << error;
    // A slave opened by its path names itself, and knows it leads to a program, not wires.
    EXPECT_EQ(device_->description(), "Line: " + path_);
    EXPECT_EQ(device_->kind(), platform::posix::LineKind::pty);
    EXPECT_EQ(master_->kind(), platform::posix::LineKind::pty);
  }

  std::unique_ptr<FdLine> master_;
  std::unique_ptr<FdLine> device_;
  std::string path_;
};

TEST_F(PtyLines, EveryByteValueCrossesUnchangedBothWays) {
  Bytes bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  for (const std::uint8_t b : {0x00, 0x11, 0x13, 0x1A, 0xFF, 0x0D, 0x0A, 0x0D, 0x11, 0x00, 0x13}) {
    bytes.push_back(b);
  }
  send(*master_, bytes);
  EXPECT_EQ(receive(*device_, bytes.size()), bytes);
  send(*device_, bytes);
  EXPECT_EQ(receive(*master_, bytes.size()), bytes);

  std::uint8_t byte;
  EXPECT_EQ(master_->read(&byte, 1), 0u);
  EXPECT_FALSE(master_->data_ready());
  EXPECT_FALSE(device_->data_ready());
  EXPECT_EQ(master_->take_event(), "");
  EXPECT_EQ(device_->take_event(), "");
}

TEST_F(PtyLines, LongBurstArrivesWholeInSmallReads) {
  const Bytes burst = pattern(100000);
  for (const bool from_master : {true, false}) {
    FdLine& writer = from_master ? *master_ : *device_;
    FdLine& reader = from_master ? *device_ : *master_;
    // Written in pieces, so that the queue fills past its limit and flushes itself too.
    std::thread writing([&] {
      for (std::size_t at = 0; at < burst.size(); at += 777) {
        writer.write(burst.data() + at, std::min<std::size_t>(777, burst.size() - at));
      }
      deliver(writer);
    });
    const Bytes got = receive(reader, burst.size(), 1023);
    writing.join();
    EXPECT_EQ(got, burst) << (from_master ? "master to device" : "device to master");
  }
}

// Written bytes count as on their way until the other side has them, so that an end which
// waits for that delivers them; with a pseudo-terminal that means until its reader has read
// them (closing the master throws away what is unread).
TEST_F(PtyLines, OutputIsOnItsWayUntilTheOtherSideHasIt) {
  const Bytes to_master = pattern(1000);
  device_->write(to_master.data(), to_master.size());
  EXPECT_TRUE(device_->output_in_flight());
  EXPECT_TRUE(until_delivered(*device_));
  device_->finish();
  device_.reset();
  EXPECT_EQ(receive(*master_, to_master.size()), to_master);

  // The reader starts late.
  std::string error;
  auto reader = open_line(path_, error);
  ASSERT_TRUE(reader) << error;
  const Bytes to_reader = pattern(3000);
  Bytes got;
  std::thread reading([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = receive(*reader, to_reader.size());
  });
  master_->write(to_reader.data(), to_reader.size());
  master_->flush();
  EXPECT_EQ(master_->output_queued(), 0u);
  EXPECT_TRUE(master_->output_in_flight());
  EXPECT_TRUE(until_delivered(*master_));
  master_->finish();
  master_.reset();
  reading.join();
  EXPECT_EQ(got, to_reader);

  // With the master gone the device reports the line closed, once, and looks for it again.
  EXPECT_EQ(next_event(*reader),
            "Line closed: " + path_ + " went away; waiting for it to come back");
  EXPECT_EQ(reader->take_event(), "");
  EXPECT_FALSE(reader->data_ready());
  EXPECT_EQ(reader->poll_fd(), -1);
}

// A reader that stopped: writing and flushing never wait for it, the bytes stay queued in
// order, a drain gives up, and past the queue's limit the line is given up as closed.
TEST_F(PtyLines, AReaderThatStoppedNeverHoldsTheWriter) {
  const Bytes chunk = pattern(1 << 20);
  master_->write(chunk.data(), chunk.size());
  master_->flush();
  const std::size_t queued = master_->output_queued();
  EXPECT_GT(queued, 0u);
  EXPECT_EQ(master_->output_taken() + queued, chunk.size());
  EXPECT_TRUE(master_->output_in_flight());
  {
    // Should the drain wait for ever, the rescue reads, and the test fails.
    Helper rescue(nullptr, [&] { receive(*device_, chunk.size()); });
    master_->drain();
    EXPECT_FALSE(rescue.done()) << "the drain waited for a reader that never came";
  }
  EXPECT_GT(master_->output_queued(), 0u);

  // What was queued arrives whole and in order once the reader reads again.
  Bytes got;
  std::thread reading([&] { got = receive(*device_, chunk.size()); });
  deliver(*master_);
  reading.join();
  EXPECT_EQ(got, chunk);
  EXPECT_EQ(master_->take_event(), "");

  for (int mib = 0; mib <= 16 && master_->poll_fd() >= 0; ++mib) {
    master_->write(chunk.data(), chunk.size());
  }
  EXPECT_EQ(master_->take_event(), "Line closed");
  EXPECT_EQ(master_->take_event(), "");
  EXPECT_EQ(master_->poll_fd(), -1);
  EXPECT_EQ(master_->output_queued(), 0u);
  EXPECT_FALSE(master_->output_in_flight());
}

struct ConfigureCase {
  LineSettings settings;
  speed_t out;
  tcflag_t framing;  // PARODD and CSTOPB as expected
};

// The mark of a speed given by number (the kernel's BOTHER, which the C library's header
// knows by this name).
constexpr speed_t by_number = CBAUDEX;

// The speeds the device runs at, as its driver reports them.
std::pair<unsigned, unsigned> exact_speeds(int fd) {
  unsigned rx = 0;
  unsigned tx = 0;
  EXPECT_TRUE(platform::posix::read_exact_speeds(fd, rx, tx));
  return {rx, tx};
}

TEST_F(PtyLines, ConfigureProgramsSpeedsAndFramingAndStaysRaw) {
  const ConfigureCase cases[] = {
      {{9600, 9600, 8, Parity::none, StopBits::one}, B9600, 0},
      {{75, 1200, 7, Parity::even, StopBits::one}, B1200, 0},
      {{1200, 75, 7, Parity::odd, StopBits::two}, B75, PARODD | CSTOPB},
      {{300, 300, 8, Parity::none, StopBits::one_and_half}, B300, CSTOPB},
      {{921600, 921600, 8, Parity::none, StopBits::one}, B921600, 0},
      // Speeds the constants do not name are given by number.
      {{9600, 100, 8, Parity::none, StopBits::one}, by_number, 0},
      {{250000, 250000, 8, Parity::none, StopBits::one}, by_number, 0},
      {{9600, 10000, 8, Parity::none, StopBits::one}, by_number, 0},
      {{9600, 4000, 8, Parity::none, StopBits::one}, by_number, 0},
      {{9600, 1, 8, Parity::none, StopBits::one}, by_number, 0},
  };
  // The data bits and parity enable cannot be checked here: a pseudo-terminal always holds
  // CS8 without parity, whatever it is told.
  const int probe = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  for (const ConfigureCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.settings.rx_bps) + "/" + std::to_string(c.settings.tx_bps));
    device_->configure(c.settings);
    termios t{};
    ASSERT_EQ(tcgetattr(probe, &t), 0);
    EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), c.framing);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&t), c.out);
    const std::pair<unsigned, unsigned> wanted = {c.settings.rx_bps, c.settings.tx_bps};
    EXPECT_EQ(exact_speeds(probe), wanted);
    // A pseudo-terminal keeps both speeds, so the read-back shows the split as possible.
    EXPECT_TRUE(device_->split_speed_supported());

    // The master side records the same settings without making the line cooked again.
    master_->configure(c.settings);
    EXPECT_TRUE(master_->split_speed_supported());
    ASSERT_EQ(tcgetattr(probe, &t), 0);
    EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), c.framing);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(cfgetospeed(&t), c.out);
    EXPECT_EQ(exact_speeds(probe), wanted);
  }
  close(probe);

  // Still binary-clean under 7 data bits: a pseudo-terminal has no wires to cut bit 7.
  const Bytes bytes = {0x00, 0x11, 0x13, 0xFF, '\r'};
  send(*master_, bytes);
  EXPECT_EQ(receive(*device_, bytes.size()), bytes);
  device_->set_dtr(false);  // no modem lines here: ignored without harm
  device_->set_dtr(true);
  device_->drain();
  master_->drain();
}

// ---------------------------------------------------------------------------------------
// Line names that give no line

struct BadCase {
  std::string line_name;
  std::string reason;  // a part of the message
};

TEST(FdLineOpen, BadNamesGiveNoLineAndOneLineReason) {
  const BadCase cases[] = {
      {"", "no line given"},
      {"tcp:", "HOST:PORT"},
      {"tcp:127.0.0.1", "HOST:PORT"},
      {"tcp:[::1", "HOST:PORT"},
      {"tcp:127.0.0.1:", "bad port number"},
      {"tcp:127.0.0.1:telnet", "bad port number"},
      {"tcp:127.0.0.1:70000", "bad port number"},
      {"tcp:127.0.0.1:0", "bad port number"},
      {"telnet:", "a telnet line needs HOST or HOST:PORT"},
      {"telnet:[::1", "a telnet line needs HOST or HOST:PORT"},
      {"telnet:[::1]23", "a telnet line needs HOST or HOST:PORT"},
      {"telnet::23", "a telnet line needs HOST or HOST:PORT"},
      {"telnet:127.0.0.1:", "bad port number"},
      {"telnet:[::1]:", "bad port number"},
      {"telnet:127.0.0.1:telnet", "bad port number"},
      {"telnet:127.0.0.1:0", "bad port number"},
      {"telnet:no-such-host.invalid", "cannot find no-such-host.invalid"},
      {"listen:", "bad port number"},
      {"listen:12x", "bad port number"},
      {"listen:-5", "bad port number"},
      {"listen:127.0.0.1:", "bad port number"},
      {"listen:[::1]:0", "bad port number"},
      {"listen::5000", "a listen line needs PORT or ADDRESS:PORT: listen::5000"},
      {"listen:[::1]", "a listen line needs PORT or ADDRESS:PORT"},
      {"listen:[::1]5000", "a listen line needs PORT or ADDRESS:PORT"},
      {"listen:localhost:5000", "bad address in listen:localhost:5000 (a numeric one"},
      {"listen:192.0.2.1:5000", "cannot listen on 192.0.2.1:5000: Cannot assign requested"},
      {"modem:COM1", "unknown kind of line: modem"},
      {"/dev/quorlink-no-such-device",
       "cannot open /dev/quorlink-no-such-device: No such file or directory"},
      {"/dev/null", "not a serial line: /dev/null"},
      {"/", "cannot open /: Is a directory"},
  };
  for (const BadCase& c : cases) {
    std::string error;
    EXPECT_EQ(open_line(c.line_name, error), nullptr) << c.line_name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.line_name << " -> " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------------------
// TCP on the loopback

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Whether this machine has ::1 to bind.
bool ipv6_loopback_usable() {
  const int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  const bool usable =
      probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
  if (probe >= 0) close(probe);
  return usable;
}

// A listening line on a free port: address is what goes before ":PORT" (empty: none).
std::unique_ptr<FdLine> listen_on_free_port(const std::string& address, std::string& port) {
  std::string error;
  std::unique_ptr<FdLine> line;
  for (int attempt = 0; attempt < 5 && !line; ++attempt) {
    port = std::to_string(free_port());
    line = open_line("listen:" + (address.empty() ? "" : address + ":") + port, error);
  }
  EXPECT_TRUE(line) << error;
  return line;
}

class TcpLines : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = listen_on_free_port("", port_);
    ASSERT_TRUE(listener_);
    EXPECT_EQ(listener_->take_event(), "Waiting for a connection on port " + port_);
  }

  std::unique_ptr<FdLine> connect(const std::string& host = "127.0.0.1") {
    std::string error;
    auto line = open_line("tcp:" + host + ":" + port_, error);
    EXPECT_TRUE(line) << error;
    return line;
  }

  std::string port_;
  std::unique_ptr<FdLine> listener_;
};

TEST_F(TcpLines, BytesCrossAndTheEndIsReportedOnce) {
  // Nothing is connected yet: these bytes go nowhere, like a line without a cable.
  listener_->write(text("lost").data(), 4);
  listener_->flush();

  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->description(), "Line: tcp:127.0.0.1:" + port_);
  EXPECT_EQ(next_event(*listener_), "Connection from 127.0.0.1");
  EXPECT_EQ(listener_->take_event(), "");

  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  send(*listener_, text("hello"));
  EXPECT_EQ(receive(*client, 5), text("hello"));
  send(*client, all);
  EXPECT_EQ(receive(*listener_, all.size(), 100), all);

  client.reset();
  EXPECT_EQ(next_event(*listener_), "Line closed");
  EXPECT_EQ(listener_->take_event(), "");
  std::uint8_t byte;
  EXPECT_EQ(listener_->read(&byte, 1), 0u);

  // Back to listening: the next caller is taken.
  auto second = connect();
  ASSERT_TRUE(second);
  EXPECT_EQ(next_event(*listener_), "Connection from 127.0.0.1");
  send(*second, text("again"));
  EXPECT_EQ(receive(*listener_, 5), text("again"));
}

TEST_F(TcpLines, DtrClosesTheConnectionAndOpensItAgain) {
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_EQ(next_event(*listener_), "Connection from 127.0.0.1");

  listener_->set_dtr(false);
  EXPECT_EQ(listener_->poll_fd(), -1);  // not even listening
  EXPECT_EQ(next_event(*client), "Line closed");
  EXPECT_EQ(client->take_event(), "");
  EXPECT_EQ(client->poll_fd(), -1);
  EXPECT_FALSE(client->data_ready());
  client->write(text("x").data(), 1);  // dropped: no connection
  client->flush();

  client->set_dtr(true);
  EXPECT_EQ(client->take_event(), "");
  listener_->set_dtr(true);
  EXPECT_EQ(next_event(*listener_), "Connection from 127.0.0.1");
  send(*client, text("up"));
  EXPECT_EQ(receive(*listener_, 2), text("up"));

  client->set_dtr(false);
  EXPECT_EQ(next_event(*listener_), "Line closed");
  EXPECT_EQ(client->take_event(), "");  // our own hang-up is no news

  // With no one listening any more, raising DTR fails, and says so once.
  auto lone = connect();
  ASSERT_TRUE(lone);
  ASSERT_EQ(next_event(*listener_), "Connection from 127.0.0.1");
  listener_.reset();
  EXPECT_EQ(next_event(*lone), "Line closed");
  lone->set_dtr(true);
  EXPECT_EQ(lone->take_event(), "cannot connect to 127.0.0.1:" + port_ + ": Connection refused");
  EXPECT_EQ(lone->take_event(), "");
}

TEST_F(TcpLines, FinishDeliversTheLastBytes) {
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_EQ(next_event(*listener_), "Connection from 127.0.0.1");
  const Bytes bytes = pattern(20000);
  client->write(bytes.data(), bytes.size());
  client->finish();
  client.reset();
  EXPECT_EQ(receive(*listener_, bytes.size()), bytes);
  EXPECT_EQ(next_event(*listener_), "Line closed");
}

TEST_F(TcpLines, RefusedAndTakenPortsAreReported) {
  std::string error;
  EXPECT_EQ(open_line("listen:" + port_, error), nullptr);
  EXPECT_EQ(error, "cannot listen on port " + port_ + ": Address already in use");
  const std::string closed = std::to_string(free_port());
  EXPECT_EQ(open_line("tcp:127.0.0.1:" + closed, error), nullptr);
  EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + closed + ": Connection refused");
}

// The addresses the process has sockets listening at on port, as the kernel has them, sorted.
std::vector<std::string> listening_addresses(const std::string& port) {
  std::vector<std::string> found;
  for (int fd = 0; fd < 1024; ++fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      continue;
    }
    if (service == port) found.push_back(host);
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(ListenLines, ListenOnlyWhereToldAndWarnWhenOpenToOtherMachines) {
  const bool v6 = ipv6_loopback_usable();
  struct Case {
    std::string address;             // before ":PORT"; empty: listen:PORT
    std::vector<std::string> bound;  // where the kernel has it listening
    std::string shown;               // in "Line: listen:SHOWN", PORT standing for the port
    bool open_to_others;
    bool needs_ipv6;
  };
  const Case cases[] = {
      {"",
       v6 ? std::vector<std::string>{"127.0.0.1", "::1"} : std::vector<std::string>{"127.0.0.1"},
       v6 ? "localhost:PORT (127.0.0.1 and ::1)" : "127.0.0.1:PORT", false, false},
      {"127.0.0.1", {"127.0.0.1"}, "127.0.0.1:PORT", false, false},
      {"0.0.0.0", {"0.0.0.0"}, "0.0.0.0:PORT", true, false},
      {"[::1]", {"::1"}, "[::1]:PORT", false, true},
      {"[::]", {"::"}, "[::]:PORT", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    if (c.needs_ipv6 && !v6) continue;
    std::string port;
    auto line = listen_on_free_port(c.address, port);
    ASSERT_TRUE(line);
    std::string shown = c.shown;
    shown.replace(shown.find("PORT"), 4, port);
    EXPECT_GE(line->poll_fd(), 0);
    EXPECT_EQ(listening_addresses(port), c.bound);
    EXPECT_EQ(line->description(), "Line: listen:" + shown);
    EXPECT_EQ(line->warning(), c.open_to_others
                                   ? "Warning: listening on " + shown +
                                         ", open to other machines:\n\rwhoever connects can "
                                         "read and write the mapped drives (safer: an SSH tunnel)"
                                   : "");
    EXPECT_EQ(line->take_event(), "Waiting for a connection on port " + port);
    line.reset();
    EXPECT_EQ(listening_addresses(port), std::vector<std::string>{});
  }
}

TEST_F(TcpLines, ConnectsOverIpv6) {
  if (!ipv6_loopback_usable()) GTEST_SKIP() << "no IPv6 loopback here";
  auto client = connect("[::1]");
  ASSERT_TRUE(client);
  EXPECT_EQ(next_event(*listener_), "Connection from ::1");
  send(*client, text("six"));
  EXPECT_EQ(receive(*listener_, 3), text("six"));
  client.reset();
  ASSERT_EQ(next_event(*listener_), "Line closed");

  std::string error;
  auto telnet = open_line("telnet:[::1]:" + port_, error);
  ASSERT_TRUE(telnet) << error;
  EXPECT_EQ(take_call(*listener_), "Connection from ::1");
  EXPECT_EQ(receive(*listener_, telnet_opening.size()), telnet_opening);
}

// ---------------------------------------------------------------------------------------
// Telnet, against a listening line that plays the server byte by byte

TEST_F(TcpLines, TelnetLineAnswersNegotiationAndCarriesOnlyData) {
  std::string error;
  auto telnet = open_line("telnet:127.0.0.1:" + port_, error);
  ASSERT_TRUE(telnet) << error;
  ASSERT_EQ(take_call(*listener_), "Connection from 127.0.0.1");
  EXPECT_EQ(receive(*listener_, telnet_opening.size()), telnet_opening);

  // Negotiation alone is answered, is no data, and is consumed: the descriptor is quiet
  // again, so the idle wait sleeps.
  send(*listener_, {0xFF, 0xFB, 0x01, 0xFF, 0xFD, 0x2A});
  ASSERT_TRUE(readable(*telnet));
  EXPECT_FALSE(telnet->data_ready());
  std::uint8_t byte = 0;
  EXPECT_EQ(telnet->read(&byte, 1), 0u);
  EXPECT_FALSE(readable(*telnet, 0));
  EXPECT_EQ(receive(*listener_, 6), Bytes({0xFF, 0xFD, 0x01, 0xFF, 0xFC, 0x2A}));

  // Not binary yet either way: the network virtual terminal's CR rules, IAC doubled.
  send(*listener_, {'a', 0xFF, 0xFF, 'b', '\r', 0, 'c', '\r', '\n'});
  EXPECT_EQ(receive(*telnet, 6, 6), Bytes({'a', 0xFF, 'b', '\r', 'c', '\r'}));
  // What the line holds decoded still counts as waiting, though the system has no more.
  EXPECT_FALSE(readable(*telnet, 0));
  EXPECT_TRUE(telnet->data_ready());
  EXPECT_EQ(receive(*telnet, 1, 1), text("\n"));
  EXPECT_FALSE(telnet->data_ready());
  send(*telnet, {0xFF, '\r', '!'});
  EXPECT_EQ(receive(*listener_, 5), Bytes({0xFF, 0xFF, '\r', 0, '!'}));

  // The server agrees to binary both ways: CR NUL is two bytes of data, a CR goes alone.
  send(*listener_, {0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, '\r', 0, 0xFF, 0xFF});
  EXPECT_EQ(receive(*telnet, 3), Bytes({'\r', 0, 0xFF}));
  send(*telnet, {0xFF, '\r', '!'});
  EXPECT_EQ(receive(*listener_, 4), Bytes({0xFF, 0xFF, '\r', '!'}));
  EXPECT_EQ(telnet->take_event(), "");

  // The server hangs up: reported once.
  listener_->set_dtr(false);
  EXPECT_EQ(next_event(*telnet), "Line closed");
  EXPECT_EQ(telnet->take_event(), "");
  EXPECT_FALSE(telnet->data_ready());

  // DTR raised again: a new connection that negotiates afresh.
  listener_->set_dtr(true);
  telnet->set_dtr(true);
  EXPECT_EQ(telnet->take_event(), "");
  ASSERT_EQ(take_call(*listener_), "Connection from 127.0.0.1");
  EXPECT_EQ(receive(*listener_, telnet_opening.size()), telnet_opening);
  send(*telnet, text("\r"));
  EXPECT_EQ(receive(*listener_, 2), Bytes({'\r', 0}));  // not binary until agreed again

  // Data the program has not read goes when DTR drops, as it would from the system.
  send(*listener_, text("stale"));
  ASSERT_TRUE(readable(*telnet));
  ASSERT_TRUE(telnet->data_ready());
  telnet->set_dtr(false);
  EXPECT_EQ(next_event(*listener_), "Line closed");
  EXPECT_EQ(telnet->take_event(), "");  // our own hang-up is no news
  EXPECT_FALSE(telnet->data_ready());
  EXPECT_EQ(telnet->read(&byte, 1), 0u);
}

// Without a port a telnet line goes to port 23: listened on where we may, else refused there.
TEST(TelnetLineOpen, PortDefaultsTo23) {
  std::string error;
  auto listener = open_line("listen:23", error);
  auto telnet = open_line("telnet:127.0.0.1", error);
  if (!listener) {
    if (telnet) GTEST_SKIP() << "port 23 is someone else's here";
    EXPECT_NE(error.find("cannot connect to 127.0.0.1:23: "), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(telnet) << error;
  EXPECT_EQ(listener->take_event(), "Waiting for a connection on port 23");
  EXPECT_EQ(take_call(*listener), "Connection from 127.0.0.1");
  EXPECT_EQ(receive(*listener, telnet_opening.size()), telnet_opening);
}

// ---------------------------------------------------------------------------------------
// The idle wait

class IdleWait : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(keys_, O_CLOEXEC), 0);
    screen_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(screen_, 0);
    console_ = std::make_unique<TerminalConsole>(keys_[0], screen_);
  }
  void TearDown() override {
    console_.reset();
    for (const int fd : {keys_[0], keys_[1], screen_}) close(fd);
  }
  // A key typed by the rescue of a wait that did not end.
  void type_key() { EXPECT_EQ(::write(keys_[1], "k", 1), 1); }
  // A new pseudo-terminal and its slave opened as the program's line.
  void open_pair() {
    std::string error;
    master_ = open_line("pty", error);
    ASSERT_TRUE(master_) << error;
    device_ = open_line(master_->description().substr(6), error);
    ASSERT_TRUE(device_) << error;
  }

  int keys_[2] = {-1, -1};
  int screen_ = -1;
  std::unique_ptr<TerminalConsole> console_;
  SystemClock clock_;
  std::unique_ptr<FdLine> master_;
  std::unique_ptr<FdLine> device_;
};

TEST_F(IdleWait, EndsWhenLineDataArrives) {
  ASSERT_NO_FATAL_FAILURE(open_pair());
  auto& master = master_;
  auto& device = device_;
  PollWaiter waiter(*console_, *device, clock_);

  Helper helper([&] { send(*master, text("x")); }, [&] { type_key(); });
  while (!device->data_ready() && !console_->key_ready()) waiter.wait_for_input(wait_forever);
  EXPECT_FALSE(helper.done()) << "the wait did not see the line";
  EXPECT_EQ(receive(*device, 1), text("x"));
}

TEST_F(IdleWait, EndsAtTheDeadlineWhenNothingComes) {
  std::string error;
  auto line = open_line("pty", error);
  ASSERT_TRUE(line) << error;
  // No one has the slave open, yet nothing would wake the wait at once: no hang-up
  // shows.
  pollfd idle{line->poll_fd(), POLLIN, 0};
  EXPECT_EQ(poll(&idle, 1, 0), 0);
  PollWaiter waiter(*console_, *line, clock_);
  waiter.wait_for_input(clock_.monotonic_us() + 20000);
  EXPECT_FALSE(line->data_ready());
  EXPECT_FALSE(console_->key_ready());

  // A pause never ends before its time when no signal comes.
  const std::int64_t until = clock_.monotonic_us() + 5000;
  waiter.sleep_until(until);
  EXPECT_GE(clock_.monotonic_us(), until);
}

// While a loop finds nothing typed the console looks at the keyboard only now and then (here
// an hour apart, so that only the wait can make the key seen); a key typed meanwhile ends the
// idle wait, and the loop has it at once after it, and so a Ctrl-C that breaks.
TEST_F(IdleWait, AKeyEndsTheWaitAndIsTakenAtOnce) {
  ASSERT_NO_FATAL_FAILURE(open_pair());
  struct Case {
    bool for_keys_only;
    char typed;
  };
  const Case cases[] = {{false, 'k'}, {true, 'k'}, {false, '\x03'}, {true, '\x03'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.for_keys_only << " " << int(c.typed));
    TerminalConsole console(keys_[0], screen_, {}, 3'600'000'000LL);
    PollWaiter waiter(console, *device_, clock_);
    EXPECT_EQ(console.poll_key(), no_key);
    ASSERT_EQ(::write(keys_[1], &c.typed, 1), 1);
    EXPECT_EQ(console.poll_key(), no_key) << "looked again at once";
    const std::int64_t deadline = clock_.monotonic_us() + safety_ms * 1000LL;
    if (c.for_keys_only) {
      waiter.wait_for_keys(deadline);
    } else {
      waiter.wait_for_input(deadline);
    }
    if (c.typed == '\x03') {
      EXPECT_TRUE(console.take_break());
      EXPECT_EQ(console.poll_key(), no_key);
    } else {
      EXPECT_FALSE(console.take_break());
      EXPECT_EQ(console.poll_key(), 'k');
    }
  }
}

// A wait on the line alone: keys typed before it neither end it nor get lost, line data ends
// it, and so does a Ctrl-C typed while the line is silent (a break).
TEST_F(IdleWait, ALineWaitKeepsKeysAndEndsForLineDataOrABreak) {
  ASSERT_NO_FATAL_FAILURE(open_pair());
  auto& master = master_;
  auto& device = device_;
  PollWaiter waiter(*console_, *device, clock_);

  ASSERT_EQ(::write(keys_[1], "ab", 2), 2);
  {
    Helper helper([&] { send(*master, text("x")); }, nullptr);
    waiter.wait_for_requests(clock_.monotonic_us() + safety_ms * 1000LL, true);
    EXPECT_TRUE(device->data_ready()) << "the wait ended before the line had data";
  }
  EXPECT_EQ(receive(*device, 1), text("x"));
  EXPECT_FALSE(console_->take_break());
  EXPECT_EQ(console_->poll_key(), 'a');
  EXPECT_EQ(console_->poll_key(), 'b');

  Helper breaker([&] { EXPECT_EQ(::write(keys_[1], "\x03", 1), 1); },
                 [&] { send(*master, text("y")); });
  waiter.wait_for_requests(wait_forever, true);
  EXPECT_FALSE(breaker.done()) << "the break did not end the wait";
  EXPECT_TRUE(console_->take_break());
}

// Output the line did not take leaves while the program waits, whatever it waits for, and
// none of the waits ends merely because the line took some: here only a Ctrl-C, typed once
// the reader has everything, ends them.
TEST_F(IdleWait, QueuedOutputLeavesDuringEveryWait) {
  ASSERT_NO_FATAL_FAILURE(open_pair());
  PollWaiter waiter(*console_, *master_, clock_);
  const std::function<void()> waits[] = {
      [&] { waiter.wait_for_input(wait_forever); },
      [&] { waiter.wait_for_keys(wait_forever); },
      [&] { waiter.wait_for_requests(wait_forever, true); },
      [&] { waiter.wait_for_requests(wait_forever, false); },
  };
  const Bytes bytes = pattern(300000);
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    SCOPED_TRACE(i);
    master_->write(bytes.data(), bytes.size());
    master_->flush();
    ASSERT_GT(master_->output_queued(), 0u);
    Bytes got;
    std::thread reading([&] {
      got = receive(*device_, bytes.size());
      EXPECT_EQ(::write(keys_[1], "\x03", 1), 1);
    });
    waits[i]();
    reading.join();
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(master_->output_queued(), 0u);
    EXPECT_TRUE(console_->take_break());
  }
}

TEST_F(IdleWait, TakesTheConnectionOfAListeningLine) {
  std::string error;
  std::string port;
  auto listener = listen_on_free_port("", port);
  ASSERT_TRUE(listener);
  ASSERT_EQ(listener->take_event(), "Waiting for a connection on port " + port);
  auto client = open_line("tcp:127.0.0.1:" + port, error);
  ASSERT_TRUE(client) << error;

  PollWaiter waiter(*console_, *listener, clock_);
  waiter.wait_for_input(clock_.monotonic_us() + safety_ms * 1000LL);
  EXPECT_EQ(listener->take_event(), "Connection from 127.0.0.1");
  send(*client, text("hi"));
  waiter.wait_for_input(clock_.monotonic_us() + safety_ms * 1000LL);
  EXPECT_TRUE(listener->data_ready());
}

// Two callers one after the other, met as the program meets them: after each wait it takes
// one event, then reads what came. Each event shows as it happens, in order, and a caller's
// connection before its bytes.
TEST_F(IdleWait, AListeningLineReportsEachCallerAsItComesAndGoes) {
  std::string port;
  auto listener = listen_on_free_port("", port);
  ASSERT_TRUE(listener);
  PollWaiter waiter(*console_, *listener, clock_);
  std::vector<std::string> seen;
  bool reading = false;  // the last of seen is bytes, which more bytes go on
  auto rounds_until = [&](const std::string& wanted) {
    for (int round = 0; round < 100 && (seen.empty() || seen.back() != wanted); ++round) {
      waiter.wait_for_input(wait_forever);
      if (console_->key_ready()) return;  // the rescue's key: the line never ended the wait
      if (std::string event = listener->take_event(); !event.empty()) {
        seen.push_back("* " + event + " *");
        reading = false;
      }
      std::uint8_t buffer[64];
      for (std::size_t n; (n = listener->read(buffer, sizeof buffer)) > 0;) {
        if (!reading) seen.emplace_back();
        seen.back().append(buffer, buffer + n);
        reading = true;
      }
    }
  };
  auto call = [&](std::unique_ptr<FdLine>& client, const std::string& bytes) {
    std::string error;
    client = open_line("tcp:127.0.0.1:" + port, error);
    ASSERT_TRUE(client) << error;
    send(*client, text(bytes));
  };
  const std::string waiting = "* Waiting for a connection on port " + port + " *";
  const std::string from = "* Connection from 127.0.0.1 *";
  std::unique_ptr<FdLine> first;
  std::unique_ptr<FdLine> second;
  const std::pair<std::function<void()>, std::string> steps[] = {
      {nullptr, waiting},
      {[&] { call(first, "one"); }, "one"},
      {[&] { first.reset(); }, "* Line closed *"},
      {[&] { call(second, "two"); }, "two"},
  };
  for (const auto& [action, wanted] : steps) {
    Helper helper(action, [&] { type_key(); });
    rounds_until(wanted);
    EXPECT_FALSE(helper.done()) << "still waiting for " << wanted;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{waiting, from, "one", "* Line closed *", from, "two"}));
}

}  // namespace
}  // namespace platform::posix
