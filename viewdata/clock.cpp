// The Viewdata time display: actual or online time, its label, its place on either layout.
#include "viewdata/clock.h"

#include <string>

#include "core/program.h"
#include "viewdata/screen.h"

namespace viewdata {

namespace {

constexpr int seconds_per_day = 24 * 60 * 60;
// No time of day has these seconds: the next update draws whatever the time.
constexpr std::uint8_t never_shown = 0xFF;

ViewdataClock::TimeOfDay time_of_day(core::Program& p) {
  const platform::LocalTime now = p.plat.clock.local_time();
  return {static_cast<std::uint8_t>(now.hour), static_cast<std::uint8_t>(now.minute),
          static_cast<std::uint8_t>(now.second)};
}

int seconds_of(const ViewdataClock::TimeOfDay& t) {
  return (t.hours * 60 + t.minutes) * 60 + t.seconds;
}

// Expects 0 to 86399, which update_clock ensures with its modulo; 3725 gives 01:02:05.
std::string hh_mm_ss(int seconds) {
  return core::format_two_digits(static_cast<std::uint8_t>(seconds / 3600)) + ":" +
         core::format_two_digits(static_cast<std::uint8_t>(seconds / 60 % 60)) + ":" +
         core::format_two_digits(static_cast<std::uint8_t>(seconds % 60));
}

}  // namespace

void start_clock(core::Program& p, ViewdataClock& clock) {
  clock.clock_start = time_of_day(p);
  clock.clock_online = false;
  clock.enq_seen = false;
  // Makes the first update_clock draw, since its early return compares against this value.
  clock.last_second_shown = never_shown;
}

void update_clock(core::Program& p, ViewdataScreen& screen, ViewdataClock& clock) {
  const ViewdataClock::TimeOfDay now = time_of_day(p);
  // Online time is a whole number of seconds from its start, so it changes exactly when these
  // seconds do, and one test serves both displays.
  if (now.seconds == clock.last_second_shown) return;
  clock.last_second_shown = now.seconds;
  int shown = seconds_of(now) % seconds_per_day;
  if (clock.clock_online) {
    // Adding a day before the modulo keeps the difference from going negative past midnight: start
    // 23:59:50 (86390) and now 00:00:10 (10) give 20, shown as 00:00:20. Online time therefore
    // wraps to zero after 24 hours.
    shown = (shown - seconds_of(clock.clock_start) % seconds_per_day + seconds_per_day) %
            seconds_per_day;
  }
  const bool full = screen.full_screen();
  screen.place_cursor(full ? 25 : 24, full ? 32 : 43);
  p.con.write(hh_mm_ss(shown));
  // Full screen puts the label before the time on row 25; the split layout puts it on the row
  // above. Both labels are 12 characters long, so either fully overwrites the other.
  screen.place_cursor(full ? 25 : 23, full ? 19 : 43);
  p.con.write(clock.clock_online ? "ONLINE TIME:" : "ACTUAL TIME:");
}

void toggle_clock(core::Program& p, ViewdataScreen& screen, ViewdataClock& clock) {
  clock.clock_online = !clock.clock_online;
  update_clock(p, screen, clock);
}

void zero_online_time(core::Program& p, ViewdataScreen& screen, ViewdataClock& clock) {
  // The mode and enq_seen stay as they are, so a first ENQ after this still restarts the count.
  clock.clock_start = time_of_day(p);
  update_clock(p, screen, clock);
}

void start_online_clock(core::Program& p, ViewdataScreen& screen, ViewdataClock& clock) {
  if (clock.enq_seen) return;
  clock.clock_start = time_of_day(p);
  clock.clock_online = true;
  update_clock(p, screen, clock);
  clock.enq_seen = true;
}

void redraw_clock(core::Program& p, ViewdataScreen& screen, ViewdataClock& clock) {
  clock.last_second_shown = never_shown;
  update_clock(p, screen, clock);
}

}  // namespace viewdata
