// The real serial lines behind one descriptor: a serial device through termios, a new
// pseudo-terminal, a TCP connection out (plain or telnet) and one TCP connection accepted.
// Owns the output queue (which never waits for the line), the bounded waits for output to
// leave, the detection of a line that closed and the opening of lines from their names.
#include "platform/posix/fd_line.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "platform/posix/device_lock.h"
#include "platform/posix/exact_speed.h"
#include "platform/posix/modem_line.h"
#include "platform/telnet.h"

namespace platform::posix {
namespace {

// Past this much queued output (more since the last try) write() hands it to the system at
// once, as far as it takes it.
constexpr std::size_t auto_flush_bytes = 64 * 1024;
// A line that leaves this much output untaken is given up as failed: closed, and reported as
// a line that closed. No protocol of the program has more than a few kilobytes on its way;
// only a peer that stopped reading for good gets here, and memory must not grow for ever.
constexpr std::size_t queue_limit = 16 * 1024 * 1024;
// A wait for the line to take or send output (drain) gives up after this long without progress.
constexpr int drain_stall_ms = 2000;
// How often such a wait looks at what the system still holds to send.
constexpr int drain_poll_ms = 5;
// How long bytes a pseudo-terminal took may still be on their way into its reader's buffer.
constexpr std::int64_t pty_settle_ms = 20;
constexpr int connect_timeout_ms = 10000;
// How often a device that went away is looked for again: soon enough to carry on as it comes
// back, seldom enough to cost nothing meanwhile.
constexpr std::int64_t look_again_us = 250'000;
// A speed the device gives back this far from the one asked for is not taken: the other end
// would not read it. (The kernel's own tolerance in naming a speed.)
constexpr unsigned speed_tolerance_divisor = 50;

std::string errno_text(int err) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  return strerror_r(err, buffer, sizeof buffer);
}

std::int64_t now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

std::int64_t now_ms() {
  return now_us() / 1000;
}

bool set_nonblocking_cloexec(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  const int fd_flags = fcntl(fd, F_GETFD);
  return fd_flags >= 0 && fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) == 0;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Throws away what came in and is unread, so that closing sends an orderly end and not a
// reset that could destroy what the peer has not read yet.
void discard_input(int fd) {
  std::uint8_t sink[4096];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

// A pseudo-terminal's slave opened by its path: Unix 98 slaves have the majors 136 to 143.
bool is_pty_slave(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  return m >= 136 && m <= 143;
}

// Ends a connection in order: our end first, then the descriptor.
void close_connection(int& fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_WR);
  discard_input(fd);
  close_fd(fd);
}

// ---------------------------------------------------------------------------------------
// Speeds and framing

struct Speed {
  unsigned bps;
  speed_t code;
};

constexpr Speed standard_speeds[] = {
    {50, B50},         {75, B75},         {110, B110},   {134, B134},     {150, B150},
    {200, B200},       {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600},   {115200, B115200},
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

// Whether a termios constant names this speed.
bool named_speed(unsigned bps) {
  for (const Speed& s : standard_speeds) {
    if (s.bps == bps) return true;
  }
  return false;
}

speed_t nearest_speed(unsigned bps) {
  const Speed* best = &standard_speeds[0];
  for (const Speed& s : standard_speeds) {
    const unsigned diff = s.bps > bps ? s.bps - bps : bps - s.bps;
    const unsigned best_diff = best->bps > bps ? best->bps - bps : bps - best->bps;
    if (diff < best_diff) best = &s;
  }
  return best->code;
}

// The input speed the kernel holds. The C library of this generation keeps only one speed
// in the flags it hands the kernel, so the input speed is also put in the kernel's own field
// for it (CIBAUD) and read back from there.
#ifdef CIBAUD
constexpr int input_speed_shift = __builtin_ctz(CIBAUD);
#endif

speed_t input_speed(const termios& t) {
#ifdef CIBAUD
  const speed_t in = (t.c_cflag & CIBAUD) >> input_speed_shift;
  if (in != B0) return in;
#endif
  return cfgetispeed(&t);
}

void set_speeds(termios& t, const LineSettings& s) {
  const speed_t in = nearest_speed(s.rx_bps);
  const speed_t out = nearest_speed(s.tx_bps);
  cfsetispeed(&t, in);
  cfsetospeed(&t, out);
#ifdef CIBAUD
  if ((in & ~static_cast<speed_t>(CBAUD)) == 0)
    t.c_cflag = (t.c_cflag & ~CIBAUD) | (in << input_speed_shift);
#endif
}

// Programs fd with t, its speeds those of s: a speed the constants name goes in them, any
// other in the kernel's own speed fields. False when the device refuses.
bool program_terminal(int fd, termios& t, const LineSettings& s) {
  set_speeds(t, s);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  if (named_speed(s.rx_bps) && named_speed(s.tx_bps)) return true;
  return set_exact_speeds(fd, s.rx_bps, s.tx_bps);
}

bool near_speed(unsigned got, unsigned wanted) {
  const unsigned diff = got > wanted ? got - wanted : wanted - got;
  return diff <= wanted / speed_tolerance_divisor;
}

void set_framing(termios& t, const LineSettings& s) {
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
  t.c_cflag |= s.data_bits == 7 ? CS7 : CS8;
  if (s.parity != Parity::none) t.c_cflag |= PARENB;
  if (s.parity == Parity::odd) t.c_cflag |= PARODD;
  // One and a half stop bits is not offered; two is the nearest.
  if (s.stop_bits != StopBits::one) t.c_cflag |= CSTOPB;
}

// Raw bytes both ways, no flow control of the kernel's, reads that never wait.
void make_raw(termios& t) {
  cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  t.c_cflag &= ~CRTSCTS;
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

// ---------------------------------------------------------------------------------------
// The common part: one data descriptor, the output queue, the events.

class BaseLine : public FdLine {
 public:
  ~BaseLine() override {
    // No waiting here: whatever the line takes at once goes.
    push_out();
    if (socket_) {
      close_connection(fd_);
    } else {
      close_fd(fd_);
    }
  }

  void configure(const LineSettings&) override {}
  bool split_speed_supported() override { return true; }
  void set_dtr(bool) override {}

  void write(const std::uint8_t* data, std::size_t count) override {
    if (fd_ < 0 || data == nullptr || count == 0) return;  // no connection: bytes go nowhere
    if (output_queued() + count > queue_limit) {
      lost();
      return;
    }
    if (head_ > 0 && head_ * 2 >= out_.size()) {
      out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    out_.insert(out_.end(), data, data + count);
    if (output_queued() > auto_flush_at_) push_out();
  }

  void flush() override { push_out(); }
  void drain() override { wait_out(); }

  std::size_t output_queued() override { return out_.size() - head_; }
  std::uint64_t output_taken() override { return taken_; }
  bool output_in_flight() override { return output_queued() > 0; }
  void discard_output() override {
    clear_queue();
    if (fd_ >= 0 && !socket_) tcflush(fd_, TCOFLUSH);
  }

  std::size_t read(std::uint8_t* buffer, std::size_t max) override {
    if (fd_ < 0 || buffer == nullptr || max == 0) return 0;
    const ssize_t n = socket_ ? ::recv(fd_, buffer, max, 0) : ::read(fd_, buffer, max);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      // A terminal with nothing waiting reads 0; only a socket means its end by it.
      if (socket_) lost();
      return 0;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) lost();
    return 0;
  }

  bool data_ready() override {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || p.revents == 0) return false;
    int waiting = 0;
    const bool counted = ioctl(fd_, FIONREAD, &waiting) == 0;
    if (counted && waiting > 0) return true;
    if (socket_) {
      // Readable with nothing to read: the end of the connection, or an error.
      std::uint8_t byte;
      const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) return true;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) lost();
      return false;
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      lost();
      return false;
    }
    return !counted && (p.revents & POLLIN);
  }

