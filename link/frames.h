// The extended link's frames on the wire, without I/O: data frames (offset, length, payload)
// and short control frames, each checked with zlib's CRC-32, and the decoder that finds them
// in a byte stream that may hold damaged frames, lost bytes and bytes outside any frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace link_protocol::frames {

inline constexpr std::uint8_t data_mark = 0x01;
inline constexpr std::uint8_t control_mark = 0x02;
// The largest power of two the 16-bit length holds: on a fast line few frames, few checks.
inline constexpr std::size_t max_payload = 32768;
inline constexpr std::size_t max_body = 64;
// Mark, 64-bit offset, 16-bit length, 16-bit check of those: a damaged length is found
// before the decoder waits for a payload that never comes.
inline constexpr std::size_t data_header_size = 1 + 8 + 2 + 2;
inline constexpr std::size_t data_overhead = data_header_size + 4;
// Mark, type, body length.
inline constexpr std::size_t control_header_size = 3;

// Control frame types of the data (the conversation's messages are link/conversation.h's).
inline constexpr char ack = 'K';           // body: the next offset the receiver wants
inline constexpr char repeat = 'R';        // body: resend from this offset
inline constexpr char abort_ctrl_z = 'A';  // the receiver's operator pressed Ctrl-Z
inline constexpr char error_limit = 'L';   // too many failed frames without progress
inline constexpr char keep_alive = '.';    // busy (hashing): the time-out starts again
inline constexpr char file_bad = 'F';      // the whole-file check failed

// zlib's CRC-32 of bytes (frames, and the extended header with its size).
std::uint32_t checksum(std::span<const std::uint8_t> bytes);

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value);
std::uint64_t get_u64(const std::uint8_t* bytes);

// Completes a data frame built in place: n payload bytes at frame + data_header_size, room for
// the check after them; the header and the check are written around them.
void seal_data(std::uint8_t* frame, std::uint64_t offset, std::size_t n);
// Appends one frame to out.
void encode_data(std::vector<std::uint8_t>& out, std::uint64_t offset,
                 std::span<const std::uint8_t> payload);
void encode_control(std::vector<std::uint8_t>& out, char type,
                    std::span<const std::uint8_t> body = {});

struct Event {
  enum class Kind : std::uint8_t {
    data,     // a checked data frame: offset, payload
    control,  // a checked control frame: type, body
    damaged,  // a data frame whose header was sound but whose CRC failed
    stray,    // a byte outside any frame: byte
  };
  Kind kind = Kind::stray;
  std::uint64_t offset = 0;
  char type = 0;
  std::uint8_t byte = 0;
  std::span<const std::uint8_t> payload;  // data payload or control body; valid in the call
};

class Decoder {
 public:
  using Sink = std::function<void(const Event&)>;
  explicit Decoder(Sink sink = [](const Event&) {}) : sink_(std::move(sink)) {}
  // Who hears the frames from now on (one decoder may serve several steps of a command).
  void set_sink(Sink sink) { sink_ = std::move(sink); }
  // Feeds bytes from the line; the sink hears of every frame they complete, in order.
  void feed(std::span<const std::uint8_t> bytes);
  void feed(std::uint8_t byte) { feed(std::span<const std::uint8_t>(&byte, 1)); }
  // Forgets a frame begun (after a pause the sender starts new frames).
  void reset() { pending_.clear(); }
  // The line went quiet inside a frame: it never comes whole (its sender dropped its output,
  // or a length was damaged into a sound header), so what followed its start is looked at
  // again for the frames it holds (a control frame sent after the drop).
  void give_up_frame();

 private:
  // Finds frames in bytes; returns how many it is done with (the rest begins a frame).
  std::size_t decode(const std::uint8_t* bytes, std::size_t count);
  Sink sink_;
  // The start of a frame that has not all arrived.
  std::vector<std::uint8_t> pending_;
};

}  // namespace link_protocol::frames
