// The extended link's data flow without I/O: the sender's window (what is on its way, the
// round trips and delivery rate it measures, the frame size and window it chooses, the frame
// a repeat asks for) and the receiver's reassembly (data written only in order, sound frames
// beyond a gap held, and when to ask for the missing frame).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace link_protocol::flow {

// Frame size of a line at rate bytes per second: at most about five seconds of data (the
// overhead of a frame is then under half a per cent on a slow line), a power of two.
std::size_t frame_for_rate(double rate);

class SendWindow {
 public:
  // nominal: the settings' rate in bytes a second; from: the first offset to send.
  SendWindow(double nominal, std::uint64_t from);

  std::uint64_t acked() const { return acked_; }
  std::uint64_t next() const { return next_; }
  std::size_t frame() const { return frame_; }
  std::uint64_t window() const { return window_; }
  // Whether a new frame may go: the window has room and the file has more.
  bool room(std::uint64_t size) const { return next_ < size && next_ - acked_ < window_; }
  // The next new frame's length.
  std::size_t next_length(std::uint64_t size) const;
  // A new frame [next, next + n) left at now_us.
  void sent(std::size_t n, std::int64_t now_us);
  // Whether at is an offset this side has sent up to (acknowledgements and repeats of anything
  // else are not for this transfer).
  bool plausible(std::uint64_t at) const { return at >= acked_ && at <= sent_high_; }
  // The receiver has everything before at: true when that is more than before. Measures the
  // round trip and delivery rate and sizes the frames and the window from them.
  bool acknowledged(std::uint64_t at, std::int64_t now_us);
  // The receiver asks for at again: the frame to send (as it was sent, so that it fills the
  // receiver's gap exactly), or nothing when at is not a frame on its way. A repeat makes new
  // frames smaller, once for each loss.
  struct Range {
    std::uint64_t start;
    std::uint64_t end;
  };
  std::optional<Range> repeat(std::uint64_t at);

 private:
  void size_window();
  struct InFlight {
    std::uint64_t start;
    std::uint64_t end;
    std::int64_t at_us;
    std::uint64_t acked_then;
    bool resent = false;  // its acknowledgement then times no round trip
  };
  double nominal_;
  std::uint64_t acked_;
  std::uint64_t next_;
  std::uint64_t sent_high_;
  std::size_t frame_;
  std::uint64_t window_;
  std::deque<InFlight> in_flight_;
  // The shortest round trip seen, less the frame's own time on the line.
  std::int64_t min_rtt_us_ = -1;
  std::array<double, 16> rates_{};
  std::size_t rate_slot_ = 0;
  int good_run_ = 0;
  // The frame sizes were cut for a loss at or after this offset: another repeat before it is
  // the same loss again.
  std::uint64_t cut_below_ = 0;
};

class Reassembly {
 public:
  Reassembly(std::uint64_t from, std::uint64_t size) : expected_(from), size_(size) {}
  std::uint64_t expected() const { return expected_; }
  bool complete() const { return expected_ == size_; }
  std::size_t held_bytes() const { return ahead_bytes_; }
  // A sound data frame: its data and any held data it completes go to write (a callable
  // taking a span), in order. True when the frame at expected() is to be asked for again.
  template <typename F>
  bool data(std::uint64_t offset, std::span<const std::uint8_t> payload, F&& write);
  // A frame whose header was sound but whose data was not: true when the frame at expected()
  // is to be asked for again.
  bool damaged(std::uint64_t offset);
  // An ask went out (by a frame's evidence or the retry timer).
  void asked() {
    pending_ = true;
    since_ask_ = 0;
  }
  bool pending() const { return pending_; }

 private:
  // The bytes held beyond a gap: at most this much.
  static constexpr std::size_t ahead_limit = 8u << 20;
  // A frame after a lower one's offset: the sender went back (the start of a repeat).
  bool went_back(std::uint64_t offset);
  // New frames beyond the gap since the last ask: more than a repair ever took before shows
  // that the ask or the frame sent again was lost.
  bool overdue(std::size_t n);
  std::uint64_t expected_;
  std::uint64_t size_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> ahead_;
  std::size_t ahead_bytes_ = 0;
  bool pending_ = false;
  std::uint64_t last_seen_ = 0;
  std::size_t largest_ = 0;
  // Bytes of new frames that came between an ask and its repair: the most seen, and since the
  // last ask.
  std::size_t depth_ = 0;
  std::size_t since_ask_ = 0;
};

template <typename F>
bool Reassembly::data(std::uint64_t offset, std::span<const std::uint8_t> payload, F&& write) {
  const bool back = went_back(offset);
  if (payload.empty() || offset >= size_ || payload.size() > size_ - offset) return false;
  largest_ = std::max(largest_, payload.size());
  if (offset == expected_) {
    if (pending_) depth_ = std::max(depth_, since_ask_);
    pending_ = false;
    write(payload);
    expected_ += payload.size();
    while (!ahead_.empty() && ahead_.begin()->first <= expected_) {
      auto held = ahead_.extract(ahead_.begin());
      ahead_bytes_ -= held.mapped().size();
      if (held.key() == expected_) {
        write(std::span<const std::uint8_t>(held.mapped()));
        expected_ += held.mapped().size();
      }
    }
    // Frames held beyond another gap: the frame missing there is asked for at once.
    return !ahead_.empty();
  }
  if (offset < expected_) return false;  // had already
  if (ahead_bytes_ + payload.size() <= ahead_limit && !ahead_.contains(offset)) {
    ahead_.emplace(offset, std::vector<std::uint8_t>(payload.begin(), payload.end()));
    ahead_bytes_ += payload.size();
  }
  // A frame went missing: asked for on the first evidence, again when the sender went back
  // without filling it, or when the repair is overdue.
  return !pending_ || back || overdue(payload.size());
}

}  // namespace link_protocol::flow
