// The conversation of the extended link without I/O: the request, the file offers, the
// decisions and the end travel as numbered messages in checked control frames, each
// delivered once and in order, and sent again until the other side has acknowledged it. One
// damaged byte in them costs a repeat, not the transfer.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "link/frames.h"

namespace link_protocol::conversation {

// Control frame types. A message: its number, the number of the next message this side
// expects from the other (which acknowledges all before it), its kind and its fields.
inline constexpr char message_frame = 'M';
// An acknowledgement alone: the next number expected, and 1 when a later message showed
// that this one was lost (the sender repeats at once rather than at its timer).
inline constexpr char ack_frame = 'k';
inline constexpr std::size_t message_header = 5;
inline constexpr std::size_t max_fields = frames::max_body - message_header;

struct Message {
  char kind = 0;
  std::vector<std::uint8_t> fields;
};

class Channel {
 public:
  // A new message; its frame goes into out and is kept until acknowledged.
  void send(char kind, std::span<const std::uint8_t> fields, std::int64_t now,
            std::vector<std::uint8_t>& out);
  // A checked control frame from the other side at now: true when it was the conversation's
  // (a message, delivered to inbox when it is the next one, or an acknowledgement).
  bool take(const frames::Event& e, std::int64_t now);
  // What this side owes or has to send again at now, appended to out: the acknowledgement
  // of what came, and the unacknowledged messages once their retry time passed since they
  // were sent (at once when the other side showed a gap). The retry time is four round trips
  // and 20 ms once a round trip was measured, doubled at each repeat, at most max_retry_us.
  void service(std::int64_t now, std::int64_t max_retry_us, std::vector<std::uint8_t>& out);
  // When service next has a repeat to send; -1 when nothing waits for an acknowledgement.
  std::int64_t next_repeat_at(std::int64_t max_retry_us) const;
  // The smoothed round trip of a message and its acknowledgement; -1 before the first.
  std::int64_t round_trip_us() const { return round_trip_us_; }
  // The wait for an answer after repeats asks already made: the retry time messages use.
  std::int64_t retry_us(std::int64_t max_retry_us, int repeats = 0) const;
  // A round trip measured before the first message (the probe and its reply).
  void seed_round_trip(std::int64_t us) {
    if (round_trip_us_ < 0 && us >= 0) round_trip_us_ = us;
  }
  bool all_acknowledged() const { return unacknowledged_.empty(); }
  // What this side sent is known to have arrived (the other side acted on it).
  void acknowledge_all() { unacknowledged_.clear(); }
  // A new command: numbers start again on both sides.
  void reset();

  std::deque<Message> inbox;

 private:
  struct Sent {
    std::uint16_t number;
    std::vector<std::uint8_t> frame;
    std::int64_t at;
    int repeats = 0;
  };
  void acknowledged(std::uint16_t next, std::int64_t now);
  std::int64_t retry_after(const Sent& s, std::int64_t max_retry_us) const;
  std::int64_t round_trip_us_ = -1;
  std::uint16_t next_out_ = 0;
  std::uint16_t next_in_ = 0;
  std::deque<Sent> unacknowledged_;
  bool ack_owed_ = false;
  bool gap_seen_ = false;
  bool repeat_now_ = false;
};

}  // namespace link_protocol::conversation
