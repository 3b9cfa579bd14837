// The telephone numbers file: loading it, listing it, finding an entry by its code and dialling
// its number through the autodialler.
#include "dial/numbers.h"

#include <array>
#include <string>

#include "core/program.h"
#include "dial/dial.h"
#include "dial/file_start.h"

namespace dial {

namespace {

constexpr std::uint8_t line_capacity = 16;
constexpr std::uint8_t esc = 0x1B;
constexpr std::uint8_t ctrl_z = 0x1A;
constexpr std::uint8_t carriage_return = 0x0D;
// A blank in a number: the modem is given time, nothing is sent.
constexpr std::uint32_t blank_pause_counts = 65536;

std::string read_short_line(core::Program& p) {
  core::LineInput in;
  in.capacity = line_capacity;
  p.con.read_line(in);
  return std::string(in.text, in.count);
}

bool is_marker(std::uint8_t ch) {
  return ch == '(' || ch == ')' || ch == '<' || ch == '>';
}

// The entry's line from the byte after its "(" is shown and its number dialled.
void dial_entry(core::Program& p, std::size_t open) {
  const auto& n = p.numbers;
  std::size_t number = 0;
  bool has_number = false;
  for (std::size_t i = open + 1; i < n.length; ++i) {
    const std::uint8_t ch = n.text[i];
    if (ch == carriage_return || ch == '(') break;
    if (ch == '<') {
      // With several, the last one counts.
      number = i + 1;
      has_number = true;
    }
    p.con.put_char(is_marker(ch) ? ' ' : ch);
  }
  p.con.new_line();
  if (!has_number) {
    p.con.print_message("There is no telephone number for this code.");
    p.con.new_line();
    return;
  }
  dial_start(p);
  // An entry without its ">" ends at its line's end, so a later entry is never sent.
  for (std::size_t i = number; i < n.length; ++i) {
    const std::uint8_t ch = n.text[i];
    if (ch == '>' || ch == carriage_return) break;
    if (ch == ' ') {
      p.pause_counts(blank_pause_counts);
    } else {
      p.serial.send_char(ch);
    }
  }
  dial_finish(p);
}

// Whether the code and its ")" follow the "(" at open, letters in either case.
bool code_at(const NumbersState& n, std::size_t open, const std::string& wanted) {
  if (open + 1 + wanted.size() > n.length) return false;
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    const auto have = static_cast<std::uint8_t>(n.text[open + 1 + j] | 0x20);
    if (have != (static_cast<std::uint8_t>(wanted[j]) | 0x20)) return false;
  }
  return true;
}

}  // namespace

void load_numbers(core::Program& p) {
  if (p.terminal.download_open) {
    p.con.print_message(
        "You must close the download file before loading the telephone numbers!\n\r");
    return;
  }
  p.con.print_message("Autodial telephone numbers filename? (or RET): ");
  const std::string typed = read_short_line(p);
  if (typed.empty()) {
    p.con.print_message("\nNo new telephone numbers file loaded.\n\r");
    p.con.new_line();
    return;
  }
  auto& drives = p.plat.drives;
  platform::FcbName name;
  const std::uint8_t parsed = drives.parse_file_name(typed, name);
  p.con.new_line();
  // The numbers loaded before stay when the new file cannot be had.
  std::array<std::uint8_t, numbers_capacity> text;
  FileStart loaded;
  if (parsed == platform::parse_plain) loaded = read_file_start(drives, name, text);
  if (!loaded.opened) {
    p.con.print_message(core::file_not_found_message);
    p.con.new_line();
    return;
  }
  auto& n = p.numbers;
  n.text = text;
  n.length = loaded.count;
  n.too_big = loaded.longer;
  show_numbers(p);
  p.con.new_line();
}

void show_numbers(core::Program& p) {
  const auto& n = p.numbers;
  if (n.length == 0) {
    p.con.print_message("There is no file of telephone numbers loaded yet.\n\r");
    return;
  }
  p.con.clear_screen();
  p.con.print_message(
      "These are the current telephone numbers. Use SPACE BAR to pause, ESC to Stop.\n\r");
  bool whole = true;
  for (std::size_t i = 0; i < n.length && whole; ++i) {
    const std::uint8_t ch = n.text[i];
    if (ch == ctrl_z) {
      whole = false;
      break;
    }
    p.con.put_char(is_marker(ch) ? ' ' : ch);
    int key = p.input.next_input_key();
    if (key == ' ') {
      key = p.con.wait_key();
      if (key == esc) whole = false;
    } else if (key == esc) {
      whole = false;
    }
  }
  if (whole) p.con.new_line();
  if (n.too_big) p.con.print_message("\n\n\r(This file is too big to fit in the buffer.)\n\r");
  dial_by_code(p);
}

void dial_by_code(core::Program& p) {
  p.con.print_message("\nAutodial code? (or RET): ");
  const std::string code = read_short_line(p);
  if (code.empty()) {
    p.con.print_message("\nNo autodial code given.\n\r");
    return;
  }
  const std::string wanted = code + ")";
  const auto& n = p.numbers;
  for (std::size_t i = 0; i < n.length; ++i) {
    if (n.text[i] != '(' || !code_at(n, i, wanted)) continue;
    p.con.new_line();
    dial_entry(p, i);
    return;
  }
  p.con.print_message("\n\rCode not found.\n\r");
}

}  // namespace dial
