// An in-memory null modem: two line ends, each one's output the other's input. A test may
// hold one end itself and act as a scripted peer, and may bound what one end's output may
// hold unread, so that a peer that stops reading leaves that end's output queued.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line.h"

namespace platform::sim {

class SimLine : public SerialLine {
 public:
  void configure(const LineSettings& settings) override { configurations.push_back(settings); }
  bool split_speed_supported() override { return splits; }
  void set_dtr(bool on) override {
    dtr = on;
    dtr_changes.push_back(on);
  }
  void write(const std::uint8_t* data, std::size_t count) override;
  void flush() override {}
  void drain() override { drains.push_back(sent.size()); }
  std::size_t output_queued() override { return queue_.size(); }
  std::uint64_t output_taken() override { return taken_; }
  bool output_in_flight() override { return !queue_.empty(); }
  void discard_output() override { queue_.clear(); }
  void discard_input() override { incoming_->clear(); }
  std::size_t read(std::uint8_t* buffer, std::size_t max) override;
  bool data_ready() override { return !incoming_->empty(); }
  std::string take_event() override { return {}; }
  std::string description() override { return {}; }

  // For a test acting as the peer on this end.
  void send(std::string_view bytes) {
    write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  // Reads everything the other end has sent, as a reader that keeps reading would: what
  // waited in the other end's queue follows.
  std::string receive_all();
  std::size_t pending() const { return incoming_->size(); }

  // Called for every byte this end writes, with its index in sent, before the other end gets
  // it: a test may change the byte (a line fault) or act at that moment.
  std::function<void(std::uint8_t& byte, std::size_t index)> fault;
  // Called for every byte this end writes, with its index in sent: true loses it on the way.
  std::function<bool(std::size_t index)> drop;

  std::string sent;  // every byte this end wrote (as written, before any fault)
  std::vector<LineSettings> configurations;
  std::vector<bool> dtr_changes;
  std::vector<std::size_t> drains;  // sent.size() at each drain
  bool dtr = false;
  bool splits = true;
  // How many bytes of this end's output the other end holds unread; past it, what this end
  // writes waits in its own queue until the other end reads (as a system's buffer fills
  // when its reader stops). Unbounded unless a test sets it.
  std::size_t capacity = SIZE_MAX;

 private:
  friend class NullModem;
  // Moves queued output to the other end while it has room.
  void move_out();
  std::deque<std::uint8_t>* incoming_ = nullptr;
  std::deque<std::uint8_t>* outgoing_ = nullptr;
  SimLine* other_ = nullptr;
  std::deque<std::uint8_t> queue_;
  std::uint64_t taken_ = 0;
};

class NullModem {
 public:
  NullModem();
  NullModem(const NullModem&) = delete;
  NullModem& operator=(const NullModem&) = delete;
  SimLine& a() { return a_; }
  SimLine& b() { return b_; }

 private:
  std::deque<std::uint8_t> a_to_b_;
  std::deque<std::uint8_t> b_to_a_;
  SimLine a_;
  SimLine b_;
};

}  // namespace platform::sim
