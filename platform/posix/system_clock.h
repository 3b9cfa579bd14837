// The machine's own clocks.
#pragma once

#include "platform/clock.h"

namespace platform::posix {

class SystemClock : public Clock {
 public:
  LocalTime local_time() override;
  std::int64_t monotonic_us() override;
};

}  // namespace platform::posix
