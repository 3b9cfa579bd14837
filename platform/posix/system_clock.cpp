// The machine's clocks: local time of day from the C library, waits on CLOCK_MONOTONIC.
#include "platform/posix/system_clock.h"

#include <time.h>

namespace platform::posix {

LocalTime SystemClock::local_time() {
  const time_t now = time(nullptr);
  tm parts{};
  LocalTime result;
  if (localtime_r(&now, &parts) == nullptr) return result;
  result.year = parts.tm_year + 1900;
  result.month = parts.tm_mon + 1;
  result.day = parts.tm_mday;
  result.hour = parts.tm_hour;
  result.minute = parts.tm_min;
  result.second = parts.tm_sec;
  return result;
}

std::int64_t SystemClock::monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

}  // namespace platform::posix
