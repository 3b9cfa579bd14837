// Command dispatcher: the TAB copy, the "/" option, the shape check and the command letters.
#include "core/dispatcher.h"

#include <cstring>

#include "config/dialog.h"
#include "core/program.h"

namespace core {

namespace {

constexpr const char* help_lines[] = {
    "  G D:FILENAME.EXT (D:FILENAME.EXT) ... Get file(s) from remote computer",
    "  S D:FILENAME.EXT (D:FILENAME.EXT) ... Send file(s) to remote computer",
    "  R (D:\\PATHNAME\\FILESPEC /D) ......... Remote directory display",
    "  L (D:\\PATHNAME\\FILESPEC /D) ......... Local directory display",
    "  D (D:\\PATHNAME) ..................... Set local default path and drive",
    "  E (D:\\PATHNAME) ..................... Set remote default path and drive",
    "  F D:FILENAME.EXT .................... Execute command file",
    "  W (D:FILENAME.EXT) .................. Use built in Word editor.",
    "  <TAB> ............................... Repeat rest of previous command line",
    "  ? ................................... Display this help screen",
    "  V ................................... Verify before overwriting files",
    "  N ................................... No verification before overwriting",
    "  C ................................... Configure BAUD rate etc.",
    "  T ................................... Terminal, Viewdata, XMODEM, XON-XOFF",
    "  X ................................... Force remote machine to exit",
    "  K ................................... Kontinue a stopped command file",
    "  U ................................... Define user-defined autodial protocol",
    "  Q ................................... Quit to MS/DOS system prompt",
    "",
    "  MS/DOS wild cards may be used.   Items in brackets are optional.  For a ",
    "  more detailed description of commands, see also QUORLINK.DOC on this disk.",
};

}  // namespace

void Dispatcher::show_help() {
  std::string text = "\r";
  for (const char* line : help_lines) {
    text += line;
    text += "\n\r";
  }
  p_.con.print_message(text);
}

void Dispatcher::parse_destination() {
  const char* text = p_.cmd.line_text;
  constexpr int line_size = sizeof(p_.cmd.line_text);
  int end = 3;
  while (end < line_size && text[end] != ' ') ++end;
  int start = -1;
  for (int i = end + 1; i <= end + 40 && i < line_size; ++i) {
    if (text[i] != ' ') {
      start = i;
      break;
    }
  }
  std::string destination = "*.*";
  if (start >= 0) {
    destination.assign(text + start, line_size - start);
    // A drive alone means every name on that drive.
    if (destination.size() >= 2 && destination[1] == ':' &&
        (destination.size() == 2 || destination[2] == ' ')) {
      destination = destination.substr(0, 2) + "*.*";
    }
  }
  p_.plat.drives.parse_file_name(destination, p_.destination_pattern);
  p_.target_drive = p_.destination_pattern.drive;
}

void Dispatcher::not_available(std::string_view what) {
  std::string text(what);
  text += " is not available yet in this version.";
  p_.con.print_message(text);
}

void Dispatcher::dispatch_command() {
  auto& c = p_.cmd;
  std::memcpy(c.previous_text, c.line_text, sizeof(c.previous_text));
  c.previous_length = c.line_length;
  for (int i = 0; i < 75; ++i) {
    if (c.line_text[i] != '/') continue;
    if (c.line_text[i + 1] == 'd') p_.totals.date_option = true;
    c.line_text[i] = ' ';
    c.line_text[i + 1] = ' ';
    break;
  }
  p_.operator_command = true;
  if (c.line_text[1] != ' ') {
    p_.con.print_message(error_message);
    return;
  }
  switch (c.line_text[0]) {
    case 'q':
      p_.shut_down();
    case 'x':
      p_.serial.send_char('X');
      return;
    case '?':
      p_.con.clear_screen();
      show_help();
      return;
    case 'a':
    case 'b':
      p_.serial.serial_channel = c.line_text[0] == 'a' ? 0 : 1;
      p_.channel_letter = c.line_text[0] == 'a' ? 'A' : 'B';
      p_.serial.program_port();
      return;
    case 'v':
      p_.con.print_message("Overwrite verification ON");
      p_.verify_overwrite = true;
      return;
    case 'n':
      p_.con.print_message("Overwrite verification OFF");
      p_.verify_overwrite = false;
      return;
    case 'f':
      p_.input.start_command_file();
      return;
    case 'k':
      if (p_.input.command_file_stopped) {
        p_.input.command_file_stopped = false;
        p_.input.command_file_active = true;
        return;
      }
      break;
    case 'e':
      link_protocol::change_remote_directory(p_);
      return;
    case 'd':
      link_protocol::change_local_directory(p_);
      return;
    case 'c':
      config::configuration_dialog(p_);
      p_.serial.program_port();
      return;
    case 't':
      not_available("Terminal mode");
      return;
    case 'l':
      link_protocol::list_local_directory(p_);
      return;
    case 'r':
      link_protocol::list_remote_directory(p_);
      return;
    case 'w':
      not_available("The word editor");
      return;
    case 'u':
      not_available("Defining the autodial protocol");
      return;
    default:
      break;
  }
  parse_destination();
  switch (c.line_text[0]) {
    case 'g':
      if (c.line_text[2] == ' ') break;
      link_protocol::get_files(p_);
      return;
    case 's':
      if (c.line_text[2] == ' ') break;
      link_protocol::send_files(p_);
      return;
    default:
      break;
  }
  p_.con.print_message(error_message);
}

}  // namespace core
