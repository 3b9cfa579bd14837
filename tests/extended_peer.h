// The test as the other copy of an extended transfer: its messages built and numbered as a copy
// numbers them, and what the copy under test said read back as messages.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "link/conversation.h"
#include "link/fast_link.h"
#include "link/frames.h"
#include "link/link.h"

namespace test {

struct ExtendedPeer {
  link_protocol::conversation::Channel channel;

  // A message of this side, with the acknowledgement of all heard so far.
  std::string say(char kind, std::span<const std::uint8_t> fields = {}) {
    std::vector<std::uint8_t> out;
    channel.send(kind, fields, 0, out);
    return std::string(out.begin(), out.end());
  }
  std::string say(char kind, const std::string& fields) {
    return say(kind,
               std::span(reinterpret_cast<const std::uint8_t*>(fields.data()), fields.size()));
  }
  // The kinds of the messages in what the copy sent, each delivered once and in order.
  std::string kinds(const std::string& bytes) {
    link_protocol::frames::Decoder decoder(
        [this](const link_protocol::frames::Event& e) { channel.take(e, 0); });
    decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::string k;
    for (const auto& m : channel.inbox) k += m.kind;
    heard.insert(heard.end(), channel.inbox.begin(), channel.inbox.end());
    channel.inbox.clear();
    return k;
  }
  std::vector<link_protocol::conversation::Message> heard;
};

// The fields of an extended offer: the classic header of NAME (8 + 3 characters, blanks
// included) for the current drive, a fixed date, every destination character "?", and the size.
inline std::vector<std::uint8_t> offer_fields(const std::string& name, std::uint64_t size) {
  std::vector<std::uint8_t> f{0};
  for (char c : name) f.push_back(static_cast<std::uint8_t>(c));
  for (std::uint8_t b : {0x21, 0x50, 0x00, 0x00}) f.push_back(b);
  for (int i = 0; i < 11; ++i) f.push_back('?');
  link_protocol::frames::put_u64(f, size);
  return f;
}

// Every message kind in bytes, in the order sent, repeats included (whatever their numbers).
inline std::string message_kinds(const std::string& bytes) {
  std::string k;
  link_protocol::frames::Decoder decoder([&](const link_protocol::frames::Event& e) {
    if (e.kind == link_protocol::frames::Event::Kind::control &&
        e.type == link_protocol::conversation::message_frame &&
        e.payload.size() >= link_protocol::conversation::message_header) {
      k += static_cast<char>(e.payload[4]);
    }
  });
  decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return k;
}

}  // namespace test
