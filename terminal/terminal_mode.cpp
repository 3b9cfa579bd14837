// The terminal loop: keys to the host, the host's characters to the screen, the printer and
// the download file, and the XON/XOFF pacing that lets the receive ring, the printer and the
// disk keep up.
#include <string>

#include "core/program.h"
#include "link/link.h"
#include "platform/key_decoder.h"
#include "terminal/host_charset.h"
#include "terminal/terminal.h"
#include "transfer/commands.h"

namespace terminal {

namespace {

constexpr int ctrl_v = 0x16;
constexpr int enq = 0x05;
constexpr int form_feed = 0x0C;
constexpr std::uint8_t ctrl_z = 0x1A;
// The old keyboards' codes of F1 and HELP, as a command text types them.
constexpr int old_f1 = 0xF1;
constexpr int old_help = 0xB1;
constexpr std::uint16_t xoff_every = 1024;
// last_shown_us of a character shown since the clock was last read for one.
constexpr std::int64_t shown_unread = -1;

constexpr const char* write_error_message =
    "\n\rWrite error on the destination drive: download closed.\n\r";

bool pacing(core::Program& p) {
  return !p.options.no_pacing;
}

// Disk writes are paced at the fixed speeds (a speed given at start-up is one); at the split
// speeds only on model 2.
bool paces_disk_writes(core::Program& p) {
  const bool fixed = p.settings.record.baud_index < 6 || p.serial.speed_option_bps != 0;
  return pacing(p) && (fixed || p.serial.machine_model == 2);
}

bool dropped(int ch) {
  return ch == 0x00 || ch == 0x7F || ch == serial::xon || ch == serial::xoff || ch == ctrl_z;
}

bool starts_function_command(int key, bool from_text) {
  if (key == ctrl_v || key == platform::raw_function_key) return true;
  return from_text && (key == old_f1 || key == old_help);
}

void keys_for_the_host(core::Program& p, bool on) {
  p.plat.console.set_raw_keys(on);
}

void show_entry(core::Program& p) {
  auto& t = p.terminal;
  t.printer_echo = false;
  t.printer_fill = 0;
  t.printer_line = TerminalState::blank_printer_line();
  p.con.clear_screen();
  t.zmodem_start.reset();
  t.terminal_mode_active = true;
  p.plat.console.set_ctrl_c_breaks(false);  // Ctrl-C is the host's key here
  if (!p.input.command_file_active) {
    show_help_screen(p);
    p.con.print_message(t.local_echo ? "\nLocal echo is ON\n\r" : "\nLocal echo is OFF\n\r");
  }
  p.con.new_line();
}

// Closes the download file with what it holds; false when the last write or the close
// failed (the file then keeps what reached the disk).
bool finish_download_file(core::Program& p, bool write_buffer) {
  auto& t = p.terminal;
  auto& drives = p.plat.drives;
  t.download_open = false;
  bool ok = true;
  if (write_buffer) {
    ok = drives.write_record(t.download_file, t.download_record, t.download_buffer.data());
    // The record's tail beyond the count holds stale bytes: the length cuts them off.
    if (ok) t.download_file.size = t.download_count;
  }
  const bool closed = drives.close(t.download_file);
  drives.flush_all();
  return ok && closed;
}

void download_failed(core::Program& p) {
  finish_download_file(p, false);
  p.con.print_message(write_error_message);
}

[[noreturn]] void abort_download(core::Program& p) {
  p.serial.send_char('A');
  p.con.print_message("\n\r\x07^Z Aborted.");
  finish_download_file(p, false);
  p.terminal.terminal_mode_active = false;
  p.input.report_failure();
  p.enter_command_mode();
}

// Before each record write the keyboard is looked at: ^Z abandons the download; any other
// key stops a running command text and waits for the loop, which sends it.
void check_keyboard_before_write(core::Program& p) {
  const int key = p.con.poll_keyboard();
  if (key == platform::no_key) return;
  p.input.interrupt();
  if (key == ctrl_z) abort_download(p);
  p.terminal.held_key = key;
}

void store_download_char(core::Program& p, std::uint8_t ch) {
  auto& t = p.terminal;
  ++t.download_count;
  t.download_buffer[t.download_fill++] = ch;
  if (t.download_fill < download_record_size) return;
  if (paces_disk_writes(p)) p.serial.send_at_once(serial::xoff);
  check_keyboard_before_write(p);
  if (p.plat.drives.write_record(t.download_file, t.download_record, t.download_buffer.data())) {
    ++t.download_record;
  } else {
    download_failed(p);
  }
  t.download_fill = 0;
  t.download_xon_pending = true;
}

void count_received(core::Program& p) {
  if (!pacing(p)) return;
  auto& t = p.terminal;
  if (++t.received_since_xoff < xoff_every) return;
  p.serial.pause_sender();
  t.received_since_xoff = 0;
}

// The host's bytes as the ZMODEM detector sees them: a sender's start begins a receive at once,
// a receiver's asks for the files to send. True when a transfer ran. Not while the capture is
// open: its bytes are the capture's, as a transfer's would not be.
bool zmodem_started(core::Program& p, std::uint8_t ch) {
  auto& t = p.terminal;
  if (!p.options.auto_zmodem || t.download_open) return false;
  const auto seen = t.zmodem_start.feed(ch);
  if (seen == zmodem::AutoStart::Seen::nothing) return false;
  t.zmodem_start.reset();
  keys_for_the_host(p, false);
  if (eight_bit_framing(p, "ZMODEM")) {
    if (seen == zmodem::AutoStart::Seen::sender) {
      transfer::peer_sends(p);
    } else {
      transfer::peer_receives(p);
    }
  }
  keys_for_the_host(p, true);
  t.zmodem_start.reset();
  return true;
}

// The line step: characters that are not shown are taken in a tight loop; one shown
// character ends it. False when the ring was empty from the start (an ENQ taken may have
// given the text its turn again: the loop looks once more before it idles).
bool take_line_char(core::Program& p) {
  auto& t = p.terminal;
  for (bool took = false;; took = true) {
    int ch = p.serial.poll_char();
    if (ch == serial::no_char) {
      p.serial.pay_owed_xon();
      return took;
    }
    count_received(p);
    if (zmodem_started(p, static_cast<std::uint8_t>(ch))) return true;
    if (dropped(ch)) continue;
    if (ch == form_feed) {
      p.con.clear_screen();
      continue;
    }
    t.last_shown_us = shown_unread;
    if (p.settings.record.data_bits == 7) ch &= 0x7F;
    if (ch == enq) {
      p.input.release_keyboard();
      continue;
    }
    const auto c = static_cast<std::uint8_t>(ch);
    show_host_char(p, c);
    if (t.printer_echo) {
      t.printer_line[t.printer_fill++] = c;
      if (t.printer_fill == printer_line_size) flush_printer_line(p);
    }
    if (t.download_open) store_download_char(p, c);
    return true;
  }
}

void send_download_xon(core::Program& p) {
  auto& t = p.terminal;
  if (!t.download_xon_pending) return;
  // Called once the line has nothing more: the last character was shown a moment ago.
  if (t.last_shown_us == shown_unread) t.last_shown_us = p.plat.clock.monotonic_us();
  const std::int64_t due = t.last_shown_us + download_xon_quiet_us;
  if (p.plat.clock.monotonic_us() < due) {
    p.wake_by(due);
    return;
  }
  if (paces_disk_writes(p)) p.serial.send_at_once(serial::xon);
  t.download_xon_pending = false;
}

// The key is shown; y or n in either case answers, any other key rings and is backed over.
bool answer_overwrite(core::Program& p) {
  for (;;) {
    const int key = p.con.wait_key();
    if (key == platform::no_key) {
      p.con.show_no_keyboard("n");
      return false;
    }
    p.con.put_char(static_cast<std::uint8_t>(key));
    if (key == 'y' || key == 'Y') return true;
    if (key == 'n' || key == 'N') return false;
    p.con.ring_bell();
    p.con.put_char(0x08);
  }
}

void echo_key(core::Program& p, int key) {
  const auto c = static_cast<std::uint8_t>(key);
  p.plat.console.write_raw(std::string_view(reinterpret_cast<const char*>(&c), 1));
  if (key == '\r') p.plat.console.write_raw("\n");
}

void run_loop(core::Program& p) {
  auto& t = p.terminal;
  keys_for_the_host(p, true);
  for (;;) {
    bool busy = false;
    int key = t.held_key;
    bool from_text = false;
    if (key != platform::no_key) {
      t.held_key = platform::no_key;
    } else {
      key = p.input.next_input_key();
      from_text = p.input.typed_by_text();
    }
    if (key != platform::no_key) {
      busy = true;
      if (starts_function_command(key, from_text)) {
        keys_for_the_host(p, false);
        function_command(p);
        keys_for_the_host(p, true);
      } else {
        if (t.local_echo) echo_key(p, key);
        p.serial.send_char(static_cast<std::uint8_t>(key));
        if (from_text) {
          // A text types without pause; an XON owed meanwhile still goes once the host
          // has nothing more waiting.
          p.serial.pay_owed_xon();
          send_download_xon(p);
          continue;
        }
      }
    }
    // The download's XON waits for a quiet line, so it is looked at only when the line had
    // nothing: a pass that shows a character costs no look at the clock.
    if (take_line_char(p)) {
      busy = true;
    } else {
      send_download_xon(p);
    }
    if (!busy) p.idle();
  }
}

}  // namespace

void show_host_char(core::Program& p, std::uint8_t ch) {
  p.plat.console.write_raw(host_char_bytes(p.options.host_charset, ch));
}

void start_again(core::Program& p) {
  show_entry(p);
}

void terminal_mode(core::Program& p) {
  show_entry(p);
  for (;;) {
    try {
      run_loop(p);
    } catch (const core::BackToTerminal&) {
      // A time-out inside a function command: the loop goes on.
    }
  }
}

void flush_printer_line(core::Program& p) {
  auto& t = p.terminal;
  if (pacing(p)) p.serial.pause_sender();
  for (auto& cell : t.printer_line) {
    p.plat.printer.print_char(cell);
    cell = ' ';
  }
  p.plat.printer.flush();
  t.printer_fill = 0;
}

void print_held_printer_line(core::Program& p) {
  auto& t = p.terminal;
  if (t.printer_fill == 0) return;
  for (std::size_t i = 0; i < t.printer_fill; ++i) {
    p.plat.printer.print_char(t.printer_line[i]);
    t.printer_line[i] = ' ';
  }
  p.plat.printer.flush();
  t.printer_fill = 0;
}

void open_download(core::Program& p) {
  auto& t = p.terminal;
  for (;;) {
    p.con.print_message("Download filename? (or RET): ");
    t.download_count = 0;
    t.download_open = false;
    core::LineInput in;
    in.capacity = 16;
    p.con.read_line(in);
    if (in.count == 0) {
      p.con.print_message("\nNo download file opened.\n\r");
      return;
    }
    platform::FcbName name;
    if (p.plat.drives.parse_file_name(std::string_view(in.text, in.count), name) !=
        platform::parse_plain) {
      p.con.ring_bell();
      p.con.new_line();
      continue;
    }
    bool overwrite = false;
    link_protocol::Destination made;
    for (;;) {
      made = link_protocol::create_file(
          p, name, overwrite, static_cast<std::uint16_t>(download_record_size), t.download_file);
      if (made != link_protocol::Destination::exists || overwrite) break;
      p.con.new_line();
      p.con.print_message("    ... File exists at local end, overwrite? (y/n)  ");
      if (!answer_overwrite(p)) break;
      overwrite = true;
    }
    if (made == link_protocol::Destination::invalid) {
      // Not silent: a name that cannot be created (no permission, a full directory) would
      // otherwise just bring the prompt back.
      p.con.print_message("\x07\n\rThe file could not be created.");
      p.con.new_line();
      continue;
    }
    if (made != link_protocol::Destination::created) {
      p.con.new_line();
      continue;
    }
    t.download_name = name;
    t.download_fill = 0;
    t.download_record = 0;
    t.download_open = true;
    p.con.new_line();
    return;
  }
}

void close_download(core::Program& p) {
  auto& t = p.terminal;
  t.download_buffer[t.download_fill] = ctrl_z;
  ++t.download_count;
  if (!finish_download_file(p, true)) p.con.print_message(write_error_message);
}

void leave_terminal_mode(core::Program& p) {
  auto& t = p.terminal;
  if (t.printer_echo) flush_printer_line(p);
  p.con.clear_screen();
  p.con.print_message("Returning to command mode.\n\r");
  if (t.download_open) close_download(p);
  abandon(p);
  p.enter_command_mode();
}

void abandon(core::Program& p) {
  auto& t = p.terminal;
  // Whatever way terminal mode is left, what the host sent for the printer is printed.
  print_held_printer_line(p);
  if (t.download_open) {
    // What arrived is kept: the buffer's part record is written, without the closing ^Z.
    if (t.download_fill == 0) {
      finish_download_file(p, false);
    } else {
      finish_download_file(p, true);
    }
  }
  if (t.upload_open) {
    t.upload_open = false;
    p.plat.drives.close(t.upload_file);
  }
  t.held_key = platform::no_key;
  t.terminal_mode_active = false;
  keys_for_the_host(p, false);
  p.plat.console.set_ctrl_c_breaks(true);
}

}  // namespace terminal