  std::string take_event() override {
    if (events_.empty()) return {};
    std::string event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

  std::string description() override { return {}; }
  int poll_fd() override { return fd_; }

  void finish() override {
    push_out();
    clear_queue();
  }

 protected:
  explicit BaseLine(int fd, bool socket) : fd_(fd), socket_(socket) {}

  // Writes as much of the queue as the line takes now. True when all of it went.
  bool push_out() {
    while (head_ < out_.size() && fd_ >= 0) {
      const std::size_t left = out_.size() - head_;
      const ssize_t n = socket_ ? ::send(fd_, out_.data() + head_, left, MSG_NOSIGNAL)
                                : ::write(fd_, out_.data() + head_, left);
      if (n > 0) {
        head_ += static_cast<std::size_t>(n);
        taken_ += static_cast<std::uint64_t>(n);
        last_taken_ms_ = now_ms();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) lost();
      break;
    }
    // A line that takes nothing is tried again only once as much more has come.
    auto_flush_at_ = output_queued() + auto_flush_bytes;
    if (head_ < out_.size()) return false;
    clear_queue();
    return true;
  }

  // Pauses until the line may take more (with something queued) or for a short look at what
  // the system holds, at most timeout_ms. False when a signal or the interrupt descriptor
  // ends the pause: the wait it belongs to gives up.
  bool pause_for_output(int timeout_ms) {
    pollfd fds[2];
    nfds_t count = 0;
    if (fd_ >= 0 && output_queued() > 0) fds[count++] = pollfd{fd_, POLLOUT, 0};
    const nfds_t interrupt_index = count;
    if (interrupt_fd_ >= 0) fds[count++] = pollfd{interrupt_fd_, POLLIN, 0};
    const int r = ::poll(count > 0 ? fds : nullptr, count, timeout_ms);
    if (r < 0) return false;
    return !(interrupt_index < count && fds[interrupt_index].revents != 0);
  }

  // Writes out the queue, waiting while the line keeps taking it; gives up after
  // drain_stall_ms without progress, or at a signal. True when all of it went.
  bool wait_out() {
    std::int64_t last_progress = now_ms();
    for (;;) {
      const std::uint64_t before = taken_;
      if (push_out()) return true;
      if (fd_ < 0) return false;
      if (taken_ != before) last_progress = now_ms();
      const std::int64_t left_ms = drain_stall_ms - (now_ms() - last_progress);
      if (left_ms <= 0 || !pause_for_output(static_cast<int>(left_ms))) return false;
    }
  }

  // After wait_out: waits while the system still holds output to send, as long as that
  // shrinks, then for the device itself (a wait the drivers bound by their own hardware).
  void wait_sent() {
    if (!wait_out()) return;
    std::int64_t last_progress = now_ms();
    int held = system_held();
    while (held > 0) {
      if (now_ms() - last_progress >= drain_stall_ms) return;
      if (!pause_for_output(drain_poll_ms)) return;
      const int now_held = system_held();
      if (now_held < held) last_progress = now_ms();
      held = now_held;
    }
    if (fd_ >= 0) tcdrain(fd_);
  }

  // DTR dropped on a network line: what is queued goes first, as far as the peer takes it,
  // then the connection closes; a new one starts with nothing queued.
  void hang_up() {
    if (fd_ < 0) return;
    wait_out();
    clear_queue();
    close_connection(fd_);
  }

  // Bytes the system holds to send on the line (0 where it cannot tell).
  int system_held() {
    int held = 0;
    if (fd_ < 0 || ioctl(fd_, TIOCOUTQ, &held) != 0) return 0;
    return held;
  }

  // Forgets what is queued here (all sent, or nowhere to go); the system's part is left alone.
  void clear_queue() {
    out_.clear();
    head_ = 0;
  }

  // The line closed or failed under us: it is reported once and carries nothing more.
  virtual void lost() {
    close_fd(fd_);
    clear_queue();
    report("Line closed");
  }

  void report(std::string text) { events_.push_back(std::move(text)); }
  bool events_waiting() const { return !events_.empty(); }
  // When the line last took output (monotonic milliseconds).
  std::int64_t last_taken_ms() const { return last_taken_ms_; }

  int fd_;
  bool socket_;

 private:
  std::vector<std::uint8_t> out_;
  std::size_t head_ = 0;
  std::size_t auto_flush_at_ = auto_flush_bytes;
  std::uint64_t taken_ = 0;
  std::int64_t last_taken_ms_ = 0;
  std::deque<std::string> events_;
};

// ---------------------------------------------------------------------------------------
// A serial device

class DeviceLine : public BaseLine {
 public:
  DeviceLine(int fd, std::string path, std::unique_ptr<DeviceLock> lock, std::string lock_dir)
      : BaseLine(fd, false),
        path_(std::move(path)),
        lock_(std::move(lock)),
        lock_dir_(std::move(lock_dir)) {
    claim();
    kind_ = is_pty_slave(fd) ? LineKind::pty : LineKind::device;
  }

