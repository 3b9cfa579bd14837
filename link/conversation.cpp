// The extended link's numbered, acknowledged messages, without I/O.
#include "link/conversation.h"

#include <algorithm>

namespace link_protocol::conversation {

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::uint16_t get_u16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// Numbers wrap at 16 bits: "before" is within half the range behind.
bool before(std::uint16_t a, std::uint16_t b) {
  const auto ahead = static_cast<std::uint16_t>(b - a);
  return ahead != 0 && ahead < 0x8000;
}

}  // namespace

void Channel::send(char kind, std::span<const std::uint8_t> fields, std::int64_t now,
                   std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> body;
  put_u16(body, next_out_);
  put_u16(body, next_in_);
  body.push_back(static_cast<std::uint8_t>(kind));
  body.insert(body.end(), fields.begin(), fields.end());
  Sent sent{next_out_++, {}, now};
  frames::encode_control(sent.frame, message_frame, body);
  out.insert(out.end(), sent.frame.begin(), sent.frame.end());
  unacknowledged_.push_back(std::move(sent));
  // The message carries the acknowledgement of what came.
  ack_owed_ = false;
  gap_seen_ = false;
}

void Channel::acknowledged(std::uint16_t next, std::int64_t now) {
  while (!unacknowledged_.empty() && before(unacknowledged_.front().number, next)) {
    const Sent& s = unacknowledged_.front();
    // Only a message sent once times a round trip.
    if (s.repeats == 0 && now >= s.at) {
      const std::int64_t sample = now - s.at;
      round_trip_us_ = round_trip_us_ < 0 ? sample : (7 * round_trip_us_ + sample) / 8;
    }
    unacknowledged_.pop_front();
  }
}

std::int64_t Channel::retry_after(const Sent& s, std::int64_t max_retry_us) const {
  return retry_us(max_retry_us, s.repeats);
}

std::int64_t Channel::retry_us(std::int64_t max_retry_us, int repeats) const {
  if (round_trip_us_ < 0) return max_retry_us;
  std::int64_t retry = 4 * round_trip_us_ + 20'000;
  for (int i = 0; i < repeats && retry < max_retry_us; ++i) retry *= 2;
  return std::min(retry, max_retry_us);
}

bool Channel::take(const frames::Event& e, std::int64_t now) {
  if (e.kind != frames::Event::Kind::control) return false;
  if (e.type == ack_frame) {
    if (e.payload.size() != 3) return true;
    const std::uint16_t next = get_u16(e.payload.data());
    acknowledged(next, now);
    // The other side saw a later message than the one it lacks: that one is sent again now.
    if (e.payload[2] == 1 && !unacknowledged_.empty() && unacknowledged_.front().number == next) {
      repeat_now_ = true;
    }
    return true;
  }
  if (e.type != message_frame) return false;
  if (e.payload.size() < message_header) return true;
  const std::uint16_t number = get_u16(e.payload.data());
  acknowledged(get_u16(e.payload.data() + 2), now);
  ack_owed_ = true;
  if (number == next_in_) {
    ++next_in_;
    Message m;
    m.kind = static_cast<char>(e.payload[4]);
    m.fields.assign(e.payload.begin() + message_header, e.payload.end());
    inbox.push_back(std::move(m));
  } else if (before(next_in_, number)) {
    // One went missing before this one: it is dropped, and the gap told.
    gap_seen_ = true;
  }
  // An older number is a repeat of what came: only acknowledged again.
  return true;
}

void Channel::service(std::int64_t now, std::int64_t max_retry_us, std::vector<std::uint8_t>& out) {
  if (ack_owed_) {
    std::vector<std::uint8_t> body;
    put_u16(body, next_in_);
    body.push_back(gap_seen_ ? 1 : 0);
    frames::encode_control(out, ack_frame, body);
    ack_owed_ = false;
    gap_seen_ = false;
  }
  if (unacknowledged_.empty()) {
    repeat_now_ = false;
    return;
  }
  const Sent& first = unacknowledged_.front();
  if (!repeat_now_ && now - first.at < retry_after(first, max_retry_us)) return;
  repeat_now_ = false;
  for (Sent& s : unacknowledged_) {
    out.insert(out.end(), s.frame.begin(), s.frame.end());
    s.at = now;
    ++s.repeats;
  }
}

std::int64_t Channel::next_repeat_at(std::int64_t max_retry_us) const {
  if (unacknowledged_.empty()) return -1;
  const Sent& first = unacknowledged_.front();
  return repeat_now_ ? 0 : first.at + retry_after(first, max_retry_us);
}

void Channel::reset() {
  inbox.clear();
  unacknowledged_.clear();
  round_trip_us_ = -1;
  next_out_ = 0;
  next_in_ = 0;
  ack_owed_ = false;
  gap_seen_ = false;
  repeat_now_ = false;
}

}  // namespace link_protocol::conversation
