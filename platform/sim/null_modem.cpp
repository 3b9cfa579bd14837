// In-memory null modem.
#include "platform/sim/null_modem.h"

namespace platform::sim {

// Each deque is one end's outgoing_ and the other's incoming_, so a byte pushed by one is at once
// readable by the other.
NullModem::NullModem() {
  a_.incoming_ = &b_to_a_;
  a_.outgoing_ = &a_to_b_;
  a_.other_ = &b_;
  b_.incoming_ = &a_to_b_;
  b_.outgoing_ = &b_to_a_;
  b_.other_ = &a_;
}

void SimLine::write(const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t byte = data[i];
    std::size_t index = sent.size();
    sent.push_back(static_cast<char>(byte));
    if (fault) fault(byte, index);
    // A dropped byte stays in sent and keeps its index, but never counts in taken_.
    if (drop && drop(index)) continue;
    queue_.push_back(byte);
  }
  move_out();
}

void SimLine::move_out() {
  // The limit is on unread bytes, so queue_ empties in order only as the peer reads.
  while (!queue_.empty() && outgoing_->size() < capacity) {
    outgoing_->push_back(queue_.front());
    queue_.pop_front();
    ++taken_;
  }
}

std::size_t SimLine::read(std::uint8_t* buffer, std::size_t max) {
  other_->move_out();
  std::size_t n = 0;
  while (n < max && !incoming_->empty()) {
    buffer[n++] = incoming_->front();
    incoming_->pop_front();
    // Refilling after each byte lets one read pass the capacity: with 2 allowed and 5 written, max
    // 5 returns all 5.
    other_->move_out();
  }
  return n;
}

std::string SimLine::receive_all() {
  std::string s;
  other_->move_out();
  while (!incoming_->empty()) {
    s.append(incoming_->begin(), incoming_->end());
    incoming_->clear();
    other_->move_out();
  }
  return s;
}

}  // namespace platform::sim