  LineKind kind() const override { return kind_; }
  std::string description() override { return "Line: " + path_; }
  // What an earlier user of the device left unread (a dead copy's frames).
  void discard_input() override {
    if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
  }

  void configure(const LineSettings& settings) override {
    settings_ = settings;
    program(settings);
  }

  bool split_speed_supported() override { return split_; }

  void set_dtr(bool on) override {
    dtr_ = on;
    if (fd_ < 0) return;
    int bits = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);  // a device without modem lines ignores it
  }

  void drain() override { wait_sent(); }

  bool output_in_flight() override { return output_queued() > 0 || system_held() > 0; }

  void finish() override {
    // Closing a device waits until it has sent what it holds, for half a minute by default:
    // what the grace left is thrown away instead.
    if (!output_in_flight()) return;
    discard_output();
    if (fd_ >= 0) tcflush(fd_, TCOFLUSH);
  }

  std::int64_t service_due_us() override { return fd_ < 0 ? look_at_us_ : wait_forever; }

  void service() override {
    if (fd_ >= 0 || now_us() < look_at_us_) return;
    look_at_us_ = now_us() + look_again_us;
    // Nothing is locked before a device is there: the lock is named after the device the path
    // leads to, which may be another one than before (a link pointed elsewhere).
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return;
    std::string refusal;
    auto lock = DeviceLock::take(path_, lock_dir_, refusal);
    if (!lock) {
      // Another program has the device: the copy waits for it, and says so once.
      if (refusal != refusal_) report("Line waiting: " + refusal);
      refusal_ = refusal;
      return;
    }
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    if (!isatty(fd)) {
      ::close(fd);
      return;
    }
    fd_ = fd;
    lock_ = std::move(lock);
    refusal_.clear();
    claim();
    program(settings_);
    set_dtr(dtr_);
    report("Line open: " + path_ + " is back");
  }

