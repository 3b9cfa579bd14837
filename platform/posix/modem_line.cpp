// The built-in modem's line: the command interpreter between the program and a telnet line,
// the dial on a thread of its own (name lookup and connect), and one descriptor for the idle
// wait that gathers what may need the line's attention: replies waiting, the dial's end, the
// interpreter's next deadline and the connection.
#include "platform/posix/modem_line.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/modem.h"

namespace platform::posix {
namespace {

std::int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void signal_fd(int fd) {
  const std::uint64_t one = 1;
  if (::write(fd, &one, sizeof one) < 0) {
    // Full already: it is readable, which is all it is for.
  }
}

void clear_fd(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) > 0) {
  }
}

// One dial, shared by the line and its thread: whichever lets go last closes what is left,
// so a dial abandoned while the lookup still runs needs nobody to wait for it.
struct DialJob {
  DialJob()
      : done_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        cancel_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~DialJob() {
    for (const int fd : {done_fd, cancel_fd, socket}) {
      if (fd >= 0) ::close(fd);
    }
  }
  DialJob(const DialJob&) = delete;
  DialJob& operator=(const DialJob&) = delete;

  const int done_fd;    // readable once the dial has ended
  const int cancel_fd;  // made readable to abandon it
  std::mutex mutex;
  bool done = false;
  int socket = -1;
  int failure = 0;
  std::string error;
};

void run_dial(const std::shared_ptr<DialJob>& job, const std::string& host, const std::string& port,
              int timeout_ms) {
  int failure = 0;
  std::string error;
  const int fd = connect_tcp(host, port, timeout_ms, job->cancel_fd, failure, error);
  std::lock_guard<std::mutex> lock(job->mutex);
  job->socket = fd;
  job->failure = failure;
  job->error = std::move(error);
  job->done = true;
  signal_fd(job->done_fd);
}

class ModemLine : public FdLine {
 public:
  ModemLine(int epoll_fd, int wake_fd, int timer_fd, std::string terminal_type)
      : epoll_(epoll_fd),
        wake_(wake_fd),
        timer_(timer_fd),
        terminal_type_(std::move(terminal_type)) {
    watch(wake_, EPOLLIN);
    watch(timer_, EPOLLIN);
  }

  ~ModemLine() override {
    abandon_dial();
    connection_.reset();
    for (const int fd : {epoll_, wake_, timer_}) ::close(fd);
  }

  void configure(const LineSettings&) override {}
  bool split_speed_supported() override { return true; }

  void set_dtr(bool on) override {
    if (on) return;  // the modem waits in command state for the next dial
    modem_.dtr_dropped();
    settle();
  }

  void write(const std::uint8_t* data, std::size_t count) override {
    if (data == nullptr || count == 0) return;
    settle();  // a guard time or a held result that fell due comes before these bytes
    modem_.from_program(data, count, now_ms());
    const std::string to_host = modem_.take_to_host();
    taken_ += count - to_host.size();
    if (!to_host.empty() && connection_) {
      connection_->write(reinterpret_cast<const std::uint8_t*>(to_host.data()), to_host.size());
    }
    settle();
  }

  void flush() override {
    if (connection_) connection_->flush();
  }
  void drain() override {
    if (connection_) connection_->drain();
  }
  std::size_t output_queued() override { return connection_ ? connection_->output_queued() : 0; }
  std::uint64_t output_taken() override {
    return taken_ + (connection_ ? connection_->output_taken() : 0);
  }
  bool output_in_flight() override { return connection_ && connection_->output_in_flight(); }
  void discard_output() override {
    if (connection_) connection_->discard_output();
  }

  std::size_t read(std::uint8_t* buffer, std::size_t max) override {
    if (buffer == nullptr || max == 0) return 0;
    settle();
    std::string& replies = modem_.to_program();
    if (replies.empty() && modem_.online() && connection_) {
      const std::size_t n = connection_->read(buffer, max);
      if (n > 0) return n;
      check_carrier();
    }
    // Replies first: the host's data never comes before the CONNECT that announces it.
    const std::size_t n = std::min(max, replies.size());
    std::memcpy(buffer, replies.data(), n);
    replies.erase(0, n);
    settle();
    return n;
  }

  bool data_ready() override {
    settle();
    if (!modem_.to_program().empty()) return true;
    if (!modem_.online() || !connection_) return false;
    if (connection_->data_ready()) return true;
    check_carrier();
    return !modem_.to_program().empty();
  }

