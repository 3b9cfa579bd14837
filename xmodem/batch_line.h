// What both batch sessions do on the line: reading it in big chunks a byte at a time, letting
// a burst pass before answering it, the cancel sequence, and the deadline of an answer.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <thread>

#include "transfer/session.h"
#include "xmodem/crc_block.h"

namespace xmodem::batch {

inline constexpr std::int64_t second = 1'000'000;
inline constexpr int max_errors = 10;
inline constexpr std::int64_t answer_wait = 10 * second;

// Whether bytes end with a sender's cancel: three CANs or more, then only CANs and backspaces.
// A sender stopped in the middle of a block cancels inside it.
class CancelTail {
 public:
  void feed(const std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (data[i] == can) {
        if (++run_ >= 3) armed_ = true;
      } else {
        run_ = 0;
        if (data[i] != 0x08) armed_ = false;
      }
    }
  }
  bool cancelled() const { return armed_; }

 private:
  int run_ = 0;
  bool armed_ = false;
};

class Line {
 public:
  explicit Line(transfer::Port& port) : port_(port) {}
  static constexpr int timed_out = -1;
  static constexpr int cancelled = -2;  // by the operator

  // The next byte, or timed_out at the deadline, or cancelled.
  int get(std::int64_t deadline_us) {
    if (pos_ == len_) {
      if (port_.cancel_requested()) return cancelled;
      for (;;) {
        len_ = port_.receive(buffer_.data(), buffer_.size(), deadline_us);
        pos_ = 0;
        if (len_ > 0) break;
        if (port_.cancel_requested()) return cancelled;
        if (port_.now_us() >= deadline_us) return timed_out;
      }
    }
    return buffer_[pos_++];
  }
  // Fills out with count bytes, each arriving before gap_us after the one before (a block cut
  // short gives up then, as does a cancel): the bytes it got.
  std::size_t get_run(std::uint8_t* out, std::size_t count, std::int64_t gap_us) {
    std::size_t done = 0;
    while (done < count) {
      if (pos_ == len_) {
        const int c = get(port_.now_us() + gap_us);
        if (c < 0) return done;
        out[done++] = static_cast<std::uint8_t>(c);
        continue;
      }
      const std::size_t n = std::min(count - done, len_ - pos_);
      std::copy_n(buffer_.data() + pos_, n, out + done);
      pos_ += n;
      done += n;
    }
    return done;
  }
  // Throws away what arrives until the line has been quiet a moment (at most a few seconds of
  // a line that never stops), so that one damaged burst is answered once.
  void purge(CancelTail* tail = nullptr) {
    if (tail) tail->feed(buffer_.data() + pos_, len_ - pos_);
    pos_ = len_ = 0;
    const unsigned bps = port_.bits_per_second();
    const std::int64_t quiet =
        bps > 0 ? std::clamp<std::int64_t>(40 * 10 * second / bps, 20'000, 150'000) : 100'000;
    const std::int64_t give_up = port_.now_us() + 5 * second;
    while (!port_.cancel_requested()) {
      const std::int64_t now = port_.now_us();
      if (now >= give_up) break;
      const std::size_t n =
          port_.receive(buffer_.data(), buffer_.size(), std::min(now + quiet, give_up));
      if (n == 0) break;
      if (tail) tail->feed(buffer_.data(), n);
    }
    len_ = 0;
  }
  // Forgets what has been read from the line and not yet taken.
  void drop_buffered() { pos_ = len_; }
  void send(std::uint8_t byte) { port_.send(&byte, 1); }
  void send(const std::uint8_t* data, std::size_t count) { port_.send(data, count); }
  // Eight CANs, then as many backspaces to wipe them off a screen they reach instead; what is
  // queued before them goes first unless discarded.
  void send_cancel(bool discard = true) {
    if (discard) port_.discard_output();
    std::array<std::uint8_t, 16> seq{};
    std::fill_n(seq.begin(), 8, can);
    std::fill_n(seq.begin() + 8, 8, 0x08);
    port_.send(seq.data(), seq.size());
    // Let it leave before the session ends.
    port_.wait_for_room(1, port_.now_us() + second);
  }
  // After the operator's cancel, when a line gives nothing at once any more: the next byte
  // by the deadline, looking every few milliseconds.
  int get_after_cancel(std::int64_t deadline_us) {
    if (pos_ < len_) return buffer_[pos_++];
    for (;;) {
      const std::int64_t now = port_.now_us();
      if (now >= deadline_us) return timed_out;
      const std::int64_t until = std::min(deadline_us, now + 20'000);
      len_ = port_.receive(buffer_.data(), buffer_.size(), until);
      pos_ = 0;
      if (len_ > 0) return buffer_[pos_++];
      if (port_.now_us() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // When an answer to count bytes sent now is given up on: answer_wait after they could have
  // left the line.
  std::int64_t answer_deadline(std::size_t count) {
    const std::int64_t now = port_.now_us();
    const unsigned bps = port_.bits_per_second();
    if (bps == 0) return now + answer_wait;
    const auto bytes = static_cast<std::int64_t>(port_.output_queued() + count);
    return now + bytes * 10 * second / bps + answer_wait;
  }
  // Whether the byte after a CAN, arriving within a second, is another CAN; a byte that is not
  // stays unread.
  bool second_can() {
    const int c = get(port_.now_us() + second);
    if (c == can) return true;
    if (c >= 0) --pos_;
    return false;
  }
  transfer::Port& port() { return port_; }

 private:
  transfer::Port& port_;
  std::array<std::uint8_t, 16384> buffer_{};
  std::size_t pos_ = 0, len_ = 0;
};

}  // namespace xmodem::batch
