// Viewdata mode: entry, the main loop (keys, received characters, idle passes), the ring of
// received characters, the escape wait, the flash timer, the key table and leaving.
#include <string>

#include "core/program.h"
#include "viewdata/clock.h"
#include "viewdata/console_screen.h"
#include "viewdata/hooks.h"
#include "viewdata/page_files.h"
#include "viewdata/pc_screen.h"

namespace viewdata {

namespace {

constexpr int esc = 0x1B;
constexpr std::uint8_t vt = 0x0B;
constexpr std::uint8_t lf = 0x0A;
constexpr std::uint8_t ht = 0x09;
constexpr std::uint8_t bs = 0x08;
// The old loop counts, as real time: an idle pass was about 4 ms, 16000 polls half a second.
constexpr std::int64_t idle_pass_us = 4'000;
constexpr int flash_resumes_passes = 800;
constexpr int flash_hidden_passes = 16;
constexpr int flash_cycle_passes = 320;
constexpr std::int64_t escape_wait_us = 500'000;
constexpr std::uint32_t second_key_pause_counts = 1000;  // before the key after ESC or 0

ViewdataState& state(core::Program& p) {
  return p.viewdata;
}

// Moves what the receive ring holds into the mode's ring, as far as it has room.
void take_in(core::Program& p) {
  auto& v = state(p);
  for (;;) {
    const std::size_t next = (v.ring_write + 1) % viewdata_ring_size;
    if (next == v.ring_read) return;  // full: the rest waits in the receive ring and the system
    const int ch = p.serial.poll_char();
    if (ch == serial::no_char) return;
    v.ring[v.ring_write] = static_cast<std::uint8_t>(ch);
    v.ring_write = next;
  }
}

int next_received(core::Program& p) {
  auto& v = state(p);
  take_in(p);
  if (v.ring_read == v.ring_write) return serial::no_char;
  const int ch = v.ring[v.ring_read];
  v.ring_read = (v.ring_read + 1) % viewdata_ring_size;
  return ch;
}

// The full-screen page clears its status row with it: the time display comes back at once.
void after_page_cleared(core::Program& p) {
  auto& v = state(p);
  if (v.screen->full_screen()) redraw_clock(p, *v.screen, v.clock);
}

void decode(core::Program& p, std::uint8_t ch) {
  auto& v = state(p);
  const bool was_pending = v.decoder->escape_pending();
  if (ch != 0 || was_pending) v.last_char_us = p.plat.clock.monotonic_us();
  const PageDecoder::Event event = v.decoder->feed(ch);
  // FF, alone or after ESC, clears the page; on the full-screen layout the status row too.
  if ((ch & 0x7F) == 0x0C) after_page_cleared(p);
  if (event == PageDecoder::Event::enq) {
    p.input.release_keyboard();
    start_online_clock(p, *v.screen, v.clock);
  }
  if (v.decoder->escape_pending() && !was_pending) {
    v.escape_deadline_us = p.plat.clock.monotonic_us() + escape_wait_us;
  }
}

// The flash timer, in the old loop's idle passes of about 4 ms: flashing resumes 800 passes
// after the last received character; in each cycle of 320 passes the flashing cells are
// hidden for the first 16. Only the state at the end of the time gone by is drawn.
void flash_tick(core::Program& p) {
  auto& v = state(p);
  const std::int64_t now = p.plat.clock.monotonic_us();
  const std::int64_t resume = v.last_char_us + flash_resumes_passes * idle_pass_us;
  if (now < resume) {
    p.wake_by(resume);
    return;
  }
  if (v.flash_looked_us < resume) v.flash_looked_us = resume;
  const std::int64_t passes = (now - v.flash_looked_us) / idle_pass_us;
  v.flash_looked_us += passes * idle_pass_us;
  if (passes > 0) {
    const std::int64_t total = v.flash_phase + passes;
    const bool crossed = (v.flash_phase < flash_hidden_passes && total >= flash_hidden_passes) ||
                         total >= flash_cycle_passes;
    v.flash_phase = static_cast<std::uint16_t>(total % flash_cycle_passes);
    if (crossed) {
      v.flash_hidden = v.flash_phase < flash_hidden_passes;
      v.decoder->redraw_flashing(v.flash_hidden);
    }
  }
  const int next = v.flash_phase < flash_hidden_passes ? flash_hidden_passes : flash_cycle_passes;
  p.wake_by(v.flash_looked_us + (next - v.flash_phase) * idle_pass_us);
}

void send_key_after_escape(core::Program& p) {
  p.pause_counts(second_key_pause_counts);
  const int key = p.input.next_input_key();
  switch (key) {
    case 'A':
      p.serial.send_char(vt);
      return;
    case 'B':
      p.serial.send_char(lf);
      return;
    case 'C':
      p.serial.send_char(ht);
      return;
    case 'D':
      p.serial.send_char(bs);
      return;
    default:
      p.serial.send_char(esc);
      return;
  }
}

void send_key_after_zero(core::Program& p) {
  p.pause_counts(second_key_pause_counts);
  switch (p.input.next_input_key()) {
    case 0x48:
      p.serial.send_char(vt);
      return;
    case 0x50:
      p.serial.send_char(lf);
      return;
    case 0x4B:
      p.serial.send_char(bs);
      return;
    case 0x4D:
      p.serial.send_char(ht);
      return;
    default:
      return;
  }
}

// Acts on a key; false for ^Q.
bool act_on_key(core::Program& p, int key) {
  auto& v = state(p);
  auto& screen = *v.screen;
  auto& page = *v.decoder;
  switch (key) {
    case esc:
      send_key_after_escape(p);
      return true;
    case 0x00:
      send_key_after_zero(p);
      return true;
    case 0x05:
      toggle_clock(p, screen, v.clock);
      return true;
    case 0x14:
      zero_online_time(p, screen, v.clock);
      return true;
    case 0x02:
      if (p.serial.machine_model == 1) {
        screen.switch_layout(page);
        v.graphics_layout = screen.full_screen();
      } else {
        p.serial.send_char(0x02);
      }
      return true;
    case 0x07:
      save_page(p, page, screen, v.files);
      return true;
    case 0x06:
      close_page_files(p, screen, v.files);
      return true;
    case 0x04:
      read_next_page(p, page, screen, v.files);
      after_page_cleared(p);
      return true;
    case 0x15:
      if (v.files.read_file_open) {
        read_previous_page(p, page, screen, v.files);
        after_page_cleared(p);
      } else {
        p.serial.send_char(0x15);
      }
      return true;
    case '#':
      p.serial.send_char(0x5F);
      return true;
    case 0x17:
      print_page(p, page, screen);
      return true;
    case 0x19:
      if (screen.full_screen()) screen.next_palette();
      return true;
    case 0x1A:
      if (screen.full_screen()) screen.next_background_colour();
      return true;
    case 0x11:
      return false;
    default:
      p.serial.send_char(static_cast<std::uint8_t>(key));
      return true;
  }
}

void leave_viewdata(core::Program& p) {
  auto& v = state(p);
  if (v.screen->full_screen()) restore_text_screen(p);
  close_page_files(p, *v.screen, v.files);
  p.con.clear_screen();
  p.con.print_message("\n\rViewdata mode off\n\rReturning to terminal mode\n\r");
  v.viewdata_active = false;
  v.decoder.reset();
  v.screen.reset();
}

}  // namespace

void enter_viewdata(core::Program& p) {
  auto& v = state(p);
  v.viewdata_active = true;
  v.ring_read = v.ring_write = 0;
  start_clock(p, v.clock);
  if (p.serial.machine_model == 1) {
    v.screen = std::make_unique<PcScreen>(true);
  } else {
    v.screen = std::make_unique<ConsoleScreen>(p);
  }
  v.decoder = std::make_unique<PageDecoder>(*v.screen);
  v.screen->prepare_screen();
  v.graphics_layout = v.screen->full_screen();
  clear_viewdata_page(p);
  v.last_char_us = p.plat.clock.monotonic_us();
  for (;;) {
    const int key = p.input.next_input_key();
    if (key != platform::no_key) {
      if (!act_on_key(p, key)) break;
      continue;
    }
    const int ch = next_received(p);
    if (ch != serial::no_char) {
      decode(p, static_cast<std::uint8_t>(ch));
      continue;
    }
    if (v.decoder->escape_pending()) {
      if (p.plat.clock.monotonic_us() >= v.escape_deadline_us) {
        v.decoder->drop_escape();
      } else {
        p.wake_by(v.escape_deadline_us);
      }
    }
    v.screen->update_cursor(*v.decoder);
    flash_tick(p);
    update_clock(p, *v.screen, v.clock);
    p.wake_by(p.plat.clock.next_second_us());  // the time display changes each second
    p.idle();
  }
  leave_viewdata(p);
}

void clear_viewdata_page(core::Program& p) {
  auto& v = state(p);
  if (!v.viewdata_active || !v.decoder) {
    p.con.clear_screen();
    return;
  }
  v.decoder->clear_page();
  after_page_cleared(p);
}

void restore_text_screen(core::Program& p) {
  auto& v = state(p);
  if (v.screen) v.screen->restore_text_screen();
  v.graphics_layout = false;
}

void abandon(core::Program& p) {
  auto& v = state(p);
  if (!v.viewdata_active) return;
  if (v.graphics_layout) restore_text_screen(p);
  abandon_page_files(p, v.files);
  v.viewdata_active = false;
  v.decoder.reset();
  v.screen.reset();
}

}  // namespace viewdata