  std::string take_event() override {
    if (events_.empty()) return {};
    std::string event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

  LineKind kind() const override { return LineKind::modem; }
  std::string description() override {
    return "Line: built-in modem (ATDT HOST[:PORT] dials a telnet server)";
  }

  int poll_fd() override {
    settle();
    return epoll_;
  }

  void service() override {
    settle();
    if (connection_) connection_->flush();
  }

  void finish() override {
    abandon_dial();
    if (connection_) connection_->finish();
  }

 private:
  // Brings the line up to date: the dial's end, the deadlines that passed, the actions the
  // modem asked for, a connection that closed; then what the idle wait is to watch.
  void settle() {
    take_dial_result();
    modem_.tick(now_ms());
    HayesModem::Action action;
    while (modem_.take_action(action)) {
      if (action.kind == HayesModem::Action::dial) {
        start_dial(action.host, action.port);
      } else {
        abandon_dial();
        drop_connection();
      }
    }
    check_carrier();
    update_watches();
  }

  void start_dial(const std::string& host, const std::string& port) {
    abandon_dial();
    drop_connection();
    auto job = std::make_shared<DialJob>();
    if (job->done_fd < 0 || job->cancel_fd < 0) {
      events_.push_back("cannot dial: " + std::string(std::strerror(errno)));
      modem_.dial_failed(false, now_ms());
      return;
    }
    // The connect has what is left of the dial's time; the modem gives up at its end anyway.
    try {
      std::thread(run_dial, job, host, port, static_cast<int>(HayesModem::dial_limit_ms)).detach();
    } catch (const std::system_error& e) {
      events_.push_back(std::string("cannot dial: ") + e.what());
      modem_.dial_failed(false, now_ms());
      return;
    }
    dial_ = std::move(job);
    dial_host_ = host;
    dial_port_ = port;
    watch(dial_->done_fd, EPOLLIN);
  }

  void take_dial_result() {
    if (!dial_) return;
    int fd = -1;
    int failure = 0;
    std::string error;
    {
      std::lock_guard<std::mutex> lock(dial_->mutex);
      if (!dial_->done) return;
      fd = dial_->socket;
      dial_->socket = -1;
      failure = dial_->failure;
      error = dial_->error;
    }
    unwatch(dial_->done_fd);
    dial_.reset();
    const std::int64_t now = now_ms();
    if (fd < 0) {
      events_.push_back(error);
      modem_.dial_failed(failure == ECONNREFUSED, now);
      return;
    }
    connection_ = telnet_over(fd, dial_host_, dial_port_, terminal_type_);
    connection_->interrupt_waits_on(interrupt_fd_);
    if (!modem_.dial_connected(now)) drop_connection();
  }

  void abandon_dial() {
    if (!dial_) return;
    signal_fd(dial_->cancel_fd);
    unwatch(dial_->done_fd);
    dial_.reset();
  }

  void drop_connection() {
    if (!connection_) return;
    if (watched_connection_ >= 0) unwatch(watched_connection_);
    watched_connection_ = -1;
    taken_ += connection_->output_taken();
    // What it takes at once goes, then it closes in order; a hang-up does not wait.
    connection_.reset();
  }

  // The far end closed (or the connection failed): the modem says NO CARRIER. Online, only
  // reading finds that; in command state the idle wait's hang-up watch does.
  void check_carrier() {
    if (!connection_) return;
    bool gone = connection_->poll_fd() < 0;
    if (!gone && !modem_.online()) {
      pollfd p{connection_->poll_fd(), POLLRDHUP, 0};
      gone = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    if (!gone && modem_.connected()) return;
    // What the connection reported is said by the modem's NO CARRIER.
    while (!connection_->take_event().empty()) {
    }
    drop_connection();
    modem_.carrier_lost();
  }

  // The wake descriptor is readable while replies wait, the timer is set for the modem's next
  // deadline and the connection is watched for data online, for a hang-up always, and for
  // room while output waits.
  void update_watches() {
    const bool waiting = !modem_.to_program().empty();
    if (waiting != wake_signalled_) {
      if (waiting) {
        signal_fd(wake_);
      } else {
        clear_fd(wake_);
      }
      wake_signalled_ = waiting;
    }
    const std::int64_t deadline = modem_.next_deadline();
    if (deadline != armed_for_) {
      clear_fd(timer_);
      itimerspec when{};
      if (deadline != HayesModem::never) {
        // 0 would disarm the timer: a deadline passed already is set just after the epoch.
        const std::int64_t at = std::max<std::int64_t>(deadline, 1);
        when.it_value.tv_sec = static_cast<time_t>(at / 1000);
        when.it_value.tv_nsec = static_cast<long>(at % 1000) * 1'000'000;
      }
      timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr);
      armed_for_ = deadline;
    } else if (deadline != HayesModem::never && now_ms() >= deadline) {
      clear_fd(timer_);
    }
    const int fd = connection_ ? connection_->poll_fd() : -1;
    std::uint32_t events = EPOLLRDHUP;
    if (modem_.online()) events |= EPOLLIN;
    if (connection_ && connection_->output_queued() > 0) events |= EPOLLOUT;
    if (fd != watched_connection_ || events != watched_events_) {
      if (watched_connection_ >= 0) unwatch(watched_connection_);
      watched_connection_ = -1;
      if (fd >= 0) {
        watch(fd, events);
        watched_connection_ = fd;
        watched_events_ = events;
      }
    }
  }

  void watch(int fd, std::uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
  }

  void unwatch(int fd) { epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

  int epoll_;
  int wake_;
  int timer_;
  std::string terminal_type_;
  HayesModem modem_;
  std::shared_ptr<DialJob> dial_;
  std::string dial_host_;
  std::string dial_port_;
  std::unique_ptr<FdLine> connection_;
  std::deque<std::string> events_;
  std::uint64_t taken_ = 0;
  bool wake_signalled_ = false;
  std::int64_t armed_for_ = HayesModem::never;
  int watched_connection_ = -1;
  std::uint32_t watched_events_ = 0;
};

}  // namespace

std::unique_ptr<FdLine> open_modem_line(std::string& error) {
  const int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  const int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const int timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (epoll_fd < 0 || wake_fd < 0 || timer_fd < 0) {
    error = std::string("cannot set up the built-in modem: ") + std::strerror(errno);
    for (const int fd : {epoll_fd, wake_fd, timer_fd}) {
      if (fd >= 0) ::close(fd);
    }
    return nullptr;
  }
  // The servers dialled are told the type of the user's terminal, which shows what they send.
  const char* term = getenv("TERM");
  return std::make_unique<ModemLine>(epoll_fd, wake_fd, timer_fd, term != nullptr ? term : "");
}

}  // namespace platform::posix
