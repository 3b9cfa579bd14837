// The real console: translation of console-language output into ANSI, reading the user's
// terminal's keys through the key decoder, raw mode and the signal handlers that break, end,
// or put the terminal back before a crash.
#include "platform/posix/terminal_console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <utility>

#include "platform/posix/fatal_cleanup.h"

namespace platform::posix {

namespace {

// ---------------------------------------------------------------------------------------
// Output translation

// Mosaic characters of the console: two blocks each of contiguous and separated mosaics;
// the viewdata mosaic code is the byte minus the block's offset.
struct MosaicRange {
  std::uint8_t first;
  std::uint8_t last;
  int offset;
  bool separated;
};

constexpr MosaicRange mosaic_ranges[] = {
    {0xA0, 0xBE, 0x7F, false},  // contiguous, codes 0x21..0x3F
    {0xDF, 0xFE, 0x7F, false},  // contiguous, codes 0x60..0x7F
    {0x80, 0x9E, 0x5F, true},   // separated, codes 0x21..0x3F
    {0xBF, 0xDE, 0x5F, true},   // separated, codes 0x60..0x7F
};

const MosaicRange* mosaic_range(std::uint8_t byte) {
  for (const auto& r : mosaic_ranges) {
    if (byte >= r.first && byte <= r.last) return &r;
  }
  return nullptr;
}

// The Unicode glyph for a mosaic code: bit k of the cell pattern is sextant cell k+1. The
// contiguous sextant block leaves out the three patterns that older blocks already have; the
// separated sextants (Unicode 16) have all 63, in pattern order.
char32_t mosaic_glyph(int code, bool separated) {
  const int v = (code & 0x1F) | ((code & 0x40) ? 0x20 : 0);
  if (v == 0) return U' ';
  if (separated) return static_cast<char32_t>(0x1CE50 + v);
  if (v == 63) return U'\u2588';  // FULL BLOCK
  if (v == 21) return U'\u258C';  // LEFT HALF BLOCK
  if (v == 42) return U'\u2590';  // RIGHT HALF BLOCK
  return static_cast<char32_t>(0x1FB00 + v - 1 - (v > 21 ? 1 : 0) - (v > 42 ? 1 : 0));
}

// SGR colour parameters for the console's colours. Viewdata's colours are at full
// intensity, which ANSI's normal colours are not in many palettes (yellow often shows
// brown), so all but black take the bright forms.
std::string sgr_colour(int colour, int base, int bright_base) {
  if (colour == terminal_colour) return std::to_string(base + 9);
  return std::to_string(colour == 0 ? base : bright_base + colour);
}

void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool passed_control(std::uint8_t ch) {
  return ch == '\r' || ch == '\n' || ch == '\b' || ch == '\a' || ch == '\t';
}

// ---------------------------------------------------------------------------------------
// Terminal state and signals. Handlers can only see statics, so one console at a time
// owns them.

constexpr std::size_t output_flush_threshold = 16 * 1024;
constexpr std::size_t read_chunk = 256;
constexpr std::size_t max_queued_keys = 4096;
constexpr char terminal_reset[] = "\x1b[?25h\x1b[0m";
// The screens' size: a smaller terminal cuts them off.
constexpr int screen_columns = 80;
constexpr int screen_rows = 25;

volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_terminate = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_wake_write = -1;
volatile sig_atomic_t g_raw = 0;
// Set whenever a byte goes into the wake pipe, so that the pipe is read only when it holds one.
volatile sig_atomic_t g_wake_dirty = 0;
volatile sig_atomic_t g_tty_fd = -1;
volatile sig_atomic_t g_out_fd = -1;
int g_wake_read = -1;
termios g_saved_termios{};
TerminalConsole* g_active = nullptr;

constexpr int request_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
struct sigaction g_old_request[std::size(request_signals)];
struct sigaction g_old_fatal[std::size(fatal_signals)];
struct sigaction g_old_winch;

std::int64_t now_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// The clock of the looks at the input: it only spaces them out, and reading it costs a third
// of the precise clock's, which counts when it is read for every character shown.
std::int64_t coarse_now_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

void wake_idle_wait() {
  const int saved = errno;
  const int fd = g_wake_write;
  g_wake_dirty = 1;
  if (fd >= 0) {
    const char byte = 1;
    if (::write(fd, &byte, 1) < 0) {
      // The pipe is full: a wake is already waiting.
    }
  }
  errno = saved;
}

void on_request_signal(int sig) {
  if (sig == SIGINT) {
    g_break = 1;
  } else if (g_terminate == 0) {
    g_terminate = sig;
  }
  wake_idle_wait();
}

void on_resize_signal(int) {
  g_resized = 1;
  wake_idle_wait();  // the notice is given at the idle moment this brings
}

void on_fatal_signal(int sig) {
  if (g_raw) {
    tcsetattr(g_tty_fd, TCSANOW, &g_saved_termios);
    if (::write(g_out_fd, terminal_reset, sizeof terminal_reset - 1) < 0) {
      // Nothing more can be done on the way down.
    }
  }
  // What else must not outlive the process (a device's lock file) goes too.
  run_fatal_cleanups();
  signal(sig, SIG_DFL);
  raise(sig);
}

void drain_wake_pipe() {
  if (g_wake_read < 0 || !g_wake_dirty) return;
  g_wake_dirty = 0;
  char buffer[64];
  while (::read(g_wake_read, buffer, sizeof buffer) > 0) {
  }
}

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

// ---------------------------------------------------------------------------------------

void AnsiTranslator::translate(std::string_view text, std::string& out) {
  out_ = &out;
  for (char c : text) parser_.feed(static_cast<std::uint8_t>(c), *this);
  out_ = nullptr;
}

void AnsiTranslator::on_char(std::uint8_t ch) {
  if (ch >= 0x20 && ch <= 0x7E) {
    out_->push_back(static_cast<char>(ch));
    return;
  }
  const MosaicRange* range = mosaic_range(ch);
  if (range == nullptr) {
    out_->push_back('?');
    return;
  }
  append_utf8(mosaic_glyph(ch - range->offset, range->separated && options_.separated_sextants),
              *out_);
}

void AnsiTranslator::on_control(std::uint8_t ch) {
  if (passed_control(ch)) out_->push_back(static_cast<char>(ch));
}

void AnsiTranslator::on_clear() {
  // A clear screen takes the terminal's own colours back, as the screen it leaves has them.
  end_colours(*out_);
  out_->append("\x1b[H\x1b[2J");
}

void AnsiTranslator::on_move(int row, int column) {
  if (row < 1) row = 1;
  if (column < 1) column = 1;
  out_->append("\x1b[");
  out_->append(std::to_string(row));
  out_->push_back(';');
  out_->append(std::to_string(column));
  out_->push_back('H');
}

void AnsiTranslator::on_cursor(bool visible) {
  out_->append(visible ? "\x1b[?25h" : "\x1b[?25l");
}

void AnsiTranslator::on_reverse(bool on) {
  out_->append(on ? "\x1b[7m" : "\x1b[27m");
}

void AnsiTranslator::on_colour(int foreground, int background) {
  if (!options_.colour) return;
  out_->append("\x1b[" + sgr_colour(foreground, 30, 90) + ";" + sgr_colour(background, 40, 100) +
               "m");
  colours_set_ = foreground != terminal_colour || background != terminal_colour;
}

void AnsiTranslator::end_colours(std::string& out) {
  if (!colours_set_) return;
  out.append("\x1b[39;49m");
  colours_set_ = false;
}

bool colour_wanted(bool no_colour_option, const char* no_color_env) {
  return !no_colour_option && (no_color_env == nullptr || *no_color_env == '\0');
}

// ---------------------------------------------------------------------------------------

TerminalConsole::TerminalConsole(int in_fd, int out_fd, AnsiOptions options,
                                 std::int64_t look_interval_us)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      terminal_input_(isatty(in_fd) == 1),
      terminal_output_(isatty(out_fd) == 1),
      look_interval_us_(look_interval_us) {
  // Colour sequences written to a file or a pipe would only be noise for whoever reads it.
  options.colour = options.colour && terminal_output_;
  translator_.set_options(options);
}

TerminalConsole::~TerminalConsole() {
  restore();
  flush();
}

bool TerminalConsole::start(std::string& error) {
  if (g_active == this) return true;
  if (g_active != nullptr) {
    error = "another console is already in use";
    return false;
  }
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    error = errno_text("cannot create the signal pipe");
    return false;
  }
  raw_ = false;
  if (isatty(in_fd_)) {
    termios mode{};
    if (tcgetattr(in_fd_, &mode) != 0) {
      error = errno_text("cannot read the terminal mode");
      close(wake[0]);
      close(wake[1]);
      return false;
    }
    g_saved_termios = mode;
    mode.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    mode.c_oflag &= ~OPOST;
    mode.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    mode.c_cflag &= ~(CSIZE | PARENB);
    mode.c_cflag |= CS8;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(in_fd_, TCSANOW, &mode) != 0) {
      error = errno_text("cannot set the terminal to raw mode");
      close(wake[0]);
      close(wake[1]);
      return false;
    }
    raw_ = true;
  }
  g_break = 0;
  g_terminate = 0;
  g_resized = 0;
  g_tty_fd = in_fd_;
  g_out_fd = out_fd_;
  g_raw = raw_ ? 1 : 0;
  g_wake_read = wake[0];
  g_wake_write = wake[1];
  g_active = this;