  // Programs the device at bps (and the settings' framing); a one-line reason when it does not
  // take that speed, empty when it does.
  std::string refusal_of_speed(unsigned bps) {
    LineSettings s = settings_;
    s.rx_bps = s.tx_bps = bps;
    const std::string refused = path_ + " does not take " + std::to_string(bps) + " bit/s";
    if (!program(s)) return refused + ": " + errno_text(errno);
    unsigned rx = 0;
    unsigned tx = 0;
    if (!read_exact_speeds(fd_, rx, tx)) return {};  // the system cannot tell: it took it
    if (!near_speed(rx, bps) || !near_speed(tx, bps)) {
      return refused + " (it gives " + std::to_string(tx) + ")";
    }
    settings_ = s;
    return {};
  }

 protected:
  // The device went away (unplugged): its descriptor goes at once, so that nothing waits or
  // wakes on a dead one, and it is looked for again by its path. Its lock goes too: a device
  // that comes in its place under its name (a new pty of the same number) is not ours.
  void lost() override {
    close_fd(fd_);
    lock_.reset();
    clear_queue();
    look_at_us_ = now_us() + look_again_us;
    report("Line closed: " + path_ + " went away; waiting for it to come back");
  }

 private:
  // Exclusive use, as serial terminals take it: other opens are refused while we have it
  // (except to the superuser).
  void claim() {
    if (fd_ >= 0) ioctl(fd_, TIOCEXCL);
  }

  // False with errno set when the device refuses the settings.
  bool program(const LineSettings& settings) {
    termios t{};
    if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return false;
    make_raw(t);
    set_framing(t, settings);
    set_speeds(t, settings);
    const speed_t want_in = input_speed(t);
    const speed_t want_out = cfgetospeed(&t);
    split_ = false;
    if (!program_terminal(fd_, t, settings)) return false;
    // tcsetattr succeeds when any part was taken: what the driver really does shows only
    // in what it gives back. Most have one clock for both directions.
    unsigned rx = 0;
    unsigned tx = 0;
    if (!(named_speed(settings.rx_bps) && named_speed(settings.tx_bps)) &&
        read_exact_speeds(fd_, rx, tx)) {
      split_ = rx == settings.rx_bps && tx == settings.tx_bps;
      return true;
    }
    termios back{};
    if (tcgetattr(fd_, &back) != 0) return true;
    split_ = input_speed(back) == want_in && cfgetospeed(&back) == want_out;
    return true;
  }

  bool split_ = false;
  std::string path_;
  LineKind kind_ = LineKind::device;
  std::unique_ptr<DeviceLock> lock_;  // while the device is open
  std::string lock_dir_;
  std::string refusal_;  // why the device back is not to be had, as last reported
  LineSettings settings_;
  bool dtr_ = true;
  std::int64_t look_at_us_ = 0;
};

// ---------------------------------------------------------------------------------------
// A new pseudo-terminal: we are the master.

class PtyLine : public BaseLine {
 public:
  PtyLine(int master, int slave, std::string slave_path)
      : BaseLine(master, false), slave_(slave), slave_path_(std::move(slave_path)) {}
  ~PtyLine() override { close_fd(slave_); }

  void configure(const LineSettings& settings) override {
    // A pseudo-terminal has no wires; the settings are only recorded on the slave side for
    // whoever looks. Its mode is left as the program on the slave set it.
    termios t{};
    if (tcgetattr(slave_, &t) != 0) return;
    set_framing(t, settings);
    program_terminal(slave_, t, settings);
  }

  LineKind kind() const override { return LineKind::pty; }
  std::string description() override { return "Line: " + slave_path_; }
  // What we sent is held in the slave's input until its program reads it: an abandoned
  // transfer takes it back there.
  void discard_output() override {
    BaseLine::discard_output();
    if (slave_ >= 0) tcflush(slave_, TCIFLUSH);
  }

  // A pseudo-terminal sends at once: the queue gone is all there is to wait for.
  void drain() override { wait_out(); }

  // Closing the master hangs the slave up and throws away what its reader has not read yet,
  // so output counts as on its way until the reader has read it. Bytes just written may
  // still be on their way into the slave's buffer, where they are not counted yet.
  bool output_in_flight() override {
    if (output_queued() > 0) return true;
    int unread = 0;
    if (fd_ < 0 || ioctl(slave_, FIONREAD, &unread) != 0) return false;
    return unread > 0 || now_ms() - last_taken_ms() < pty_settle_ms;
  }

 private:
  int slave_;  // held open so that the master never reports a hang-up while no one is there
  std::string slave_path_;
};

// ---------------------------------------------------------------------------------------
// TCP

