// Fuzz target: an arbitrary command file, run from the program's command line on the virtual
// clock, with a peer that sends a few bytes now and then so that text waits can match. The
// first input byte gives the length of the peer's part, taken from the input's end; the rest
// is the command text.
#include <algorithm>
#include <string>

#include "fuzz/harness.h"

namespace {

using platform::sim::seconds;
using platform::sim::World;

// Virtual time a text has to itself: room for chains of seconds waits, a string wait of a
// quarter hour, a time of day a few minutes ahead; longer waits are cut short by the end of
// the copy.
constexpr std::int64_t text_budget_us = seconds(20 * 60);

void run_text(const std::string& text, const std::string& peer_bytes) {
  static fuzz::Drive drive;
  const std::string& root = drive.reset();
  drive.put("CMD.TXT", text);
  World world;
  platform::sim::NullModem modem;
  platform::sim::SimLine& peer = modem.b();
  // The peer sends its bytes a chunk a second and takes whatever the copy sent.
  int peer_id = -1;
  peer_id = world.spawn(
      "the peer", [](World::WakeOn) { return false; },
      [&] {
        std::size_t at = 0;
        while (at < peer_bytes.size()) {
          world.wait(peer_id, world.now_us() + seconds(1), World::WakeOn::nothing);
          std::size_t chunk = std::min<std::size_t>(
              peer_bytes.size() - at, 1 + static_cast<std::uint8_t>(peer_bytes[at]) % 16);
          peer.send(peer_bytes.substr(at, chunk));
          at += chunk;
          peer.receive_all();
        }
      });
  {
    harness::SimCopy copy(world, modem.a(), root, core::Options{.command_file = "CMD.TXT"});
    copy.start();
    world.run_until_idle(text_budget_us);
    peer.receive_all();
    // The operator steps in: a key asks whether to quit (answered no), ESC stops the text.
    copy.console.type("zn\x1b");
    world.run_until_idle(text_budget_us);
    peer.receive_all();
    // The end request is served at every wait, whatever the text is doing.
    fuzz::end_copy(world, copy);
  }
  // The peer's bytes last at most a second a byte; its thread must end before the world.
  world.run_until_idle(seconds(static_cast<std::int64_t>(peer_bytes.size()) + 1));
  if (world.alive(peer_id)) __builtin_trap();
  drive.check_outside();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t peer_size = std::min<std::size_t>(data[0] % 64, size - 1);
  const char* text = reinterpret_cast<const char*>(data + 1);
  const std::size_t text_size = size - 1 - peer_size;
  fuzz::guarded(
      [&] { run_text(std::string(text, text_size), std::string(text + text_size, peer_size)); });
  return 0;
}