  struct sigaction request {};
  request.sa_handler = on_request_signal;
  sigemptyset(&request.sa_mask);
  request.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(request_signals); ++i) {
    sigaction(request_signals[i], &request, &g_old_request[i]);
  }
  struct sigaction fatal {};
  fatal.sa_handler = on_fatal_signal;
  sigemptyset(&fatal.sa_mask);
  fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    sigaction(fatal_signals[i], &fatal, &g_old_fatal[i]);
  }
  if (terminal_output_) {
    struct sigaction resize {};
    resize.sa_handler = on_resize_signal;
    sigemptyset(&resize.sa_mask);
    resize.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &resize, &g_old_winch);
    look_at_size();
  }
  // Stays ignored after restore(): a printer pipe or a socket closed during shut-down must
  // not end the program either.
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit is a failed write that the transfer reports, not the end of the program
  // with its terminal left raw.
  signal(SIGXFSZ, SIG_IGN);
  return true;
}

void TerminalConsole::restore() {
  if (g_active != this) return;
  translator_.end_colours(out_buffer_);
  if (raw_) out_buffer_.append(terminal_reset);
  flush();
  if (raw_) tcsetattr(in_fd_, TCSANOW, &g_saved_termios);
  g_raw = 0;
  raw_ = false;
  for (std::size_t i = 0; i < std::size(request_signals); ++i) {
    sigaction(request_signals[i], &g_old_request[i], nullptr);
  }
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    sigaction(fatal_signals[i], &g_old_fatal[i], nullptr);
  }
  if (terminal_output_) sigaction(SIGWINCH, &g_old_winch, nullptr);
  if (g_break) {
    g_break = 0;
    break_pending_ = true;
  }
  const int wake_write = g_wake_write;
  g_wake_write = -1;
  close(wake_write);
  close(g_wake_read);
  g_wake_read = -1;
  g_tty_fd = -1;
  g_out_fd = -1;
  g_active = nullptr;
}

