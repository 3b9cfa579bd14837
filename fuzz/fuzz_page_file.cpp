// Fuzz target: an arbitrary page file exported as pictures. Whatever its records hold, the
// export writes exactly one PNG per whole record in its directory and nothing anywhere else,
// prints their names, and each picture reads back as the page drawn, 320 x 200, every
// channel fully on or off.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tests/png_reader.h"
#include "viewdata/picture.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// base/root holds the page file and the pictures; nothing may appear beside root.
struct Place {
  Place() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorlink-fuzz-XXXXXX").string();
    base = mkdtemp(tmpl.data());
    root = base + "/root";
    std::filesystem::create_directory(root);
  }
  std::string base;
  std::string root;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Place place;
  const std::string file = place.root + "/PAGES.DAT";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    check(f != nullptr);
    check(size == 0 || std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
  }
  std::ostringstream out, err;
  const int status = viewdata::export_page_file(file, place.root + "/p", 1, out, err);
  const std::size_t pages = size / sizeof(viewdata::ViewdataPage);
  check(status == (pages > 0 ? 0 : 1));
  check(!err.str().empty() == (pages == 0 || size % sizeof(viewdata::ViewdataPage) != 0));

  std::string names;
  std::set<std::string> expected = {"PAGES.DAT"};
  for (std::size_t n = 1; n <= pages; ++n) {
    names += place.root + "/p-" + std::to_string(n) + ".png\n";
    expected.insert("p-" + std::to_string(n) + ".png");
  }
  check(out.str() == names);
  std::set<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(place.root)) {
    found.insert(e.path().filename().string());
  }
  check(found == expected);
  for (const auto& e : std::filesystem::directory_iterator(place.base)) {
    check(e.path().filename() == "root");
  }

  for (std::size_t n = 1; n <= pages; ++n) {
    viewdata::ViewdataPage page;
    std::memcpy(&page, data + (n - 1) * sizeof page, sizeof page);
    const viewdata::Picture want = viewdata::draw_page(page);
    const test::PngPicture png = test::read_png(place.root + "/p-" + std::to_string(n) + ".png");
    check(png.ok && !png.has_alpha);
    check(png.width == viewdata::Picture::width && png.height == viewdata::Picture::height);
    for (int y = 0; y < png.height; ++y) {
      for (int x = 0; x < png.width; ++x) {
        const auto got = png.at(x, y);
        const viewdata::Rgb w = want.at(x, y);
        check(got.r == w.r && got.g == w.g && got.b == w.b && got.a == 255);
        for (std::uint8_t channel : {got.r, got.g, got.b}) check(channel == 0 || channel == 255);
      }
    }
    std::filesystem::remove(place.root + "/p-" + std::to_string(n) + ".png");
  }
  return 0;
}
