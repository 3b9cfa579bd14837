// Lines to hosts against scripted hosts on loopback, the real program as a child process: a
// host's request letters are not served by default on telnet and modem lines (and are with
// --serve), a host's text on a tcp line is never taken for a request while a lone letter with
// quiet around it is, and a host that streams without a pause never keeps the banner, the
// prompt or the typed commands from the operator.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/support.h"

namespace {

using test::now_ms;
using test::Process;
using test::TempDir;
using namespace std::string_literals;

const std::string binary = QUORLINK_BINARY;
const std::string private_text = "zebra-quince-4471: not for any host";

// Drive A as a user has it: a private file and the settings file.
void fill_drive(const TempDir& dir) {
  dir.write("PRIVATE.TXT", private_text);
  dir.write("QUORLINK.DAT", test::default_settings_bytes());
}

// What a telnet host reads: telnet's commands taken out, IAC IAC kept as one 0xFF.
class TelnetDecoder {
 public:
  void feed(unsigned char c, std::string& out) {
    constexpr unsigned char iac = 0xFF, sb = 0xFA, se = 0xF0, will = 0xFB, dont = 0xFE;
    switch (state_) {
      case State::data:
        if (c == iac) {
          state_ = State::iac;
        } else {
          out.push_back(static_cast<char>(c));
        }
        return;
      case State::iac:
        if (c == iac) out.push_back(static_cast<char>(c));
        state_ = c == sb ? State::sub : c >= will && c <= dont ? State::option : State::data;
        return;
      case State::option:
        state_ = State::data;
        return;
      case State::sub:
        if (c == iac) state_ = State::sub_iac;
        return;
      case State::sub_iac:
        state_ = c == se ? State::data : State::sub;
        return;
    }
  }

 private:
  enum class State { data, iac, option, sub, sub_iac };
  State state_ = State::data;
};

// A host on a port the system chose: it takes one connection and runs its script on its own
// thread. Every wait of the script ends when the test is done, and all of it within 30 s.
class Host {
 public:
  using Script = std::function<void(Host&)>;