bool parse_port(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

// HOST:PORT, an IPv6 address in brackets.
std::string host_and_port(const std::string& host, const std::string& port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

std::string peer_name(const sockaddr_storage& address, socklen_t length) {
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr,
                  0, NI_NUMERICHOST) != 0) {
    return "an unknown address";
  }
  std::string name = host;
  constexpr const char* mapped = "::ffff:";
  if (name.rfind(mapped, 0) == 0 && name.find('.') != std::string::npos) {
    name.erase(0, std::strlen(mapped));
  }
  return name;
}

void tune_connection(int fd) {
  // The queue already gathers bytes; what is flushed should leave at once.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

int connect_tcp(const std::string& host, const std::string& port, int timeout_ms, int cancel_fd,
                int& failure, std::string& error) {
  const std::int64_t give_up = now_ms() + timeout_ms;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string target = host + ":" + port;
  const int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (gai != 0) {
    failure = EHOSTUNREACH;
    error = "cannot find " + host + ": " + gai_strerror(gai);
    return -1;
  }
  int last_error = ECONNREFUSED;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    int result = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (result == EINPROGRESS || result == EINTR) {
      result = ETIMEDOUT;
      for (;;) {
        const std::int64_t left = give_up - now_ms();
        if (left <= 0) break;
        pollfd p[2] = {{fd, POLLOUT, 0}, {cancel_fd, POLLIN, 0}};
        const int r = ::poll(p, cancel_fd >= 0 ? 2 : 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (cancel_fd >= 0 && p[1].revents != 0) {
          result = ECANCELED;
          break;
        }
        int so_error = 0;
        socklen_t len = sizeof so_error;
        result = getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 ? so_error : errno;
        break;
      }
    }
    if (result != 0) {
      last_error = result;
      close_fd(fd);
      if (result == ECANCELED) break;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    failure = last_error;
    error = "cannot connect to " + target + ": " + errno_text(last_error);
    return -1;
  }
  tune_connection(fd);
  return fd;
}

namespace {

// Connects within connect_timeout_ms; -1 with a reason in error on failure.
int connect_to(const std::string& host, const std::string& port, std::string& error) {
  int failure = 0;
  return connect_tcp(host, port, connect_timeout_ms, -1, failure, error);
}

class TcpLine : public BaseLine {
 public:
  TcpLine(int fd, std::string host, std::string port)
      : BaseLine(fd, true), host_(std::move(host)), port_(std::move(port)) {}

  LineKind kind() const override { return LineKind::tcp; }
  std::string description() override { return "Line: tcp:" + target(); }

  void set_dtr(bool on) override {
    if (!on) {
      hang_up();
      return;
    }
    if (fd_ >= 0) return;
    std::string error;
    fd_ = connect_to(host_, port_, error);
    if (fd_ < 0) report(error);
  }

  void finish() override {
    BaseLine::finish();
    close_connection(fd_);
  }

 protected:
  std::string target() const { return host_and_port(host_, port_); }

 private:
  std::string host_;
  std::string port_;
};

// A telnet connection: what comes in goes through the codec, so that reads see only the
// data in it while its negotiation is answered at once; what goes out is encoded.
class TelnetLine : public TcpLine {
 public:
  TelnetLine(int fd, std::string host, std::string port, const std::string& terminal_type)
      : TcpLine(fd, std::move(host), std::move(port)), codec_(terminal_type) {
    begin();
  }

  LineKind kind() const override { return LineKind::telnet; }
  std::string description() override { return "Line: telnet:" + target(); }

  void set_dtr(bool on) override {
    const bool was_open = fd_ >= 0;
    TcpLine::set_dtr(on);
    if (!on) {
      // What was not read goes with the connection, as it would in the system's buffer.
      decoded_.clear();
      head_ = 0;
    } else if (!was_open && fd_ >= 0) {
      begin();
    }
  }

  void write(const std::uint8_t* data, std::size_t count) override {
    if (fd_ < 0 || data == nullptr || count == 0) return;
    std::string wire;
    codec_.encode(data, count, wire);
    send_raw(wire);
  }

  std::size_t read(std::uint8_t* buffer, std::size_t max) override {
    std::size_t given = 0;
    while (buffer != nullptr && given < max && decode_more()) {
      const std::size_t n = std::min(max - given, decoded_.size() - head_);
      std::memcpy(buffer + given, decoded_.data() + head_, n);
      head_ += n;
      given += n;
    }
    return given;
  }

  bool data_ready() override { return decode_more(); }

 private:
  // Raw bytes taken from the connection at a time; what they decode to waits here until read.
  static constexpr std::size_t chunk = 1024;
  static constexpr int max_chunks_a_look = 64;

  // A new connection: nothing of the last one is left, and the negotiation starts afresh. It
  // goes at once, as answers do: the server may wait for it before it sends anything.
  void begin() {
    decoded_.clear();
    head_ = 0;
    send_raw(codec_.start());
    flush();
  }

  void send_raw(const std::string& bytes) {
    BaseLine::write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

  // True when decoded data waits to be read. Only when none does is more taken from the
  // connection, as long as it has some: bytes that carry only negotiation are consumed here,
  // so they neither count as data nor keep the idle wait awake.
  bool decode_more() {
    // Bounded, so that a host that sends nothing but negotiation never holds the caller.
    for (int chunks = 0; head_ == decoded_.size(); ++chunks) {
      if (chunks == max_chunks_a_look) return false;
      decoded_.clear();
      head_ = 0;
      std::uint8_t raw[chunk];
      const std::size_t n = BaseLine::read(raw, sizeof raw);
      if (n == 0) return false;
      std::string reply;
      codec_.receive(raw, n, decoded_, reply);
      if (!reply.empty()) {
        send_raw(reply);
        flush();
      }
    }
    return true;
  }

  TelnetCodec codec_;
  std::string decoded_;
  std::size_t head_ = 0;
};

// ---------------------------------------------------------------------------------------
// Listening

// A socket listening at address, or -1 with the errno in failure.
int listener_at(const sockaddr* address, socklen_t length, int& failure) {
  int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failure = errno;
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (address->sa_family == AF_INET6) {
    // So that [::] takes IPv4 callers too whatever the system's default, and an IPv4 address
    // written in IPv6 can be bound at all; ::1 is the same either way.
    int zero = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  if (::bind(fd, address, length) == 0 && ::listen(fd, 1) == 0) return fd;
  failure = errno;
  close_fd(fd);
  return -1;
}

// Listens on the loopback addresses, 127.0.0.1 and ::1, leaving out one the machine does not
// have. Empty, with a one-line reason in error, when it has neither or the port is taken.
std::vector<int> listen_on_loopback(int port, std::string& error) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.sin_port = htons(static_cast<std::uint16_t>(port));
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  v6.sin6_port = htons(static_cast<std::uint16_t>(port));
  const std::pair<const sockaddr*, socklen_t> loopbacks[] = {
      {reinterpret_cast<const sockaddr*>(&v4), sizeof v4},
      {reinterpret_cast<const sockaddr*>(&v6), sizeof v6}};
  std::vector<int> listeners;
  int failure = EADDRNOTAVAIL;
  for (const auto& [address, length] : loopbacks) {
    const int fd = listener_at(address, length, failure);
    if (fd >= 0) {
      listeners.push_back(fd);
    } else if (failure != EAFNOSUPPORT && failure != EADDRNOTAVAIL) {
      // Not a family the machine lacks: the port is someone else's, on one address or both.
      for (int& listener : listeners) close_fd(listener);
      listeners.clear();
      break;
    }
  }
  if (listeners.empty()) {
    error = "cannot listen on port " + std::to_string(port) + ": " + errno_text(failure);
  }
  return listeners;
}

// Listens at host, a numeric address, on port; -1 with a one-line reason in error. A name
// is not looked up: what the line is open to must be plain from its name.
int listen_at(const std::string& line_name, const std::string& host, const std::string& port,
              std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
    error = "bad address in " + line_name + " (a numeric one is wanted, such as 127.0.0.1)";
    return -1;
  }
  int failure = EADDRNOTAVAIL;
  const int fd = found != nullptr ? listener_at(found->ai_addr, found->ai_addrlen, failure) : -1;
  freeaddrinfo(found);
  if (fd < 0) error = "cannot listen on " + host_and_port(host, port) + ": " + errno_text(failure);
  return fd;
}

// Where a socket is bound: ADDRESS:PORT, an IPv6 address in brackets.
std::string bound_name(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  const int port = ntohs(address.ss_family == AF_INET6 ? v6.sin6_port : v4.sin_port);
  return host_and_port(peer_name(address, length), std::to_string(port));
}

// Whether only this machine can reach a socket: bound to 127.0.0.0/8 or ::1 (an IPv4
// loopback address mapped into IPv6 too).
bool bound_to_loopback(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (address.ss_family != AF_INET6) return false;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
  return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

// One descriptor readable while any of fds is (an epoll set); -1 with errno on failure.
int watch_all(const std::vector<int>& fds) {
  const int watch = epoll_create1(EPOLL_CLOEXEC);
  if (watch < 0) return -1;
  for (const int fd : fds) {
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = fd;
    if (epoll_ctl(watch, EPOLL_CTL_ADD, fd, &interest) != 0) {
      const int failure = errno;
      ::close(watch);
      errno = failure;
      return -1;
    }
  }
  return watch;
}

// One connection at a time, taken from one or two listening sockets. The idle wait polls
// one descriptor: the socket, or an epoll set of both.
class ListenLine : public BaseLine {
 public:
  ListenLine(std::vector<int> listeners, int watch, std::string name, int port)
      : BaseLine(-1, true),
        listeners_(std::move(listeners)),
        watch_(watch),
        name_(std::move(name)) {
    for (const int fd : listeners_) open_to_others_ = open_to_others_ || !bound_to_loopback(fd);
    report("Waiting for a connection on port " + std::to_string(port));
  }
  ~ListenLine() override {
    for (int& fd : listeners_) close_fd(fd);
    close_fd(watch_);
  }

  LineKind kind() const override { return LineKind::listen; }
  std::string description() override { return "Line: listen:" + name_; }

  std::string warning() override {
    if (!open_to_others_) return {};
    // Two lines, each within the screen's width.
    return "Warning: listening on " + name_ +
           ", open to other machines:\n\rwhoever connects can read and write the mapped drives "
           "(safer: an SSH tunnel)";
  }

  int poll_fd() override {
    if (fd_ >= 0) return fd_;
    if (!accepting_) return -1;
    return watch_ >= 0 ? watch_ : listeners_.front();
  }

  // The program takes one event after each wait: while some wait here its waits end at once,
  // so that none is held back until something else happens (a caller's end, seen by a read,
  // would otherwise show only when the next caller came).
  std::int64_t service_due_us() override { return events_waiting() ? 0 : wait_forever; }

  void service() override {
    // A caller that left is seen at once, whether or not the program reads the line now.
    if (fd_ >= 0) {
      data_ready();
      return;
    }
    // A new caller only once all before it has been told: its connection is reported before
    // the program can read any of its bytes.
    if (!accepting_ || events_waiting()) return;
    for (const int listener : listeners_) {
      if (take_call(listener) || !accepting_) return;
    }
  }

  void set_dtr(bool on) override {
    accepting_ = on;
    if (!on) hang_up();
  }

  void finish() override {
    BaseLine::finish();
    close_connection(fd_);
  }

 private:
  // True when a caller waiting at listener became the connection.
  bool take_call(int listener) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Gone again before we took it, or nothing there yet: the next one will do. Any other
      // failure would leave the caller waiting in the queue and wake every wait at once, so
      // the line stops taking calls until DTR is raised again.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED &&
          errno != EPROTO) {
        report("cannot take a connection: " + errno_text(errno));
        accepting_ = false;
      }
      return false;
    }
    tune_connection(fd);
    fd_ = fd;
    report("Connection from " + peer_name(address, length));
    return true;
  }

  std::vector<int> listeners_;
  int watch_;         // the epoll set of two listeners; -1 with one
  std::string name_;  // where it listens, as the operator is told
  bool open_to_others_ = false;
  bool accepting_ = true;
};

// ---------------------------------------------------------------------------------------
// Opening

std::unique_ptr<FdLine> open_pty(std::string& error) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    error = "cannot create a pseudo-terminal: " + errno_text(errno);
    return nullptr;
  }
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0 ||
      !set_nonblocking_cloexec(master)) {
    error = "cannot set up a pseudo-terminal: " + errno_text(errno);
    close_fd(master);
    return nullptr;
  }
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios t{};
  if (slave < 0 || tcgetattr(slave, &t) != 0) {
    error = std::string("cannot open ") + name + ": " + errno_text(errno);
    close_fd(slave);
    close_fd(master);
    return nullptr;
  }
  // Raw from the start, before any program on the slave can see an echo or a translation.
  make_raw(t);
  set_framing(t, LineSettings{});
  set_speeds(t, LineSettings{});
  tcsetattr(slave, TCSANOW, &t);
  return std::make_unique<PtyLine>(master, slave, name);
}

