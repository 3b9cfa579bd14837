// Viewdata mode's state, and what the rest of the program asks of it: entering the mode,
// clearing the page while it is on, restoring the text screen, and abandoning it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "viewdata/clock.h"
#include "viewdata/page.h"
#include "viewdata/page_files.h"
#include "viewdata/screen.h"

namespace core {
class Program;
}

namespace viewdata {

inline constexpr std::size_t viewdata_ring_size = 2048;

struct ViewdataState {
  bool viewdata_active = false;  // Viewdata mode is on
  bool graphics_layout = false;  // the full-screen graphics layout is on

  // Received characters waiting to be decoded; equal positions mean empty, so it holds at
  // most 2047 and takes no more while full (nothing undecoded is overwritten).
  std::array<std::uint8_t, viewdata_ring_size> ring{};
  std::size_t ring_write = 0;
  std::size_t ring_read = 0;

  // The flash timer: it runs on the idle time since the last received character; its phase
  // and state carry over from one visit to the next.
  std::int64_t last_char_us = 0;
  std::int64_t flash_looked_us = 0;  // the flash phase is counted up to here
  std::uint16_t flash_phase = 0;
  bool flash_hidden = false;
  // When the wait for an escape's code runs out.
  std::int64_t escape_deadline_us = 0;

  PageFiles files;
  ViewdataClock clock;

  std::unique_ptr<ViewdataScreen> screen;
  std::unique_ptr<PageDecoder> decoder;
};

// The terminal function command V; returns when the operator leaves with ^Q.
void enter_viewdata(core::Program& p);
// The page while Viewdata mode is on, else the screen.
void clear_viewdata_page(core::Program& p);
// Back to the text screen when the graphics layout is on (before the program ends).
void restore_text_screen(core::Program& p);
// A break or the program's end: page files closed, the text screen back, the mode off.
void abandon(core::Program& p);

}  // namespace viewdata
