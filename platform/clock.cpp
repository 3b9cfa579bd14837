// Default for the second boundary: the real-time clock's fraction of a second.
#include "platform/clock.h"

#include <time.h>

namespace platform {

std::int64_t Clock::next_second_us() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return monotonic_us() + (1'000'000'000 - now.tv_nsec + 999) / 1000;
}

}  // namespace platform