std::unique_ptr<FdLine> open_device(const std::string& path, const LineOptions& options,
                                    std::string& error) {
  // The lock first: it names the process that has the device, where the system's exclusive
  // use only refuses.
  auto lock = DeviceLock::take(path, options.lock_dir, error);
  if (!lock) return nullptr;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno == EBUSY ? path + " is in use by another program (it has it for exclusive use)"
                           : "cannot open " + path + ": " + errno_text(errno);
    return nullptr;
  }
  if (!isatty(fd)) {
    ::close(fd);
    error = "not a serial line: " + path;
    return nullptr;
  }
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    error = "cannot set up " + path + ": " + errno_text(errno);
    ::close(fd);
    return nullptr;
  }
  auto line = std::make_unique<DeviceLine>(fd, path, std::move(lock), options.lock_dir);
  line->configure(LineSettings{});
  if (options.speed_bps != 0) {
    error = line->refusal_of_speed(options.speed_bps);
    if (!error.empty()) return nullptr;
  }
  return line;
}

// HOST:PORT or [ADDRESS]:PORT, the port optional; false when the form is bad. has_port
// tells a port given (perhaps empty) from none.
bool split_target(const std::string& target, std::string& host, std::string& port, bool& has_port) {
  std::string::size_type colon = std::string::npos;
  if (!target.empty() && target.front() == '[') {
    const auto close = target.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < target.size() && target[close + 1] != ':') return false;
    host = target.substr(1, close - 1);
    if (close + 1 < target.size()) colon = close + 1;
  } else {
    colon = target.rfind(':');
    host = target.substr(0, colon);
  }
  has_port = colon != std::string::npos;
  if (has_port) port = target.substr(colon + 1);
  return !host.empty();
}

