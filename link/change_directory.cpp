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
  std::memcpy(path.data() + 3, cwd.data(), std::min(cwd.size(), path_capacity));
}

// Builds the path of the argument and changes to it; a path too long to hold is refused like
// one that does not exist.
bool change_to(core::Program& p, std::string_view argument) {
  if (!build_path(p, PathMode::changing, argument)) {
    p.con.print_message(invalid_directory);
    return false;
  }
  return set_directory(p);
}

}  // namespace

void change_local_directory(core::Program& p, std::string_view line) {
  change_to(p, line.substr(core::argument_position));
  p.link.drive_letter = current_letter(p);
  read_current_directory(p, p.link.drive_letter);
  p.con.print_message("Current local directory is ");
  show_path(p);
}

void change_remote_directory(core::Program& p, std::string_view line) {
  p.serial.send_char('E');
  await_char(p, '!');
  for (char c : line.substr(0, change_request_size))
    p.serial.send_char(static_cast<std::uint8_t>(c));
  int reply;
  do {
    reply = receive_with_timeout(p);
  } while (reply != 'Y' && reply != 'N');
  p.serial.send_char('P');
  for (char& c : p.link.path_text) c = shown_from_line(static_cast<char>(receive_with_timeout(p)));
  if (reply == 'N') p.con.print_message(invalid_directory);
  p.con.print_message("Current remote directory is ");
  show_path(p);
}

void serve_change_directory(core::Program& p) {
  p.serial.send_char('!');
  // The other copy's command line: its letter, a blank and the argument.
  std::array<char, change_request_size> request;
  for (char& c : request) c = static_cast<char>(receive_with_timeout(p));
  bool changed = change_to(
      p, std::string_view(request.data(), request.size()).substr(core::argument_position));
  if (!changed) p.link.drive_letter = current_letter(p);
  read_current_directory(p, p.link.drive_letter);
  p.serial.send_char(changed ? 'Y' : 'N');
  await_char(p, 'P');
  for (char c : p.link.path_text) p.serial.send_char(static_cast<std::uint8_t>(c));
  p.enter_command_mode();
}

}  // namespace link_protocol
