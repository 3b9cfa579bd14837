// Pictures of pages: every cell drawn from the decoder's attributes with the graphics screen's
// glyphs in the Viewdata colours, PNG files through libpng, and the page-file export.
#include "viewdata/picture.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "viewdata/glyphs.h"

namespace viewdata {

namespace {

// The decoder is used for its attribute scan only; nothing is drawn through it.
class NoScreen : public PageScreen {
 public:
  void draw_cell(int, int, std::uint8_t, CellKind, const CellAttributes&) override {}
  void show_cursor_state(bool) override {}
  void clear_screen_area() override {}
};

constexpr Glyph blank{};

// Row and column count from 1, and bit 7 of a glyph row is its leftmost pixel: for column 2, b = 3
// tests mask 0x10 and sets x = 11. Clear bits are painted too, so the whole 8 by 8 square is
// overwritten.
void paint_cell(Picture& picture, int row, int column, const Glyph& glyph, Colour foreground,
                Colour background) {
  const Rgb fg = rgb_of(foreground);
  const Rgb bg = rgb_of(background);
  for (int r = 0; r < 8; ++r) {
    for (int b = 0; b < 8; ++b) {
      picture.at((column - 1) * 8 + b, (row - 1) * 8 + r) = glyph[r] & (0x80 >> b) ? fg : bg;
    }
  }
}

// What the cell below a double-height row shows: the lower half of a double-height cell, the
// background of any other.
struct LowerHalf {
  Glyph glyph{};
  Colour foreground = Colour::white;
  Colour background = Colour::black;
};

// Repeats short reads until size bytes are in or the file ends. True with got below size therefore
// means end of file; on false, errno still holds the cause for the caller.
bool read_full(int fd, std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Picture draw_page(const ViewdataPage& source) {
  NoScreen screen;
  PageDecoder decoder(screen);
  decoder.page = source;
  // A page file can hold any byte value; the tests and the glyph lookup below work on 7-bit
  // characters.
  for (auto& c : decoder.page.cell_chars) c &= 0x7F;

  Picture picture;
  // Indexed by column as it stands, so entry 0 stays unused.
  std::array<LowerHalf, page_columns + 1> below{};
  // Rows must go from top to bottom: scanning a row is what marks the next one as a lower half,
  // and below carries that row's glyphs down.
  for (int row = 1; row <= page_rows; ++row) {
    // The scans of the row above mark a lower half; its own cells are never shown.
    if (decoder.is_lower_row(row)) {
      for (int column = 1; column <= page_columns; ++column) {
        const LowerHalf& half = below[column];
        paint_cell(picture, row, column, half.glyph, half.foreground, half.background);
      }
      // Skipping the scan also keeps codes stored in a lower row from marking the row after it.
      continue;
    }
    for (int column = 1; column <= page_columns; ++column) {
      const CellAttributes a = decoder.scan_attributes(row, column);
      const std::uint8_t x = decoder.page.cell_chars[cell_index(row, column)];
      // Concealed cells and control codes still get their background, only without a glyph.
      const bool shown = !a.conceal && x >= 0x20;
      // In graphics, characters without bit 5 stay letters: 0x41 is drawn as alphanumeric, 0x61 as
      // a mosaic.
      const CellKind kind = a.graphics && (x & 0x20) ? CellKind::mosaic : CellKind::alphanumeric;
      const CellGlyphs glyphs = cell_glyphs(x, kind, a.separated, a.double_height);
      paint_cell(picture, row, column, shown ? glyphs.upper.glyph() : blank, a.foreground,
                 a.background);
      below[column] = {shown && glyphs.has_lower ? glyphs.lower.glyph() : blank, a.foreground,
                       a.background};
    }
  }
  return picture;
}

// Each picture pixel becomes a square of scale by scale: at scale 3, x = 0 to 2 all read picture
// column 0. On false, error holds the reason.
bool write_png(const Picture& picture, int scale, const std::string& path, std::string& error) {
  if (scale < 1 || scale > max_png_scale) {
    error = "the scale must be 1 to " + std::to_string(max_png_scale);
    return false;
  }
  const int width = Picture::width * scale;
  const int height = Picture::height * scale;
  // The cast comes first so that the whole product is computed in std::size_t, not int.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = &rgb[static_cast<std::size_t>(y) * width * 3];
    for (int x = 0; x < width; ++x) {
      const Rgb& p = picture.at(x / scale, y / scale);
      *out++ = p.r;
      *out++ = p.g;
      *out++ = p.b;
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  // The rows are packed without padding, hence a stride of width * 3.
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), width * 3, nullptr)) {
    error = image.message[0] ? image.message : std::strerror(errno);
    png_image_free(&image);
    return false;
  }
  return true;
}

// Writes prefix-1.png, prefix-2.png and so on, listing each name on out once its file is written.
// The first failure ends the export with 1; pictures already written stay.
int export_page_file(const std::string& page_file, const std::string& prefix, int scale,
                     std::ostream& out, std::ostream& err) {
  // Only a regular file ends: a device such as /dev/zero would fill the disk with pictures.
  // Opened without waiting, so that a FIFO nobody writes is refused instead of blocking.
  const int fd = ::open(page_file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st {};
  std::string why;
  // When open fails, fstat is not called, so errno is still the one from open.
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  }
  if (!why.empty()) {
    if (fd >= 0) ::close(fd);
    err << "quorlink: cannot read the page file " << page_file << ": " << why << "\n";
    return 1;
  }
  ViewdataPage page;
  static_assert(sizeof(ViewdataPage) == 3 * page_cells);
  // Each read fills the three arrays of the model directly, in record order.
  auto* record = reinterpret_cast<std::uint8_t*>(&page);
  int pages = 0;
  std::size_t left_over = 0;
  int status = 0;
  for (;;) {
    std::size_t got = 0;
    if (!read_full(fd, record, sizeof page, got)) {
      // Saved first, because writing to err may change errno.
      const int e = errno;
      err << "quorlink: cannot read the page file " << page_file << ": " << std::strerror(e)
          << "\n";
      status = 1;
      break;
    }
    // A file of 5860 bytes gives two pages and leaves 100 bytes here; an exact multiple of 2880
    // leaves 0.
    if (got < sizeof page) {
      left_over = got;
      break;
    }
    const std::string name = prefix + "-" + std::to_string(++pages) + ".png";
    std::string error;
    if (!write_png(draw_page(page), scale, name, error)) {
      err << "quorlink: cannot write " << name << ": " << error << "\n";
      status = 1;
      break;
    }
    out << name << "\n";
  }
  ::close(fd);
  if (status != 0) return status;
  if (pages == 0) {
    err << "quorlink: " << page_file << " holds no whole page (" << left_over
        << " bytes; a page is " << sizeof page << " bytes)\n";
    return 1;
  }
  // Only a warning: the whole pages were exported, so the result is still 0.
  if (left_over > 0) {
    err << "quorlink: warning: the last " << left_over << " bytes of " << page_file
        << " are not a whole page and were left out\n";
  }
  return 0;
}

}  // namespace viewdata