// Connects to the target of a line's name, HOST:PORT or [ADDRESS]:PORT, where
// default_port (when there is one) stands in for a port not given; form_wanted says what
// the kind of line takes. -1 with a one-line reason in error on failure.
int connect_named(const std::string& line_name, const std::string& target, const char* default_port,
                  const char* form_wanted, std::string& host, std::string& port,
                  std::string& error) {
  bool has_port = false;
  int number = 0;
  if (!split_target(target, host, port, has_port) || (!has_port && default_port == nullptr)) {
    error = std::string("a ") + form_wanted + ": " + line_name;
    return -1;
  }
  if (!has_port) port = default_port;
  if (!parse_port(port, number)) {
    error = "bad port number in " + line_name;
    return -1;
  }
  return connect_to(host, port, error);
}

std::unique_ptr<FdLine> open_tcp(const std::string& line_name, const std::string& target,
                                 std::string& error) {
  std::string host;
  std::string port;
  const int fd =
      connect_named(line_name, target, nullptr, "tcp line needs HOST:PORT", host, port, error);
  if (fd < 0) return nullptr;
  return std::make_unique<TcpLine>(fd, host, port);
}

std::unique_ptr<FdLine> open_telnet(const std::string& line_name, const std::string& target,
                                    std::string& error) {
  std::string host;
  std::string port;
  const int fd = connect_named(line_name, target, "23", "telnet line needs HOST or HOST:PORT", host,
                               port, error);
  if (fd < 0) return nullptr;
  // The server is told the type of the user's terminal, which shows what the host sends.
  const char* term = getenv("TERM");
  return std::make_unique<TelnetLine>(fd, host, port, term != nullptr ? term : "");
}