void TerminalConsole::write(std::string_view text) {
  translator_.translate(text, out_buffer_);
  if (out_buffer_.size() > output_flush_threshold) flush();
}

void TerminalConsole::write_raw(std::string_view bytes) {
  out_buffer_.append(bytes);
  if (out_buffer_.size() > output_flush_threshold) flush();
}

void TerminalConsole::flush() {
  // A terminal that takes nothing for this many one-second waits is gone.
  constexpr int max_stalls = 10;
  std::size_t done = 0;
  int stalls = 0;
  while (done < out_buffer_.size()) {
    const ssize_t n = ::write(out_fd_, out_buffer_.data() + done, out_buffer_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      stalls = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{out_fd_, POLLOUT, 0};
      const int r = poll(&p, 1, 1000);
      if (r < 0 && errno != EINTR) break;
      if (r == 0 && ++stalls >= max_stalls) break;
      if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
      continue;
    }
    // Closed or broken output (EPIPE, EIO, EBADF): what is left is dropped. A terminal that
    // fails so is gone.
    if (terminal_output_) terminal_gone();
    break;
  }
  out_buffer_.clear();
}

void TerminalConsole::terminal_gone() {
  if (terminal_gone_) return;
  terminal_gone_ = true;
  if (g_active != this) return;
  if (g_terminate == 0) g_terminate = SIGHUP;
  wake_idle_wait();
}

