// Prints how many dense Viewdata pages a second the program shows, and that rate as a multiple
// of what a 1200 bit/s line delivers (120 characters a second): the page decoder drawing
// through the console screen of the split layout into a program's console, the real terminal
// console writing to a file (no colour: not a terminal) and to a pseudo-terminal a reader
// drains (colour on); beside them the decoder alone, its cells formatted as console-language
// bytes in memory. Each figure comes with the bytes of the console stream a page takes.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/program.h"
#include "platform/posix/system_clock.h"
#include "platform/posix/terminal_console.h"
#include "platform/sim/memory_printer.h"
#include "platform/sim/null_modem.h"
#include "tests/support.h"
#include "viewdata/console_screen.h"
#include "viewdata/page.h"

namespace {

using viewdata::CellAttributes;
using viewdata::CellKind;
using viewdata::PageDecoder;

constexpr char esc = 0x1B;
constexpr double measure_seconds = 2.0;

// What the console of the split layout would be sent, into a buffer: the decoder's own cost
// with the least a screen can do.
class ConsoleBytes : public viewdata::PageScreen {
 public:
  void draw_cell(int row, int column, std::uint8_t x, CellKind kind,
                 const CellAttributes& a) override {
    std::uint8_t c = x;
    if (kind == CellKind::mosaic && x != 0x20) c = a.separated ? x + 0x5F : x + 0x7F;
    place(row, column);
    out.push_back(static_cast<char>(c));
  }
  void show_cursor_state(bool visible) override { out += {esc, visible ? 'y' : 'x', '5'}; }
  void clear_screen_area() override {
    for (int row = 1; row <= viewdata::page_rows; ++row) {
      place(row, 1);
      out.append(viewdata::page_columns, ' ');
    }
  }

  std::string out;

 private:
  void place(int row, int column) {
    out += {esc, 'Y', static_cast<char>(row + 31), static_cast<char>(column + 31)};
  }
};

// One row of 40 cells: each code after ESC takes a cell, as does each character.
class RowBuilder {
 public:
  RowBuilder& code(char c) {
    row_ += {esc, c};
    ++cells_;
    return *this;
  }
  RowBuilder& text(const std::string& s) {
    for (const char c : s) {
      if (cells_ == viewdata::page_columns) break;
      row_.push_back(c);
      ++cells_;
    }
    return *this;
  }
  std::string fill(char (*at)(int)) {
    while (cells_ < viewdata::page_columns) text(std::string(1, at(cells_)));
    return row_;
  }

