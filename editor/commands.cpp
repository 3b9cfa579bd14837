// The editor's commands of whole texts: a text file read (^R, and at entry) and written (^W)
// through 128-byte records, the text transmitted down the line with XON/XOFF (^T) or printed
// (^P).
#include <string>

#include "core/program.h"
#include "editor/editor.h"
#include "editor/screen.h"

namespace editor {

namespace {

constexpr int escape = 0x1B;
constexpr std::uint8_t carriage_return = 0x0D;
constexpr std::uint8_t line_feed = 0x0A;
// What the line has not taken may hold this much before the walk waits for it, so that an
// XOFF stops the text soon after it is sent.
constexpr std::size_t output_allowance = 256;
constexpr std::int64_t output_look_us = 5'000;

// A file name typed on row 24 after the prompt; empty for RET or ESC, and when no key can
// come any more.
std::string read_file_name(core::Program& p, const char* prompt) {
  auto& in = state(p).file_name_line;
  in.capacity = name_capacity;
  std::fill(std::begin(in.text), std::end(in.text), ' ');
  p.con.write(prompt);
  if (!p.input.command_file_active && p.plat.console.input_ended()) return {};
  p.con.read_line(in);
  return std::string(in.text, in.count);
}

// Asks until a name is typed that parses without wildcards on a drive that exists; false for
// an empty answer (row 24 is then wiped and the window shown from the top).
bool ask_file_name(core::Program& p, const char* prompt, bool wipe_first, platform::FcbName& name,
                   std::string& typed) {
  for (;;) {
    if (wipe_first) {
      wipe_prompt_row(p);
    } else {
      p.con.move_cursor(prompt_row, 1);
    }
    typed = read_file_name(p, prompt);
    if (typed.empty()) {
      wipe_prompt_row(p);
      go_home(p);
      redraw_window(p);
      return false;
    }
    if (p.plat.drives.parse_file_name(typed, name) == platform::parse_plain) return true;
    p.con.ring_bell();
  }
}

void finish_command(core::Program& p) {
  go_home(p);
  redraw_window(p);
}

void load(core::Program& p, const platform::FcbName& name) {
  auto& e = state(p);
  auto& drives = p.plat.drives;
  platform::DosFile file;
  if (!drives.open(name, file)) {
    wipe_prompt_row(p);
    p.con.write("File not found ");
    finish_command(p);
    return;
  }
  e.text.erase_all();
  TextReader reader(e.text);
  std::uint32_t left = file.size;
  for (std::uint32_t record = 0; left > 0; ++record) {
    const auto got = drives.read_record(file, record, e.record_buffer.data());
    if (got == platform::RecordResult::end_of_file || got == platform::RecordResult::failed) break;
    const std::uint32_t count = left < record_size ? left : static_cast<std::uint32_t>(record_size);
    left -= count;
    bool more = true;
    for (std::uint32_t i = 0; i < count && more; ++i) more = reader.feed(e.record_buffer[i]);
    if (!more) break;
  }
  drives.close(file);
  wipe_prompt_row(p);
  // Lines that could not be kept as they were are said, so that a later ^W does not cut the
  // file unknowingly.
  const std::string notice = read_notice(reader.report());
  if (!notice.empty()) p.con.write(notice);
  finish_command(p);
}

// The overwrite question: true for y, false for n (or when no key can come).
bool overwrite_confirmed(core::Program& p) {
  for (;;) {
    wipe_prompt_row(p);
    p.con.write(" ... File exists, overwrite? (y/n)  \x08");
    const int key = p.con.wait_key();
    if (key == 'y' || key == 'Y') return true;
    if (key == 'n' || key == 'N' || key == platform::no_key) {
      wipe_prompt_row(p);
      return false;
    }
  }
}

bool file_exists(core::Program& p, const platform::FcbName& name) {
  platform::DosFile file;
  if (!p.plat.drives.open(name, file)) return false;
  p.plat.drives.close(file);
  return true;
}

// The text in whole records, the last one filled with ^Z after the text's own; false when
// the file could not be created or a write or the close failed.
bool save(core::Program& p, const platform::FcbName& name) {
  auto& e = state(p);
  auto& drives = p.plat.drives;
  const std::string bytes = encode_text(e.text);
  platform::DosFile file;
  if (!drives.create(name, file)) return false;
  bool ok = true;
  e.editor_record_number = 0;
  for (std::size_t at = 0; at < bytes.size() && ok; at += record_size) {
    e.record_buffer.fill(ctrl_z);
    bytes.copy(reinterpret_cast<char*>(e.record_buffer.data()), record_size, at);
    ok = drives.write_record(file, e.editor_record_number++, e.record_buffer.data());
  }
  const bool closed = drives.close(file);
  drives.flush_all();
  return ok && closed;
}

void emit_char(core::Program& p, std::uint8_t ch) {
  if (state(p).print_mode) {
    p.plat.printer.print_char(ch);
  } else {
    p.serial.send_char(ch);
  }
}

void emit_line_end(core::Program& p) {
  emit_char(p, carriage_return);
  emit_char(p, line_feed);
}

// The walk's next line: a whole page of 13 lines on when the window's last row is passed.
// False once line 254 has been passed.
bool walk_next_line(core::Program& p) {
  auto& e = state(p);
  e.edit_col = 1;
  if (++e.edit_row > window_rows) {
    e.edit_row = 1;
    e.edit_top += window_rows;
    redraw_window(p);
  }
  return e.cursor_line() <= text_lines;
}

// One step of the walk; false once the text is complete.
bool walk_step(core::Program& p) {
  auto& e = state(p);
  const int line = e.cursor_line();
  const std::uint8_t ch = e.text.at(line, e.edit_col);
  if (ch == blank && e.text.line_rest_blank(line, e.edit_col)) {
    emit_line_end(p);
    const bool more = walk_next_line(p);
    place_edit_cursor(p);
    return more && !e.text.text_rest_blank(e.cursor_line(), e.edit_col);
  }
  emit_char(p, ch);
  if (video_model(p) && e.video_memory == 0xB800) show_at_cursor(p, ch, sent_attribute);
  bool more = true;
  if (++e.edit_col > line_columns) {
    emit_line_end(p);
    more = walk_next_line(p);
  }
  place_edit_cursor(p);
  return more;
}

}  // namespace

void read_text_file(core::Program& p, std::string_view typed_name) {
  platform::FcbName name;
  std::string typed(typed_name);
  if (!typed.empty() && p.plat.drives.parse_file_name(typed, name) != platform::parse_plain) {
    p.con.ring_bell();
    typed.clear();
  }
  if (typed.empty() && !ask_file_name(p, "Enter READ file name (or RET): ", false, name, typed))
    return;
  load(p, name);
}

void write_text_file(core::Program& p) {
  auto& e = state(p);
  e.edit_top = 0;
  redraw_window(p);
  platform::FcbName name;
  std::string typed;
  for (;;) {
    if (!ask_file_name(p, "Enter SAVE file name (or RET): ", true, name, typed)) return;
    if (!file_exists(p, name) || overwrite_confirmed(p)) break;
  }
  const bool written = save(p, name);
  wipe_prompt_row(p);
  if (!written) {
    p.con.ring_bell();
    std::string shown;
    for (const char c : typed) shown += console_form(static_cast<std::uint8_t>(c));
    p.con.write("The text was NOT written to " + shown);
  }
  finish_command(p);
}

void transmit_text(core::Program& p) {
  auto& e = state(p);
  e.xoff_paused = false;
  status_message(p, message_column,
                 e.print_mode ? "PRINTING ... (Press ESC to abort) ... "
                              : "TRANSMITTING (Press ESC to abort) ... ");
  go_home(p);
  redraw_window(p);
  place_edit_cursor(p);
  bool completed = false;
  for (;;) {
    bool busy = false;
    const int key = p.input.next_input_key();
    if (key == escape) break;
    if (key != platform::no_key) busy = true;  // any other key is lost
    if (!e.xoff_paused) {
      if (!e.print_mode && p.plat.line.output_queued() > output_allowance) {
        // The line is behind: give it time rather than queue the whole text.
        p.wake_by(p.plat.clock.monotonic_us() + output_look_us);
        p.idle();
        continue;
      }
      busy = true;
      if (!walk_step(p)) {
        completed = true;
        break;
      }
    }
    const int ch = p.serial.poll_char();
    if (ch == serial::xon) e.xoff_paused = false;
    if (ch == serial::xoff) e.xoff_paused = true;
    if (ch != serial::no_char) busy = true;
    if (!busy) p.idle();
  }
  if (e.print_mode) p.plat.printer.flush();
  const char* message;
  if (e.print_mode) {
    message = completed ? "\x07PRINTING COMPLETED                    "
                        : "PRINTING ABORTED                      ";
  } else {
    message = completed ? "\x07TRANSMISSION COMPLETED                "
                        : "TRANSMISSION ABORTED                  ";
  }
  status_message(p, message_column, message);
  finish_command(p);
  e.print_mode = false;
}

}  // namespace editor