void TerminalConsole::look_at_size() {
  winsize size{};
  // A terminal that does not know its size (0 x 0) is given no notice.
  if (ioctl(out_fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return;
  if (size.ws_col == columns_ && size.ws_row == rows_) return;
  columns_ = size.ws_col;
  rows_ = size.ws_row;
  if (columns_ >= screen_columns && rows_ >= screen_rows) return;
  notice_ = "Terminal is " + std::to_string(columns_) + " x " + std::to_string(rows_) +
            ": QUORLINK's screens need " + std::to_string(screen_columns) + " x " +
            std::to_string(screen_rows) + ".";
}

std::string TerminalConsole::take_notice() {
  if (g_resized && g_active == this) {
    g_resized = 0;
    look_at_size();
  }
  return std::exchange(notice_, std::string());
}

void TerminalConsole::read_input() {
  if (input_ended_ || keys_.size() >= max_queued_keys) return;
  const std::int64_t now = coarse_now_us();
  if (!look_now_ && now < next_look_us_) return;
  look_now_ = false;
  next_look_us_ = now + look_interval_us_;
  pollfd p{in_fd_, POLLIN, 0};
  const int r = poll(&p, 1, 0);
  if (r <= 0) return;
  // Something is there: the look after this one, which may find more of it, is not put off.
  look_now_ = true;
  if (p.revents & POLLNVAL) {
    input_ended_ = true;
  } else {
    std::uint8_t buffer[read_chunk];
    const ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
      input_ended_ = true;  // a hung-up terminal reads EIO
    } else if (n == 0) {
      input_ended_ = true;
    } else {
      if (!terminal_input_) {
        // Lines piped in end in line feeds alone, as command files' do: each is the Enter
        // key, and the line feed of a CR LF pair is left as it was.
        for (ssize_t i = 0; i < n; ++i) {
          const bool cr = buffer[i] == '\r';
          if (buffer[i] == '\n' && !after_cr_) buffer[i] = '\r';
          after_cr_ = cr;
        }
      }
      std::deque<int> decoded;
      for (ssize_t i = 0; i < n; ++i) decoder_.feed(buffer[i], decoded);
      for (int key : decoded) {
        if (key == 0x03 && ctrl_c_breaks_) {
          // A break throws away what was typed ahead of it, as the old console did: the
          // abandoned line must not be typed again at the fresh prompt.
          keys_.clear();
          break_pending_ = true;
          wake_idle_wait();  // the idle wait may already have looked at the keyboard
        } else {
          keys_.push_back(key);
        }
      }
      if (decoder_.pending()) decoder_.arrived(now_us());
    }
  }
  // A terminal's end is its window closed; a pipe's or /dev/null's is only the end of the keys,
  // and an unattended copy goes on.
  if (input_ended_ && terminal_input_) terminal_gone();
  if (input_ended_ && decoder_.pending()) {
    // No byte will ever complete the sequence.
    decoder_.flush_pending(keys_);
  }
}

bool TerminalConsole::key_ready() {
  read_input();
  if (keys_.empty() && decoder_.pending() && decoder_.wait_over(now_us())) {
    decoder_.flush_pending(keys_);
  }
  return !keys_.empty();
}

bool TerminalConsole::input_ended() {
  read_input();
  return input_ended_ && keys_.empty();
}

int TerminalConsole::poll_key() {
  if (!key_ready()) return no_key;
  const int key = keys_.front();
  keys_.pop_front();
  return key;
}

bool TerminalConsole::take_break() {
  // Called at every console call: a typed Ctrl-C is found by the same looks as the keys. Where
  // Ctrl-C is a key like any other there is nothing here to look for: keys are poll_key's.
  if (ctrl_c_breaks_) read_input();
  drain_wake_pipe();
  bool requested = break_pending_;
  break_pending_ = false;
  if (g_break) {
    g_break = 0;
    requested = true;
  }
  return requested;
}

void TerminalConsole::set_ctrl_c_breaks(bool enabled) {
  ctrl_c_breaks_ = enabled;
}

void TerminalConsole::set_raw_keys(bool raw) {
  decoder_.set_raw(raw);
}

int TerminalConsole::termination_signal() {
  drain_wake_pipe();
  if (g_terminate == 0 && terminal_gone_) return SIGHUP;
  return g_terminate;
}

int TerminalConsole::input_fd() const {
  return input_ended_ ? -1 : in_fd_;
}

int TerminalConsole::key_intake_fd() const {
  return keys_.size() >= max_queued_keys ? -1 : input_fd();
}

bool TerminalConsole::request_pending() const {
  return break_pending_ || g_break != 0 || g_terminate != 0 || terminal_gone_;
}

int TerminalConsole::signal_fd() const {
  return g_active == this ? g_wake_read : -1;
}

std::int64_t TerminalConsole::escape_deadline_us() const {
  return decoder_.deadline_us();
}

}  // namespace platform::posix
