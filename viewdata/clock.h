// The Viewdata time display: the time of day (actual time) or the time since the host's
// first ENQ or the operator's last ^T (online time), drawn at most once a second.
#pragma once

#include <cstdint>

namespace core {
class Program;
}

namespace viewdata {

class ViewdataScreen;

struct ViewdataClock {
  struct TimeOfDay {
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
  };
  TimeOfDay clock_start;  // the time of day at which online time is zero
  bool clock_online = false;
  // The seconds of the time of day when the display was last drawn.
  std::uint8_t last_second_shown = 0;
  bool enq_seen = false;  // an ENQ has come since the mode was entered
};

// On entry: online time counts from now, actual time is shown, no ENQ seen yet.
void start_clock(core::Program& p, ViewdataClock& clock);
// Each idle pass: the display drawn again when the seconds have changed.
void update_clock(core::Program& p, ViewdataScreen& screen, ViewdataClock& clock);
// ^E: actual and online time in turn.
void toggle_clock(core::Program& p, ViewdataScreen& screen, ViewdataClock& clock);
// ^T: online time counts from now, whichever time is shown.
void zero_online_time(core::Program& p, ViewdataScreen& screen, ViewdataClock& clock);
// A received ENQ: the first since entry starts online time at zero and shows it; later ones
// leave the clock alone.
void start_online_clock(core::Program& p, ViewdataScreen& screen, ViewdataClock& clock);
// The full-screen page was cleared, status row and all: the display drawn again at once.
void redraw_clock(core::Program& p, ViewdataScreen& screen, ViewdataClock& clock);

}  // namespace viewdata
