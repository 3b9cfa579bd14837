// Fuzz target: a copy in terminal mode with a download capture open, fed arbitrary host
// bytes. Whatever arrives, the capture must hold exactly the characters the terminal stores
// (all but NUL, DEL, XON, XOFF, ^Z, form feed and ENQ), then the closing ^Z.
#include <fstream>
#include <iterator>

#include "fuzz/harness.h"

namespace {

bool stored(std::uint8_t c) {
  return c != 0x00 && c != 0x7F && c != 0x11 && c != 0x13 && c != 0x1A && c != 0x0C && c != 0x05;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Drive drive;
  const std::string& root = drive.reset();
  std::string expected;
  for (std::size_t i = 0; i < size; ++i) {
    if (stored(data[i])) expected += static_cast<char>(data[i]);
  }
  expected += '\x1a';
  fuzz::guarded([&] {
    platform::sim::World world;
    platform::sim::NullModem modem;
    harness::SimCopy copy(world, modem.a(), root);
    copy.start();
    world.run_for(0);
    copy.console.type(
        "t\r\x16"
        "dCAP.TXT\r");
    world.run_until_idle(platform::sim::seconds(1));
    std::size_t at = 0;
    while (at < size) {
      const std::size_t chunk = std::min<std::size_t>(size - at, 1 + data[at] % 200);
      modem.b().send(std::string(reinterpret_cast<const char*>(data + at), chunk));
      at += chunk;
      world.run_until_idle(platform::sim::seconds(1));
      modem.b().receive_all();
    }
    copy.console.type("\x16z");
    world.run_until_idle(platform::sim::seconds(1));
    std::ifstream in(root + "/CAP.TXT", std::ios::binary);
    const std::string captured{std::istreambuf_iterator<char>(in), {}};
    if (captured != expected) __builtin_trap();
    fuzz::end_copy(world, copy);
  });
  drive.check_outside();
  return 0;
}
