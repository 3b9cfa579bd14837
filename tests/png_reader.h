// A PNG file read back through libpng as 8-bit RGBA, for tests of the pictures.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct PngPicture {
  bool ok = false;
  std::string error;
  int width = 0;
  int height = 0;
  bool has_alpha = false;          // the file itself carries an alpha channel
  std::vector<std::uint8_t> rgba;  // row after row, four bytes a pixel

  struct Pixel {
    std::uint8_t r, g, b, a;
    bool operator==(const Pixel&) const = default;
  };
  Pixel at(int x, int y) const {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

inline PngPicture read_png(const std::string& path) {
  PngPicture out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    out.error = image.message;
    return out;
  }
  out.has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    out.error = image.message;
    png_image_free(&image);
    return out;
  }
  out.ok = true;
  return out;
}

}  // namespace test
