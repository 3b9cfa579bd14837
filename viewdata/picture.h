// Pictures of pages: a page model drawn with the IBM PC's glyphs in the real Viewdata colours,
// written as PNG files, and the export of every whole page of a page file (--page-to-png).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "viewdata/page.h"

namespace viewdata {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Each channel fully on or off: red, green and blue are the colour number's bits 0, 1 and 2.
constexpr Rgb rgb_of(Colour colour) {
  const auto bits = static_cast<std::uint8_t>(colour);
  return {static_cast<std::uint8_t>(bits & 1 ? 255 : 0),
          static_cast<std::uint8_t>(bits & 2 ? 255 : 0),
          static_cast<std::uint8_t>(bits & 4 ? 255 : 0)};
}

// The 40 x 25 cells of 8 x 8 pixels of the full-screen layout; row 25 stays black.
struct Picture {
  static constexpr int width = 320;
  static constexpr int height = 200;
  std::vector<Rgb> pixels = std::vector<Rgb>(width * height);
  const Rgb& at(int x, int y) const { return pixels[y * width + x]; }
  Rgb& at(int x, int y) { return pixels[y * width + x]; }
};

// The page as a Viewdata set shows it: flashing cells in their shown phase, concealed cells
// as their background, double height drawn; cells are drawn from cell_chars with bit 7
// cleared.
Picture draw_page(const ViewdataPage& page);

inline constexpr int max_png_scale = 10;

// Writes the picture enlarged scale times (1..max_png_scale) as an RGB PNG; on failure false
// with the reason.
bool write_png(const Picture& picture, int scale, const std::string& path, std::string& error);

// One PNG per whole 2880-byte record of the page file, named PREFIX-1.png, PREFIX-2.png, ...;
// the names written go to out, warnings and errors to err. Returns the exit status: 0 when
// every whole page was written (bytes after the last whole record only bring a warning), 1
// when the file cannot be read, holds no whole page or a picture cannot be written.
int export_page_file(const std::string& page_file, const std::string& prefix, int scale,
                     std::ostream& out, std::ostream& err);

}  // namespace viewdata
