// Time: the local time of day and date, and a monotonic clock for waits.
#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
  int year = 1980;  // full year
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime local_time() = 0;
  // Microseconds on a clock that never goes back.
  virtual std::int64_t monotonic_us() = 0;
  // The monotonic time at which the second of local_time() next changes, so that waits on
  // the time of day can sleep until then instead of polling.
  virtual std::int64_t next_second_us();
};

}  // namespace platform
