// Fuzz target: the receiving side of an extended transfer. A served S gets the probe, the
// extended request and a sound offer as messages, and then whatever the input makes of the
// data: raw bytes, well-formed frames and control frames with arbitrary offsets, lengths,
// types and bodies, and messages numbered as a copy numbers them with arbitrary kinds and
// fields (so that checked frames and messages reach the receiver, not only damaged ones).
// The file may never grow past its announced size, nor anything appear outside the drive.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "link/conversation.h"
#include "link/fast_link.h"
#include "link/frames.h"

namespace {

namespace frames = link_protocol::frames;

void put(std::vector<std::uint8_t>& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
}

// Reads from the input, giving zeros past its end.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::uint64_t number(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | byte();
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const std::uint64_t announced = in.number(2) % 6000 + 1;
  std::vector<std::uint8_t> stream;
  link_protocol::conversation::Channel channel;
  channel.send(link_protocol::said::send_request, {}, 0, stream);
  std::vector<std::uint8_t> offer{0};
  put(offer, "FUZZ    BIN");
  for (std::uint8_t b : {0x21, 0x50, 0x00, 0x00}) offer.push_back(b);
  put(offer, "???????????");
  frames::put_u64(offer, announced);
  channel.send(link_protocol::said::offer, offer, 0, stream);
  while (in.more()) {
    const std::uint8_t op = in.byte();
    std::vector<std::uint8_t> body;
    switch (op % 5) {
      case 0: {  // raw bytes
        const std::size_t n = in.byte() % 32;
        for (std::size_t i = 0; i < n; ++i) stream.push_back(in.byte());
        break;
      }
      case 1: {  // a sound data frame, usually near the file
        const std::uint64_t offset = op & 0x80 ? in.number(8) : in.number(2) % (announced + 64);
        const std::size_t n = static_cast<std::size_t>(in.number(2) % (frames::max_payload + 1));
        for (std::size_t i = 0; i < n; ++i) body.push_back(static_cast<std::uint8_t>(i * 7));
        frames::encode_data(stream, offset, body);
        break;
      }
      case 2: {  // a sound control frame
        const char type = static_cast<char>(in.byte());
        const std::size_t n = in.byte() % (frames::max_body + 1);
        for (std::size_t i = 0; i < n; ++i) body.push_back(in.byte());
        frames::encode_control(stream, type, body);
        break;
      }
      case 3: {  // a message of any kind and fields
        const char kind = static_cast<char>(in.byte());
        const std::size_t n = in.byte() % (link_protocol::conversation::max_fields + 1);
        for (std::size_t i = 0; i < n; ++i) body.push_back(in.byte());
        channel.send(kind, body, 0, stream);
        break;
      }
      default: {  // a sound frame with one byte changed
        const std::size_t start = stream.size();
        frames::encode_data(stream, in.number(2) % (announced + 64),
                            std::vector<std::uint8_t>(in.byte() % 64, 0x55));
        stream[start + in.byte() % (stream.size() - start)] ^= 1 + in.byte() % 255;
        break;
      }
    }
  }
  fuzz::run_copy(
      "", stream.data(), stream.size(),
      [&](const std::string& root) {
        struct stat st {};
        if (::stat((root + "/FUZZ.BIN").c_str(), &st) == 0 &&
            static_cast<std::uint64_t>(st.st_size) > announced) {
          __builtin_trap();
        }
      },
      std::string(1, static_cast<char>(link_protocol::probe_letter)));
  return 0;
}
