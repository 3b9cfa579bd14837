// The instant function menu: SERVICES.QLX read once, its text shown without the braced
// command texts, and the service a key names handed to the command-file interpreter.
#include "dial/services.h"

#include <span>

#include "core/program.h"
#include "dial/file_start.h"

namespace dial {

namespace {

constexpr std::uint8_t esc = 0x1B;
constexpr std::uint8_t ctrl_z = 0x1A;

// False when there is no services file.
bool load_services(core::Program& p) {
  auto& s = p.services;
  if (s.loaded) return true;
  auto& drives = p.plat.drives;
  platform::FcbName name;
  if (drives.parse_file_name("SERVICES.QLX", name) != platform::parse_plain) return false;
  const FileStart loaded = read_file_start(drives, name, s.text);
  if (!loaded.opened) return false;
  s.length = loaded.count;
  drives.flush_all();
  s.loaded = true;
  return true;
}

void show_menu(core::Program& p) {
  const auto& s = p.services;
  bool hidden = false;
  for (std::size_t i = 0; i < s.length; ++i) {
    const std::uint8_t ch = s.text[i];
    if (ch == '{') {
      hidden = true;
    } else if (ch == '}') {
      hidden = false;
    } else if (!hidden) {
      if (ch == ctrl_z) return;
      p.con.put_char(ch);
    }
  }
}

// The position of the first "(" followed by key, or length when there is none.
std::size_t find_marker(const ServicesState& s, int key) {
  for (std::size_t i = 0; i + 1 < s.length; ++i) {
    if (s.text[i] == '(' && s.text[i + 1] == key) return i;
  }
  return s.length;
}

// Asks for a service and starts it.
void choose_service(core::Program& p) {
  const auto& s = p.services;
  for (;;) {
    p.con.print_message("Press a number for the required service (or ESC) =>  \x08");
    const int key = p.con.wait_key();
    // A keyboard whose input has ended can never choose.
    if (key == esc || key == platform::no_key) {
      p.con.print_message("\nNo service called.\n\r");
      return;
    }
    if (key > 0xFF) continue;
    p.con.put_char(static_cast<std::uint8_t>(key));
    const std::size_t marker = find_marker(s, key);
    if (marker == s.length) continue;
    std::size_t brace = marker + 2;
    while (brace < s.length && s.text[brace] != '{') ++brace;
    if (brace >= s.length) {
      p.con.print_message("Invalid service file: no '{'\x07\n\r");
      return;
    }
    // The text runs to its ^Z or end command, at the latest to the end of what was loaded.
    p.input.run_text(
        std::span<const std::uint8_t>(s.text).subspan(brace + 1, s.length - brace - 1));
    return;
  }
}

}  // namespace

void instant_menu(core::Program& p) {
  p.input.quiet_completion = true;
  if (!load_services(p)) {
    p.con.print_message("There is no \x22SERVICES.QLX\x22 on this disk, see documentation.\n\r");
    return;
  }
  p.con.clear_screen();
  p.con.print_message("              ---------- Instant QUORLINK Function menu ----------\n\n\r");
  show_menu(p);
  choose_service(p);
  p.con.new_line();
  // A command file that was stopped can no longer be taken up again.
  p.input.command_file_stopped = false;
  p.input.keyboard_hold = false;
}

}  // namespace dial