 private:
  std::string row_;
  int cells_ = 0;
};

char letter(int k) {
  return static_cast<char>('A' + k % 26);
}
char mosaic(int k) {
  const int m = (k * 11) % 64;
  return static_cast<char>(m < 32 ? 0x20 + m : 0x40 + m);
}

// FF and 24 full rows: colours, mosaics contiguous and separated with hold, double height,
// flashing, concealed text and new backgrounds, in an order that differs from page to page.
std::string dense_page(int seed) {
  std::string page(1, 0x0C);
  for (int row = 0; row < viewdata::page_rows; ++row) {
    const char colour = static_cast<char>(1 + (row + seed) % 7);
    RowBuilder b;
    switch ((row + seed) % 6) {
      case 0:
        b.code(static_cast<char>(0x40 + colour)).text("Viewdata page ").code('D').text("news");
        page += b.fill(letter);
        break;
      case 1:
        b.code(static_cast<char>(0x50 + colour)).code('^').text("\x7f\x35\x6a");
        page += b.code('Z').code(static_cast<char>(0x51 + row % 6)).fill(mosaic);
        break;
      case 2:
        // The next row is the lower half: its bytes still come, and are consumed.
        b.code('M').code(static_cast<char>(0x40 + colour)).text("HEADLINE ");
        page += b.fill(letter);
        break;
      case 3:
        b.code('H').text("flashing ").code('I').text("steady ").code('X');
        page += b.text("hidden").fill(letter);
        break;
      case 4:
        b.code(static_cast<char>(0x40 + colour)).code(']').code('G').text("on a background");
        page += b.code('\\').fill(letter);
        break;
      default:
        b.code(static_cast<char>(0x50 + colour)).text("\x2c\x7c\x3f");
        page += b.code('Y').fill(mosaic);
        break;
    }
  }
  return page;
}

// The idle wait of a program that is never left to wait: only its console is used.
class NeverWaits : public platform::Waiter {
 public:
  void wait_for_input(std::int64_t) override {}
  void wait_for_keys(std::int64_t) override {}
  void wait_for_requests(std::int64_t, bool) override {}
  void sleep_until(std::int64_t) override {}
};

struct Figures {
  long pages = 0;
  double seconds = 0;
  std::size_t console_bytes = 0;
  double pages_per_second() const { return seconds > 0 ? double(pages) / seconds : 0; }
  double console_bytes_per_page() const {
    return pages > 0 ? double(console_bytes) / double(pages) : 0;
  }
};

// Feeds the pages round after round for the measuring time: after_page runs as each page
// ends, after_round after each round, returning the console bytes the round made.
Figures measure(PageDecoder& decoder, const std::vector<std::string>& pages,
                const std::function<void()>& after_page,
                const std::function<std::size_t()>& after_round) {
  std::size_t console_bytes = 0;
  long decoded = 0;
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  double elapsed = 0;
  while (elapsed < measure_seconds) {
    for (const std::string& page : pages) {
      for (const char b : page) decoder.feed(static_cast<std::uint8_t>(b));
      after_page();
      ++decoded;
    }
    console_bytes += after_round();
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  }
  return {decoded, elapsed, console_bytes};
}

Figures in_memory(const std::vector<std::string>& pages) {
  ConsoleBytes screen;
  screen.out.reserve(1 << 20);
  PageDecoder decoder(screen);
  return measure(
      decoder, pages, [] {},
      [&] {
        const std::size_t n = screen.out.size();
        screen.out.clear();
        return n;
      });
}

// The program's way: a copy's console screen (machine model 3, as the program sets it up)
// and the real terminal console on out_fd, flushed after each page as the mode's idle pass
// would. console_bytes gives the bytes the console wrote during a round.
Figures through_console(int out_fd, const std::vector<std::string>& pages,
                        const std::function<std::size_t()>& console_bytes) {
  const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  test::TempDir dir;
  platform::posix::TerminalConsole console(in_fd, out_fd, {.colour = true});
  platform::sim::NullModem cable;
  platform::posix::SystemClock clock;
  NeverWaits waiter;
  platform::Drives drives(dir.path());
  platform::sim::MemoryPrinter printer;
  platform::Platform plat{console, cable.a(), clock, waiter, drives, printer};
  Figures figures;
  {
    core::Program program(plat, core::Options{});
    program.serial.machine_model = 3;
    viewdata::ConsoleScreen screen(program);
    PageDecoder decoder(screen);
    screen.prepare_screen();
    console.flush();
    console_bytes();  // the fixed parts of the layout are not a page's
    figures = measure(
        decoder, pages, [&] { console.flush(); }, console_bytes);
  }
  close(in_fd);
  return figures;
}

Figures to_file(const std::vector<std::string>& pages) {
  test::TempDir dir;
  const int fd = open(dir.file("console").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  // The file is emptied after each round, so that it stays small while it is written.
  const Figures figures = through_console(fd, pages, [fd] {
    const off_t n = lseek(fd, 0, SEEK_CUR);
    if (ftruncate(fd, 0) != 0) return std::size_t{0};
    lseek(fd, 0, SEEK_SET);
    return static_cast<std::size_t>(n);
  });
  close(fd);
  return figures;
}

Figures to_pty(const std::vector<std::string>& pages) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  // The terminal's side: everything read and counted, until the slave is closed.
  std::atomic<std::size_t> read_bytes{0};
  std::thread reader([&] {
    char buffer[1 << 16];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) read_bytes += std::size_t(n);
  });
  std::size_t counted = 0;
  Figures figures = through_console(slave, pages, [&] {
    const std::size_t now = read_bytes;
    const std::size_t round = now - counted;
    counted = now;
    return round;
  });
  close(slave);
  reader.join();
  close(master);
  // What was still on its way at the end of the last round.
  figures.console_bytes += read_bytes - counted;
  return figures;
}

}  // namespace

int main() {
  std::vector<std::string> pages;
  std::size_t stream_bytes = 0;
  for (int seed = 0; seed < 6; ++seed) {
    pages.push_back(dense_page(seed));
    stream_bytes += pages.back().size();
  }
  const double bytes_per_page = double(stream_bytes) / double(pages.size());
  const double line_pages_per_second = 120.0 / bytes_per_page;
  std::printf(
      "viewdata_decode: dense pages of %.0f bytes received; a 1200 bit/s line delivers %.3f "
      "pages/s\n",
      bytes_per_page, line_pages_per_second);
  auto report = [&](const char* what, const Figures& f) {
    std::printf(
        "viewdata_decode: %-58s %8.0f pages/s, %6.0f times the line, %6.0f console bytes a "
        "page\n",
        what, f.pages_per_second(), f.pages_per_second() / line_pages_per_second,
        f.console_bytes_per_page());
  };
  report("decoder alone, cells as console-language bytes in memory:", in_memory(pages));
  report("console screen and terminal console to a file (no colour):", to_file(pages));
  report("console screen and terminal console to a pty (colour):", to_pty(pages));
  return 0;
}
