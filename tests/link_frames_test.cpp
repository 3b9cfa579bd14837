// The extended link's frame decoder on a stream of frames, damaged frames, lost bytes and
// bytes outside any frame: the same events whatever pieces the line delivers it in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/frames.h"

namespace {

namespace frames = link_protocol::frames;
using Bytes = std::vector<std::uint8_t>;

Bytes payload_of(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return out;
}

// Events in a line each: "data OFFSET SIZE FIRST", "damaged OFFSET", "control TYPE SIZE",
// "stray BYTE".
std::string describe(const frames::Event& e) {
  switch (e.kind) {
    case frames::Event::Kind::data:
      return "data " + std::to_string(e.offset) + " " + std::to_string(e.payload.size()) + " " +
             std::to_string(e.payload.empty() ? -1 : e.payload[0]);
    case frames::Event::Kind::damaged:
      return "damaged " + std::to_string(e.offset);
    case frames::Event::Kind::control:
      return std::string("control ") + e.type + " " + std::to_string(e.payload.size());
    case frames::Event::Kind::stray:
      return "stray " + std::to_string(e.byte);
  }
  return {};
}

// The events of stream fed in pieces of the given size (0: all at once).
std::vector<std::string> decode(const Bytes& stream, std::size_t piece) {
  std::vector<std::string> seen;
  frames::Decoder decoder([&](const frames::Event& e) { seen.push_back(describe(e)); });
  if (piece == 0) piece = stream.size();
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const std::size_t n = std::min(piece, stream.size() - at);
    decoder.feed(std::span<const std::uint8_t>(stream.data() + at, n));
  }
  return seen;
}

TEST(Frames, EveryPieceSizeFindsTheSameFrames) {
  Bytes stream = {'x'};
  const Bytes largest = payload_of(frames::max_payload, 3);
  frames::encode_data(stream, 1000, largest);
  frames::encode_control(stream, frames::ack, Bytes(8, 0x20));
  // A frame whose payload was damaged on the line.
  Bytes damaged;
  frames::encode_data(damaged, 5000, payload_of(300, 0x40));
  damaged[frames::data_header_size + 10] ^= 0x10;
  stream.insert(stream.end(), damaged.begin(), damaged.end());
  // A frame that lost its last bytes takes the start of the next, which is found again.
  Bytes cut;
  frames::encode_data(cut, 6000, payload_of(200, 0x40));
  cut.resize(cut.size() - 30);
  stream.insert(stream.end(), cut.begin(), cut.end());
  frames::encode_data(stream, 6200, payload_of(100, 0x40));
  stream.push_back('y');

  // After a damaged frame its bytes are looked at again: they come out as strays.
  const std::vector<std::string> whole = decode(stream, 0);
  std::vector<std::string> found;
  for (const std::string& e : whole) {
    if (e.rfind("stray ", 0) != 0) found.push_back(e);
  }
  const std::vector<std::string> expected = {"data 1000 32768 3", "control K 8", "damaged 5000",
                                             "damaged 6000", "data 6200 100 64"};
  EXPECT_EQ(found, expected);
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(whole.front(), "stray 120");
  EXPECT_EQ(whole.back(), "stray 121");
  for (std::size_t piece : {1, 2, 13, 1000, 4095, 70000}) {
    EXPECT_EQ(decode(stream, piece), whole) << "in pieces of " << piece;
  }
}

TEST(Frames, ALengthPastTheLargestPayloadIsNoFrame) {
  Bytes stream;
  frames::encode_data(stream, 0, Bytes(frames::max_payload + 1, 'z'));
  for (std::size_t piece : {0, 1, 4096}) {
    for (const std::string& e : decode(stream, piece)) {
      EXPECT_EQ(e.rfind("stray ", 0), 0u) << e << " in pieces of " << piece;
    }
  }
}

TEST(Frames, AFrameBrokenOffAtTheEndIsTakenWhenTheRestComes) {
  Bytes stream;
  frames::encode_data(stream, 42, payload_of(5000, 9));
  std::vector<std::string> seen;
  frames::Decoder decoder([&](const frames::Event& e) { seen.push_back(describe(e)); });
  decoder.feed(std::span<const std::uint8_t>(stream.data(), 4000));
  EXPECT_TRUE(seen.empty());
  decoder.feed(std::span<const std::uint8_t>(stream.data() + 4000, stream.size() - 4000));
  EXPECT_EQ(seen, std::vector<std::string>{"data 42 5000 9"});
}

}  // namespace
