// Prints how many dense Viewdata pages a second the page decoder decodes and draws, each cell
// formatted as the console driver sends it (ESC Y row column character, five bytes), and that
// rate as a multiple of what a 1200 bit/s line delivers (120 characters a second).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "viewdata/page.h"

namespace {

using viewdata::CellAttributes;
using viewdata::CellKind;
using viewdata::PageDecoder;

constexpr char esc = 0x1B;

// What the console of the split layout would be sent, into a buffer.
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
  void paint_background(const PageDecoder&, int, int, const CellAttributes&) override {}
  void clear_background(const PageDecoder&, int, int, const CellAttributes&, bool) override {}
  void extend_background_below(const PageDecoder&, int) override {}
  void forget_backgrounds() override {}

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

}  // namespace

int main() {
  std::vector<std::string> pages;
  std::size_t stream_bytes = 0;
  for (int seed = 0; seed < 6; ++seed) {
    pages.push_back(dense_page(seed));
    stream_bytes += pages.back().size();
  }
  const double bytes_per_page = double(stream_bytes) / double(pages.size());

  ConsoleBytes screen;
  screen.out.reserve(1 << 16);
  PageDecoder decoder(screen);
  std::size_t console_bytes = 0;
  long decoded = 0;
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  double elapsed = 0;
  while (elapsed < 2.0) {
    for (const std::string& page : pages) {
      screen.out.clear();
      for (const char b : page) decoder.feed(static_cast<std::uint8_t>(b));
      console_bytes += screen.out.size();
      ++decoded;
    }
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  }
  const double pages_per_second = double(decoded) / elapsed;
  const double line_pages_per_second = 120.0 / bytes_per_page;
  std::printf(
      "viewdata_decode: %.0f pages/s decoded and drawn into the console stream (%.0f bytes "
      "received and %.0f console bytes a page), %.0f times the %.3f pages/s a 1200 bit/s "
      "line delivers\n",
      pages_per_second, bytes_per_page, double(console_bytes) / double(decoded),
      pages_per_second / line_pages_per_second, line_pages_per_second);
  return 0;
}
