// Fuzz target: arbitrary bytes from a telnet server into the codec, whole, split in two at a
// place the input chooses, and one byte at a time; and the same bytes sent through it. The
// input's first byte picks the split, its second the length of the terminal type that
// follows it; the rest is the server's stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/telnet.h"

namespace {

using platform::TelnetCodec;

struct Decoded {
  std::string data;
  std::string reply;
};

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t type_length = std::min<std::size_t>(input[1] % 64, size - 2);
  const std::string type(reinterpret_cast<const char*>(input + 2), type_length);
  const std::uint8_t* stream = input + 2 + type_length;
  const std::size_t n = size - 2 - type_length;
  const std::size_t split = n == 0 ? 0 : input[0] % (n + 1);

  TelnetCodec whole(type);
  TelnetCodec halves(type);
  TelnetCodec bytewise(type);
  check(whole.terminal_type().size() <= TelnetCodec::max_type_length);
  for (TelnetCodec* c : {&whole, &halves, &bytewise}) c->start();

  Decoded a, b, c;
  whole.receive(stream, n, a.data, a.reply);
  halves.receive(stream, split, b.data, b.reply);
  halves.receive(stream + split, n - split, b.data, b.reply);
  for (std::size_t i = 0; i < n; ++i) bytewise.receive(stream + i, 1, c.data, c.reply);

  // Where reads split never matters.
  check(a.data == b.data && a.reply == b.reply);
  check(a.data == c.data && a.reply == c.reply);
  check(whole.binary_in() == bytewise.binary_in() && whole.binary_out() == bytewise.binary_out());
  // Data never grows in decoding; answers stay within their bound whatever a server sends.
  check(a.data.size() <= n);
  check(a.reply.size() <= TelnetCodec::max_reply_per_byte * n);

  // What we send in the mode the server left us in reaches a server in the same mode whole.
  std::string wire;
  whole.encode(stream, n, wire);
  check(wire.size() >= n && wire.size() <= 2 * n);
  TelnetCodec server("x");
  server.start();
  Decoded s;
  if (whole.binary_out()) {
    const std::uint8_t will_binary[] = {TelnetCodec::iac, TelnetCodec::will,
                                        TelnetCodec::opt_binary};
    server.receive(will_binary, sizeof will_binary, s.data, s.reply);
  }
  server.receive(reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size(), s.data, s.reply);
  check(s.data == std::string(reinterpret_cast<const char*>(stream), n));
  check(s.reply.empty());
  return 0;
}