// PORT (the loopback addresses) or ADDRESS:PORT, an IPv6 address in brackets.
std::unique_ptr<FdLine> open_listen(const std::string& line_name, const std::string& target,
                                    std::string& error) {
  std::string host;
  std::string port_text = target;
  const bool address_given = target.find_first_of("[:") != std::string::npos;
  bool has_port = false;
  if (address_given && (!split_target(target, host, port_text, has_port) || !has_port)) {
    error = "a listen line needs PORT or ADDRESS:PORT: " + line_name;
    return nullptr;
  }
  int port = 0;
  if (!parse_port(port_text, port)) {
    error = "bad port number in " + line_name;
    return nullptr;
  }
  std::vector<int> listeners;
  if (address_given) {
    const int fd = listen_at(line_name, host, port_text, error);
    if (fd >= 0) listeners.push_back(fd);
  } else {
    listeners = listen_on_loopback(port, error);
  }
  if (listeners.empty()) return nullptr;
  int watch = -1;
  if (listeners.size() > 1 && (watch = watch_all(listeners)) < 0) {
    error = "cannot listen on port " + port_text + ": " + errno_text(errno);
    for (int& fd : listeners) close_fd(fd);
    return nullptr;
  }
  std::string name = listeners.size() == 1 ? bound_name(listeners.front())
                                           : "localhost:" + port_text + " (127.0.0.1 and ::1)";
  return std::make_unique<ListenLine>(std::move(listeners), watch, std::move(name), port);
}

bool starts_with(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::unique_ptr<FdLine> telnet_over(int fd, const std::string& host, const std::string& port,
                                    const std::string& terminal_type) {
  return std::make_unique<TelnetLine>(fd, host, port, terminal_type);
}

std::unique_ptr<FdLine> open_line(const std::string& line_name, std::string& error) {
  return open_line(line_name, LineOptions{}, error);
}

std::unique_ptr<FdLine> open_line(const std::string& line_name, const LineOptions& options,
                                  std::string& error) {
  error.clear();
  if (line_name.empty()) {
    error = "no line given";
    return nullptr;
  }
  if (line_name == "pty") return open_pty(error);
  if (starts_with(line_name, "tcp:")) return open_tcp(line_name, line_name.substr(4), error);
  if (starts_with(line_name, "telnet:")) return open_telnet(line_name, line_name.substr(7), error);
  if (starts_with(line_name, "listen:")) return open_listen(line_name, line_name.substr(7), error);
  if (line_name == "modem") return open_modem_line(error);
  // Device paths may hold colons (/dev/serial/by-path/...), but a bare word before one is a
  // kind of line we do not know.
  const auto colon = line_name.find(':');
  if (line_name.front() != '/' && line_name.front() != '.' && colon != std::string::npos &&
      line_name.find('/') > colon) {
    error = "unknown kind of line: " + line_name.substr(0, colon);
    return nullptr;
  }
  return open_device(line_name, options, error);
}

}  // namespace platform::posix
