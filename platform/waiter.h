// The idle wait: how a polling loop that found nothing gives the machine back.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::int64_t wait_forever = -1;

// The earlier of two deadlines, either of which may be wait_forever.
inline constexpr std::int64_t earlier_deadline(std::int64_t a, std::int64_t b) {
  if (a == wait_forever) return b;
  if (b == wait_forever) return a;
  return a < b ? a : b;
}

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Waits until a key or a line byte is ready, a break or end is requested, or the monotonic
  // clock reaches deadline_us (wait_forever: no deadline). Returns at once when something is
  // ready already.
  virtual void wait_for_input(std::int64_t deadline_us) = 0;
  // The same for a loop that reads keys only: line data does not end the wait (it would
  // come back at once, again and again, while nobody reads the line).
  virtual void wait_for_keys(std::int64_t deadline_us) = 0;
  // For a loop that waits on the line alone: a break or end request, line data (with
  // line_too) or the deadline end the wait; keys typed meanwhile are kept for later and do not
  // end it (nobody reads them until it is over).
  virtual void wait_for_requests(std::int64_t deadline_us, bool line_too) = 0;
  // A pause that input does not end (the old busy-wait counts).
  virtual void sleep_until(std::int64_t deadline_us) = 0;
};

}  // namespace platform
