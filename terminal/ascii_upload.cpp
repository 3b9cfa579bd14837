// ASCII upload: a text file sent down the line as if typed, paused by the host's XOFF,
// optionally without line feeds and waiting for the host's echo of each character.
#include <string>

#include "core/program.h"
#include "terminal/terminal.h"

namespace terminal {

namespace {

constexpr int ctrl_e = 0x05;
constexpr int ctrl_f = 0x06;
constexpr std::uint8_t ctrl_z = 0x1A;
constexpr std::uint8_t line_feed = 0x0A;
constexpr std::size_t progress_backspaces = 35;
constexpr std::size_t blank_columns = 36;
// What the line has not taken yet may hold this much before the upload waits for it, so
// that an XOFF from the host stops the text soon after it is sent.
constexpr std::size_t output_allowance = 256;
constexpr std::int64_t output_look_us = 5'000;

// A y/n question: the key is shown; true for y, false for n, and no_key asks again.
int yes_no_key(core::Program& p) {
  const int key = p.con.wait_key();
  if (key == platform::no_key) {
    p.con.show_no_keyboard("n");
    return 'n';
  }
  p.con.put_char(static_cast<std::uint8_t>(key));
  if (key == 'y' || key == 'Y') return 'y';
  if (key == 'n' || key == 'N') return 'n';
  return platform::no_key;
}

bool ask(core::Program& p, const char* question, bool new_line_after) {
  for (;;) {
    p.con.new_line();
    p.con.print_message(question);
    const int answer = yes_no_key(p);
    if (new_line_after) p.con.new_line();
    if (answer != platform::no_key) return answer == 'y';
  }
}

bool progress_shown(const TerminalState& t) {
  return !t.upload_echo && !t.wait_for_echo;
}

void show_progress(core::Program& p) {
  if (!progress_shown(p.terminal)) return;
  p.con.write(std::string(progress_backspaces, '\x08') +
              core::format_decimal(p.terminal.upload_remaining) + " bytes still to upload ... ");
}

void refill(core::Program& p) {
  auto& t = p.terminal;
  show_progress(p);
  // A short last record comes with zero bytes after its end; the count stops before them.
  p.plat.drives.read_record(t.upload_file, t.upload_record++, t.upload_buffer.data());
  t.upload_position = 0;
}

// Sends the next character; false once the upload is complete.
bool send_next(core::Program& p) {
  auto& t = p.terminal;
  const std::uint8_t c = t.upload_buffer[t.upload_position];
  bool complete = false;
  if (!(c == line_feed && t.suppress_line_feeds)) {
    p.serial.send_char(p.settings.record.data_bits == 7 ? c & 0x7F : c);
    complete = c == ctrl_z;
  }
  if (t.upload_echo) show_host_char(p, c);
  if (--t.upload_remaining == 0) complete = true;
  if (complete) return false;
  if (++t.upload_position == upload_record_size) refill(p);
  return true;
}

void toggle_echo(core::Program& p) {
  auto& t = p.terminal;
  t.upload_echo = !t.upload_echo;
  p.con.clear_screen();
  if (t.upload_echo) {
    p.con.print_message("\nLocal echo is ON\n\r");
    p.con.new_line();
  } else {
    p.con.print_message("\nLocal echo is OFF\n\r");
    p.con.new_line();
    p.con.write(std::string(blank_columns, ' '));
  }
}

void close_upload(core::Program& p) {
  auto& t = p.terminal;
  t.upload_open = false;
  p.plat.drives.close(t.upload_file);
  p.con.new_line();
  p.con.new_line();
}

// Sends the file; false when ^F abandoned it.
bool transfer(core::Program& p) {
  auto& t = p.terminal;
  refill(p);
  if (!send_next(p)) return true;
  for (;;) {
    bool busy = false;
    const int key = p.con.poll_keyboard();
    if (key == ctrl_e) toggle_echo(p);
    if (key == ctrl_f) {
      p.con.new_line();
      p.con.print_message("Upload aborted.");
      return false;
    }
    if (key != platform::no_key) busy = true;
    const int ch = p.serial.poll_char();
    if (ch != serial::no_char) {
      busy = true;
      if (t.wait_for_echo) show_host_char(p, static_cast<std::uint8_t>(ch));
      t.upload_paused = ch == serial::xoff;
    }
    const bool may_send = !t.upload_paused && !(t.wait_for_echo && ch == serial::no_char);
    if (may_send && p.plat.line.output_queued() > output_allowance) {
      // The line is behind: give it time rather than queue the whole file.
      p.wake_by(p.plat.clock.monotonic_us() + output_look_us);
      p.idle();
      continue;
    }
    if (may_send) {
      if (!send_next(p)) return true;
      continue;
    }
    if (!busy) p.idle();
  }
}

}  // namespace

void ascii_upload(core::Program& p) {
  auto& t = p.terminal;
  auto& drives = p.plat.drives;
  platform::FcbName name;
  for (;;) {
    p.con.print_message("Use ^F to abort upload if necessary.\n\r");
    p.con.print_message("Use ^E to toggle local echo of ASCII files.\n\n\r");
    p.con.print_message("Filename to UPLOAD? (or RET): ");
    core::LineInput in;
    in.capacity = 15;
    p.con.read_line(in);
    if (in.count == 0) {
      p.con.print_message("\nNo upload file opened.\n\r");
      return;
    }
    const std::uint8_t status = drives.parse_file_name(std::string_view(in.text, in.count), name);
    if (status == platform::parse_invalid_drive) continue;
    if (status == platform::parse_wildcards) {
      p.con.new_line();
      p.con.print_message("\x07\n\rWild cards are not permitted on uploads!\n\r");
      p.con.new_line();
      continue;
    }
    t.upload_file = platform::DosFile{};
    t.upload_file.record_size = static_cast<std::uint16_t>(upload_record_size);
    if (!drives.open(name, t.upload_file)) {
      p.con.print_message(core::file_not_found_message);
      continue;
    }
    t.upload_open = true;
    break;
  }
  t.suppress_line_feeds = ask(p, "Suppress line feeds ? (y/n)  \x08", false);
  t.wait_for_echo = ask(p, "Wait for remote echo ? (y/n)  \x08", true);
  p.con.new_line();
  p.con.print_message("Now UPLOADING ... ");
  p.con.new_line();
  p.con.write(platform::spaced_name(name.name));
  t.upload_paused = false;
  t.upload_remaining = t.upload_file.size;
  t.upload_record = 0;
  if (!t.wait_for_echo) {
    p.con.write(core::format_decimal(t.upload_remaining) + " (total bytes)  " +
                std::string(blank_columns, ' '));
  }
  // An empty file has nothing to send (not even a stale byte of the buffer).
  const bool completed = t.upload_remaining == 0 || transfer(p);
  if (completed) {
    show_progress(p);
    p.con.print_message("\n\rUpload completed.\n\r");
  }
  close_upload(p);
}

}  // namespace terminal
