// The extended link's window and reassembly bookkeeping.
#include "link/frame_flow.h"

#include <algorithm>

#include "link/frames.h"

namespace link_protocol::flow {

namespace {

constexpr std::size_t smallest_frame = 256;
constexpr std::uint64_t largest_window = 64u << 20;
// Beyond one round trip's data (without the frames' own time), the window holds this much
// more of the line's time, and a frame: what keeps a fast line's buffers full and a slow line
// busy while an acknowledgement is on its way, without a queue that a repeat waits behind.
constexpr double cushion_s = 0.05;
// Good acknowledgements after which the frame size may double.
constexpr int good_run_to_grow = 16;

}  // namespace

std::size_t frame_for_rate(double rate) {
  std::size_t size = smallest_frame;
  while (size * 2 <= frames::max_payload && size * 2 <= rate * 5) size *= 2;
  return size;
}

SendWindow::SendWindow(double nominal, std::uint64_t from)
    : nominal_(nominal),
      acked_(from),
      next_(from),
      sent_high_(from),
      // Half the largest to begin with: it grows on a clean line and halves at a loss.
      frame_(std::max(smallest_frame, std::min<std::size_t>(frame_for_rate(nominal) / 2, 2048))),
      // Until round trips are measured: what a fast line needs, no more than two seconds of a
      // slow one.
      window_(std::min<std::uint64_t>(
          std::max<std::uint64_t>(4 * frames::max_payload, static_cast<std::uint64_t>(nominal / 2)),
          std::max<std::uint64_t>(2 * frame_, static_cast<std::uint64_t>(2 * nominal)))) {}

std::size_t SendWindow::next_length(std::uint64_t size) const {
  return static_cast<std::size_t>(std::min<std::uint64_t>(frame_, size - next_));
}

void SendWindow::sent(std::size_t n, std::int64_t now_us) {
  in_flight_.push_back({next_, next_ + n, now_us, acked_});
  next_ += n;
  sent_high_ = std::max(sent_high_, next_);
}

bool SendWindow::acknowledged(std::uint64_t at, std::int64_t now_us) {
  if (at <= acked_ || at > sent_high_) return false;
  acked_ = at;
  // A repeat that went back leaves next behind what the receiver now has.
  next_ = std::max(next_, acked_);
  bool timed = false;
  while (!in_flight_.empty() && in_flight_.front().end <= acked_) {
    const InFlight f = in_flight_.front();
    in_flight_.pop_front();
    const std::int64_t rtt = now_us - f.at_us;
    if (rtt <= 0 || f.resent) continue;
    rates_[rate_slot_++ % rates_.size()] = double(acked_ - f.acked_then) * 1e6 / double(rtt);
    // The round trip without the frame's own time on the line, which grows with the frame.
    const double best = *std::max_element(rates_.begin(), rates_.end());
    const double own_us = double(f.end - f.start + frames::data_overhead) * 1e6 / best;
    const auto base = std::max<std::int64_t>(1, rtt - static_cast<std::int64_t>(own_us));
    if (min_rtt_us_ < 0 || base < min_rtt_us_) min_rtt_us_ = base;
    timed = true;
  }
  // One acknowledgement counts once, however many frames it covers: one that jumps over the
  // frames held beyond a filled gap is no run of clean frames (counting each would grow the
  // frame straight back on a noisy line).
  if (timed && ++good_run_ >= good_run_to_grow && frame_ < frames::max_payload) {
    good_run_ = 0;
    const double best = *std::max_element(rates_.begin(), rates_.end());
    if (frame_ * 2 <= frame_for_rate(std::max(nominal_, best))) frame_ *= 2;
  }
  size_window();
  return true;
}

void SendWindow::size_window() {
  if (min_rtt_us_ <= 0) return;
  const double best = *std::max_element(rates_.begin(), rates_.end());
  const double seconds = double(min_rtt_us_) / 1e6 + cushion_s;
  // A new frame goes while less than the window is on its way: two frames at least, one
  // arriving while the next is sent.
  const auto w = static_cast<std::uint64_t>(best * seconds) + frame_;
  window_ = std::clamp<std::uint64_t>(w, 2 * frame_, largest_window);
}

std::optional<SendWindow::Range> SendWindow::repeat(std::uint64_t at) {
  if (at < acked_ || at >= next_) return std::nullopt;
  auto f = std::find_if(in_flight_.begin(), in_flight_.end(),
                        [&](const InFlight& i) { return i.start == at; });
  const std::uint64_t end =
      f != in_flight_.end() ? f->end : std::min<std::uint64_t>(at + frame_, next_);
  if (f != in_flight_.end()) f->resent = true;
  if (at >= cut_below_) {
    frame_ = std::max(smallest_frame, frame_ / 2);
    cut_below_ = next_;
    size_window();
  }
  good_run_ = 0;
  return Range{at, end};
}

bool Reassembly::went_back(std::uint64_t offset) {
  const bool back = offset < last_seen_;
  last_seen_ = offset;
  return back;
}

bool Reassembly::overdue(std::size_t n) {
  since_ask_ += n;
  return depth_ > 0 && since_ask_ > 2 * depth_ + 2 * largest_;
}

bool Reassembly::damaged(std::uint64_t offset) {
  const bool back = went_back(offset);
  if (offset == expected_) return true;
  return offset > expected_ && (!pending_ || back);
}

}  // namespace link_protocol::flow