  Host(bool telnet, Script script) : telnet_(telnet) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        listen(listener_, 1) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      if (accept_connection()) script(*this);
    });
  }
  ~Host() {
    stopping_ = true;
    join();
    for (int fd : {listener_, connection_}) {
      if (fd >= 0) close(fd);
    }
  }

  // The test's side.
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
  bool listening() const { return port_ > 0; }
  // Waits for the script to end by itself.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // What the copy sent so far, telnet's own bytes taken out.
  std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }
  std::atomic<bool> at_prompt{false};  // set by the test: the copy shows its prompt
  std::atomic<bool> go{false};         // set by the test: the script's next step
  std::atomic<bool> paused{false};     // set by the script: it waits for go
  std::atomic<bool> flooding{false};   // set by the script while it floods

  // The script's side.
  bool wait_for(const std::atomic<bool>& flag, int ms) {
    const std::int64_t end = std::min(now_ms() + ms, deadline_);
    while (!flag) {
      if (stopping_ || now_ms() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  void pause(int ms) {
    read_until([](const std::string&) { return false; }, ms);
  }
  // Reads until done(what came) holds; false if ms passed first.
  bool read_until(const std::function<bool(const std::string&)>& done, int ms) {
    const std::int64_t end = std::min(now_ms() + ms, deadline_);
    for (;;) {
      if (done(received())) return true;
      const std::int64_t left = end - now_ms();
      if (left <= 0 || stopping_) return false;
      take(static_cast<int>(std::min<std::int64_t>(left, 20)));
    }
  }
  bool read_until(std::string_view wanted, int ms) {
    return read_until([&](const std::string& got) { return got.find(wanted) != got.npos; }, ms);
  }
  // Sends all of bytes unless the copy is gone or the test is done.
  void send(std::string_view bytes) {
    while (!bytes.empty() && !stopping_ && !closed_ && now_ms() < deadline_) {
      pollfd fd{connection_, POLLOUT, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      const ssize_t n = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        closed_ = errno != EAGAIN && errno != EINTR;
        continue;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      take(0);
    }
  }
  // Sends block after block without a pause until the test is done (or the deadline).
  void flood(const std::string& block) {
    flooding = true;
    while (!stopping_ && !closed_ && now_ms() < deadline_) send(block);
    flooding = false;
  }

 private:
  bool accept_connection() {
    pollfd fd{listener_, POLLIN, 0};
    while (poll(&fd, 1, 20) <= 0) {
      if (stopping_ || now_ms() > deadline_) return false;
    }
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return connection_ >= 0;
  }
  // Reads what has come (waiting up to timeout_ms for some).
  void take(int timeout_ms) {
    if (closed_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      return;
    }
    pollfd fd{connection_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return;
    unsigned char buffer[4096];
    const ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) closed_ = true;
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (ssize_t i = 0; i < n; ++i) {
      if (telnet_) {
        decoder_.feed(buffer[i], got_);
      } else {
        got_.push_back(static_cast<char>(buffer[i]));
      }
    }
  }

  const bool telnet_;
  const std::int64_t deadline_ = now_ms() + 30'000;
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  bool closed_ = false;
  TelnetDecoder decoder_;
  std::mutex mutex_;
  std::string got_;
  std::thread thread_;
};

// Waits until the output after from holds needle; where it starts, or npos.
std::size_t output_after(Process& copy, const std::string& needle, std::size_t from, int guard_ms) {
  const std::int64_t end = now_ms() + guard_ms;
  for (;;) {
    const std::size_t at = copy.out.find(needle, std::min(from, copy.out.size()));
    if (at != std::string::npos || now_ms() > end) return at;
    copy.poll_exit(50);
  }
}

// Reads the copy's output for up to ms, until done() holds or the copy ends.
void watch(
    Process& copy, int ms, const std::function<bool()>& done = [] { return false; }) {
  for (const std::int64_t end = now_ms() + ms; now_ms() < end && !done();) {
    if (copy.poll_exit(20)) return;
  }
}

std::string tail(const std::string& s) {
  return s.substr(s.size() > 1500 ? s.size() - 1500 : 0);
}

// The bytes without XON and XOFF, which a terminal's pacing may send a host.
std::string unpaced(std::string s) {
  std::erase_if(s, [](char c) { return c == '\x11' || c == '\x13'; });
  return s;
}

// --- request letters from a host line --------------------------------------------------------

struct RequestCase {
  const char* name;
  bool modem;    // --line modem, dialled from terminal mode; else --line telnet:
  bool serve;    // --serve given
  char request;  // 'P': the other copy's get of *.*; 'R': its send of a file
};

void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

// The other copy's get as a host might play it: a lone P, then the request for *.* whether
// "@" came or not; after a "Y" the first file is taken as far as its first bytes.
void play_get(Host& host) {
  if (!host.wait_for(host.at_prompt, 20'000)) return;
  host.pause(300);
  host.send("P");
  host.read_until("@", 1500);
  host.send("*.*           \0???????????"s);
  if (!host.read_until("Y", 2000)) return;
  host.send("I");
  const auto header = [](std::size_t size) {
    return [size](const std::string& got) { return got.size() >= got.find('Y') + 1 + size; };
  };
  if (!host.read_until(header(27), 1500)) return;
  host.send("N");
  if (!host.read_until(header(27 + 4), 1500)) return;
  host.send("O\x11");
  host.pause(1000);
}

// The other copy's send of PRIVATE.TXT as a host might play it, each step whether the copy
// answered or not: the request, the header, the size, yes to the overwrite, the data, done.
void play_send(Host& host) {
  if (!host.wait_for(host.at_prompt, 20'000)) return;
  host.pause(300);
  host.send("R");
  host.read_until("I", 1500);
  host.send("\0PRIVATE TXT\x21\x50\0\0???????????"s);
  host.read_until("N", 1000);
  host.send("\x05\0\0\0"s);
  host.read_until("E", 1500);
  host.send("Y");
  host.read_until("O\x11", 1000);
  host.send("EVIL!");
  host.read_until("C", 1000);
  host.send("D");
  host.pause(500);
}

class HostRequests : public testing::TestWithParam<RequestCase> {};

TEST_P(HostRequests, AreServedOnlyWhenAsked) {
  const RequestCase& c = GetParam();
  TempDir dir;
  fill_drive(dir);
  Host host(true, c.request == 'P' ? play_get : play_send);
  ASSERT_TRUE(host.listening());
  std::vector<std::string> args = {binary, "--line", c.modem ? "modem" : "telnet:" + host.target()};
  if (c.serve) args.push_back("--serve");
  Process copy(args, dir.path());
  ASSERT_TRUE(copy.wait_for_output("A=>", 10)) << tail(copy.out);
  const std::string line_shown = c.modem ? "Line: built-in modem" : "Line: telnet:" + host.target();
  const std::size_t banner_line = copy.out.find(line_shown);
  ASSERT_NE(banner_line, std::string::npos) << tail(copy.out);
  const std::string rest = copy.out.substr(banner_line + line_shown.size());
  const std::string line_end = rest.substr(0, rest.find('\n'));
  if (c.modem) {
    EXPECT_NE(line_end.find(" (not serving requests)"), std::string::npos) << line_end;
  } else {
    EXPECT_EQ(line_end, c.serve ? "" : " (not serving requests)");
  }

  if (c.modem) {
    // Dialled from terminal mode, then back to the prompt with the function key's Q.
    copy.type("t\r");
    copy.type("ATDT" + host.target() + "\r");
    const std::size_t connect = output_after(copy, "CONNECT", 0, 10'000);
    ASSERT_NE(connect, std::string::npos) << tail(copy.out);
    copy.type("\x16q");
    ASSERT_NE(output_after(copy, "A=>", connect, 5000), std::string::npos) << tail(copy.out);
  }
  const std::size_t at_prompt = copy.out.size();
  host.at_prompt = true;
  host.join();
  copy.poll_exit(300);
  const std::string got = host.received();
  const std::string shown = copy.out.substr(at_prompt);

  if (c.request == 'P') {
    const bool named = got.find("PRIVATE") != got.npos || got.find("QUORLINK") != got.npos;
    EXPECT_EQ(got.find('@') != got.npos, c.serve) << testing::PrintToString(got);
    EXPECT_EQ(got.find('Y') != got.npos, c.serve) << testing::PrintToString(got);
    EXPECT_EQ(named, c.serve) << testing::PrintToString(got);
    EXPECT_EQ(shown.find("Sending file(s)") != shown.npos, c.serve) << tail(shown);
  } else {
    EXPECT_EQ(dir.read("PRIVATE.TXT"), c.serve ? "EVIL!" : private_text);
    EXPECT_EQ(shown.find("Receiving file(s)") != shown.npos, c.serve) << tail(shown);
  }
  if (!c.serve) {
    // Nothing of drive A left, nor any answer: the copy said nothing to the host at all.
    EXPECT_EQ(unpaced(got), "") << testing::PrintToString(got);
    EXPECT_EQ(got.find(private_text), got.npos);
    EXPECT_EQ(dir.read("QUORLINK.DAT"), test::default_settings_bytes());
    copy.type("q\r");
    EXPECT_EQ(copy.wait_exit(5), 0) << tail(copy.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, HostRequests,
                         testing::Values(RequestCase{"TelnetGetNotServed", false, false, 'P'},
                                         RequestCase{"TelnetGetServedWithServe", false, true, 'P'},
                                         RequestCase{"TelnetSendNotTaken", false, false, 'R'},
                                         RequestCase{"TelnetSendTakenWithServe", false, true, 'R'},
                                         RequestCase{"ModemGetNotServed", true, false, 'P'}),
                         [](const testing::TestParamInfo<RequestCase>& info) {
                           return info.param.name;
                         });

// --- a host's text on a line that serves -----------------------------------------------------

TEST(HostText, IsNoRequestButALoneXWithQuietAroundItEndsTheCopy) {
  TempDir dir;
  fill_drive(dir);
  Host host(false, [](Host& h) {
    if (!h.wait_for(h.at_prompt, 20'000)) return;
    h.pause(300);
    h.send("Xylophone\r\n");
    h.pause(300);
    h.send("Pam Read Dave Eve\r\n");
    h.pause(1000);
    h.paused = true;
    if (!h.wait_for(h.go, 10'000)) return;
    h.send("X");
    h.pause(2000);
  });
  ASSERT_TRUE(host.listening());
  Process copy({binary, "--line", "tcp:" + host.target()}, dir.path());
  ASSERT_TRUE(copy.wait_for_output("A=>", 10)) << tail(copy.out);
  const std::size_t at_prompt = copy.out.size();
  host.at_prompt = true;
  watch(copy, 10'000, [&] { return host.paused.load(); });
  ASSERT_FALSE(copy.poll_exit(100)) << "ended by the host's text: " << tail(copy.out);
  ASSERT_TRUE(host.paused);
  // Nothing served: no answer went to the host and the screen did not move.
  EXPECT_EQ(host.received(), "");
  EXPECT_EQ(copy.out.substr(at_prompt), "");
  host.go = true;
  EXPECT_EQ(copy.wait_exit(5), 0) << tail(copy.out);
}

// --- a host that never pauses ----------------------------------------------------------------

struct FloodCase {
  const char* name;
  bool telnet;       // --line telnet: (the flood from the moment of connecting); else tcp:
  bool iac_doubled;  // the text carries 0xFF data bytes, sent as IAC IAC
};

// 64 KiB of a host's text full of the request letters; 0xFF bytes doubled if asked.
std::string flood_block(bool iac_doubled) {
  const std::string words = "Xylophone Pam Read Dave Eve Quit P R D E X Q ";
  std::string block;
  while (block.size() < 65536) {
    block += words;
    if (iac_doubled) block += "\xff\xff ";
    block += "\r\n";
  }
  block.resize(65536);
  if (iac_doubled && block.back() == '\xff' && block[block.size() - 2] != '\xff') {
    block.back() = ' ';  // never half a pair at the block's end
  }
  return block;
}

void PrintTo(const FloodCase& c, std::ostream* os) {
  *os << c.name;
}

class HostFlood : public testing::TestWithParam<FloodCase> {};

TEST_P(HostFlood, NeverKeepsTheOperatorWaiting) {
  const FloodCase& c = GetParam();
  TempDir dir;
  fill_drive(dir);
  const std::string block = flood_block(c.iac_doubled);
  Host host(c.telnet, [&](Host& h) {
    if (!c.telnet && !h.wait_for(h.at_prompt, 20'000)) return;
    h.flood(block);
  });
  ASSERT_TRUE(host.listening());
  Process copy({binary, "--line", (c.telnet ? "telnet:" : "tcp:") + host.target()}, dir.path());
  ASSERT_TRUE(copy.wait_for_output("A=>", 3)) << tail(copy.out);
  EXPECT_NE(copy.out.find("QUORLINK (Version"), std::string::npos);
  host.at_prompt = true;
  // The copy has been under the flood a while before the first key.
  watch(copy, 3000, [&] { return host.flooding.load(); });
  watch(copy, 500);
  ASSERT_FALSE(copy.poll_exit(0)) << "ended by the host's text: " << tail(copy.out);
  ASSERT_TRUE(host.flooding);

  const std::size_t typed = copy.out.size();
  copy.type("l\r");
  const std::size_t totals = output_after(copy, " bytes in", typed, 5000);
  ASSERT_NE(totals, std::string::npos) << tail(copy.out);
  EXPECT_NE(output_after(copy, " Files ", totals, 1000), std::string::npos) << tail(copy.out);
  ASSERT_TRUE(host.flooding);
  copy.type("q\r");
  EXPECT_EQ(copy.wait_exit(5), 0) << tail(copy.out);
}

INSTANTIATE_TEST_SUITE_P(Lines, HostFlood,
                         testing::Values(FloodCase{"TcpFromThePrompt", false, false},
                                         FloodCase{"TelnetFromConnecting", true, false},
                                         FloodCase{"TelnetWithIacIacFromConnecting", true, true}),
                         [](const testing::TestParamInfo<FloodCase>& info) {
                           return info.param.name;
                         });

}  // namespace
