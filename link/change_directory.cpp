// The current drive and directory of this copy (D) and of the other copy (E, and the served
// "E").
#include <cstring>

#include "core/program.h"
#include "link/link.h"

namespace link_protocol {

namespace {

constexpr const char* invalid_directory = "Invalid Directory\n\r";

// Makes path_text the current directory of its drive, and that drive the current one.
bool set_directory(core::Program& p) {
  auto& drives = p.plat.drives;
  if (!drives.change_directory(path_string(p.link.path_text))) {
    p.con.print_message(invalid_directory);
    return false;
  }
  char letter = p.link.path_text[0];
  drives.select_drive(static_cast<std::uint8_t>(letter - 'A'));
  return true;
}

void read_current_directory(core::Program& p, char letter) {
  auto& path = p.link.path_text;
  path.fill(0);
  path[0] = letter;
  path[1] = ':';
  path[2] = '\\';
  std::string cwd = p.plat.drives.current_directory(static_cast<std::uint8_t>(letter - 'A' + 1));
  std::memcpy(path.data() + 3, cwd.data(), std::min<std::size_t>(cwd.size(), 63));
}

// Builds the path of the argument and changes to it; a path too long to hold is refused like
// one that does not exist.
bool change_to(core::Program& p, const char* argument, std::size_t length) {
  if (!build_path(p, PathMode::changing, argument, length)) {
    p.con.print_message(invalid_directory);
    return false;
  }
  return set_directory(p);
}

}  // namespace

void change_local_directory(core::Program& p) {
  change_to(p, p.cmd.line_text + 2, sizeof(p.cmd.line_text) - 2);
  p.link.drive_letter = current_letter(p);
  p.target_drive = static_cast<std::uint8_t>(p.plat.drives.current_drive() + 1);
  read_current_directory(p, p.link.drive_letter);
  p.con.print_message("Current local directory is ");
  show_path(p);
}

void change_remote_directory(core::Program& p) {
  p.serial.send_char('E');
  await_char(p, '!');
  for (int i = 0; i < 70; ++i) p.serial.send_char(static_cast<std::uint8_t>(p.cmd.line_text[i]));
  int reply;
  do {
    reply = receive_with_timeout(p);
  } while (reply != 'Y' && reply != 'N');
  p.serial.send_char('P');
  for (char& c : p.link.path_text) {
    c = static_cast<char>(receive_with_timeout(p));
    // Shown as characters, never as console sequences.
    auto u = static_cast<unsigned char>(c);
    if (u != 0 && (u < 0x20 || u == 0x7F)) c = '?';
  }
  if (reply == 'N') p.con.print_message(invalid_directory);
  p.con.print_message("Current remote directory is ");
  show_path(p);
}

void serve_change_directory(core::Program& p) {
  p.serial.send_char('!');
  for (int i = 0; i < 70; ++i) p.cmd.line_text[i] = static_cast<char>(receive_with_timeout(p));
  bool changed = change_to(p, p.cmd.line_text + 2, 68);
  if (!changed) p.link.drive_letter = current_letter(p);
  read_current_directory(p, p.link.drive_letter);
  p.serial.send_char(changed ? 'Y' : 'N');
  await_char(p, 'P');
  for (char c : p.link.path_text) p.serial.send_char(static_cast<std::uint8_t>(c));
  p.enter_command_mode();
}

}  // namespace link_protocol
