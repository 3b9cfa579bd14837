// Command dispatcher: the TAB copy, the "/" option, the shape check and the table of command
// letters, which is also the help screen.
#include "core/dispatcher.h"

#include <cstring>

#include "config/dialog.h"
#include "core/program.h"
#include "dial/dial.h"

namespace core {

namespace {

using D = Dispatcher;

// In the order of the help screen.
constexpr D::Command commands[] = {
    {'g', "  G D:FILENAME.EXT (D:FILENAME.EXT) ... Get file(s) from remote computer", &D::get},
    {'s', "  S D:FILENAME.EXT (D:FILENAME.EXT) ... Send file(s) to remote computer", &D::send},
    {'r', "  R (D:\\PATHNAME\\FILESPEC /D) ......... Remote directory display", &D::remote_listing},
    {'l', "  L (D:\\PATHNAME\\FILESPEC /D) ......... Local directory display", &D::local_listing},
    {'d', "  D (D:\\PATHNAME) ..................... Set local default path and drive",
     &D::local_directory_change},
    {'e', "  E (D:\\PATHNAME) ..................... Set remote default path and drive",
     &D::remote_directory_change},
    {'f', "  F D:FILENAME.EXT .................... Execute command file", &D::command_file},
    {'w', "  W (D:FILENAME.EXT) .................. Use built in Word editor.", &D::editor},
    {0, "  <TAB> ............................... Repeat rest of previous command line", nullptr},
    {'?', "  ? ................................... Display this help screen", &D::help},
    {'v', "  V ................................... Verify before overwriting files", &D::verify_on},
    {'n', "  N ................................... No verification before overwriting",
     &D::verify_off},
    {'c', "  C ................................... Configure BAUD rate etc.", &D::configure},
    {'t', "  T ................................... Terminal, Viewdata, XMODEM, XON-XOFF",
     &D::terminal},
    {'x', "  X ................................... Force remote machine to exit", &D::force_exit},
    {'k', "  K ................................... Kontinue a stopped command file", &D::kontinue},
    {'u', "  U ................................... Define user-defined autodial protocol",
     &D::user_sequences},
    {'q', "  Q ................................... Quit to MS/DOS system prompt", &D::quit},
    {'a', nullptr, &D::channel},
    {'b', nullptr, &D::channel},
};

constexpr const char* help_footer[] = {
    "",
    "  MS/DOS wild cards may be used.   Items in brackets are optional.  For a ",
    "  more detailed description of commands, see also QUORLINK.DOC on this disk.",
};

// The second argument is looked for this far after the end of the first.
constexpr std::size_t destination_search_span = 40;

}  // namespace

void Dispatcher::show_help() {
  std::string text = "\r";
  for (const auto& c : commands) {
    // The channel letters a and b have no help text, so they work without appearing on the screen.
    if (c.help == nullptr) continue;
    text += c.help;
    text += "\n\r";
  }
  for (const char* line : help_footer) {
    text += line;
    text += "\n\r";
  }
  p_.con.print_message(text);
}

// Finds the second argument by position. In "g b:x.txt c:" the first argument ends at the blank in
// position 9, the second starts at 10, and "c:" becomes "c:*.*". With no second argument the
// pattern stays "*.*".
platform::FcbName Dispatcher::parse_destination() const {
  const std::string_view text = p_.cmd.text();
  // The first argument starts at position 2, and get and send have already refused a blank there,
  // so the search for its end can begin one character later.
  std::size_t end = 3;
  while (end < text.size() && text[end] != ' ') ++end;
  // The text's size stands for "no second argument"; the search below replaces it only when it
  // meets a character that is not blank.
  std::size_t start = text.size();
  for (std::size_t i = end + 1; i <= end + destination_search_span && i < text.size(); ++i) {
    if (text[i] != ' ') {
      start = i;
      break;
    }
  }
  std::string destination = "*.*";
  if (start < text.size()) {
    // This takes the rest of the line, trailing blanks included, which is why a drive alone is
    // recognised by a blank after the colon as well as by its length.
    destination.assign(text.substr(start));
    // A drive alone means every name on that drive.
    if (destination.size() >= 2 && destination[1] == ':' &&
        (destination.size() == 2 || destination[2] == ' ')) {
      destination = destination.substr(0, 2) + "*.*";
    }
  }
  platform::FcbName pattern;
  p_.plat.drives.parse_file_name(destination, pattern);
  return pattern;
}

// Saves the line for TAB, takes out the option, checks the line's shape and then looks up the
// letter. An unknown letter and an action that returns false both end at the same error message.
void Dispatcher::dispatch_command() {
  auto& c = p_.cmd;
  // The copy is made before the option is blanked below, so a repeated line still has its "/d". It
  // holds only the first 75 of the line's 85 characters.
  std::memcpy(c.previous_text, c.line_text, sizeof(c.previous_text));
  c.previous_length = c.line_length;
  // The flag outlives a single command, so without this reset one "/d" would also affect later
  // listings.
  date_option_ = false;
  for (std::size_t i = 0; i < previous_text_size; ++i) {
    // Only the first slash is handled. In "l /d" positions 2 and 3 become blanks, so the listing
    // sees no argument. Another letter after the slash is blanked too, but sets nothing.
    if (c.line_text[i] != '/') continue;
    if (c.line_text[i + 1] == 'd') date_option_ = true;
    c.line_text[i] = ' ';
    c.line_text[i + 1] = ' ';
    break;
  }
  p_.mode.operator_command = true;
  // A command is one letter followed by a blank, so "get x" is refused here before the table is
  // searched.
  if (c.line_text[1] != ' ') {
    p_.con.print_message(error_message);
    return;
  }
  for (const auto& command : commands) {
    // The TAB row has no action and must be skipped, because calling through its null member
    // pointer would be undefined.
    if (command.letter != c.line_text[0] || command.run == nullptr) continue;
    if ((this->*command.run)()) return;
    break;
  }
  p_.con.print_message(error_message);
}

bool Dispatcher::quit() {
  // There is no return value after this call, so shut_down must leave by an exception and never
  // come back here.
  p_.shut_down();
}

bool Dispatcher::force_exit() {
  p_.serial.send_char('X');
  return true;
}

bool Dispatcher::help() {
  p_.con.clear_screen();
  show_help();
  return true;
}

bool Dispatcher::channel() {
  // Both channel rows of the table lead here, so the typed letter decides between channel 0 and
  // channel 1.
  const bool a = p_.cmd.line_text[0] == 'a';
  p_.serial.select_channel(a ? 0 : 1);
  p_.mode.channel_letter = a ? 'A' : 'B';
  // The port is programmed after the new channel is selected; in the other order the call would
  // come while the old one was still selected.
  p_.serial.program_port();
  return true;
}

bool Dispatcher::verify_on() {
  p_.con.print_message("Overwrite verification ON");
  p_.mode.verify_overwrite = true;
  return true;
}

bool Dispatcher::verify_off() {
  p_.con.print_message("Overwrite verification OFF");
  p_.mode.verify_overwrite = false;
  return true;
}

bool Dispatcher::command_file() {
  p_.input.start_command_file(p_.cmd.text().substr(argument_position));
  return true;
}

bool Dispatcher::kontinue() {
  // The result of resume goes back to the dispatcher, so false shows the error message.
  return p_.input.resume();
}

bool Dispatcher::remote_directory_change() {
  link_protocol::change_remote_directory(p_, p_.cmd.text());
  return true;
}

bool Dispatcher::local_directory_change() {
  link_protocol::change_local_directory(p_, p_.cmd.text());
  return true;
}

bool Dispatcher::configure() {
  config::configuration_dialog(p_);
  // The dialog edits settings, and the port is programmed once it returns, whether or not anything
  // was changed.
  p_.serial.program_port();
  return true;
}

bool Dispatcher::terminal() {
  // As with quit, nothing is returned after this call, so terminal_mode must leave by an
  // exception.
  terminal::terminal_mode(p_);
}

bool Dispatcher::local_listing() {
  link_protocol::list_local_directory(p_, p_.cmd.text(), date_option_);
  return true;
}

bool Dispatcher::remote_listing() {
  link_protocol::list_remote_directory(p_, p_.cmd.text(), date_option_);
  return true;
}

bool Dispatcher::editor() {
  // The file name is the first argument, if any.
  std::string_view name = p_.cmd.text().substr(argument_position);
  const std::size_t start = name.find_first_not_of(' ');
  // An argument of blanks alone gives npos, which substr would reject with an exception, so it
  // becomes an empty name instead.
  name = start == std::string_view::npos ? std::string_view{} : name.substr(start);
  // When no blank follows the name, find returns npos and substr keeps everything.
  name = name.substr(0, name.find(' '));
  editor::run_editor(p_, name);
  return true;
}

bool Dispatcher::user_sequences() {
  dial::define_user_sequences(p_);
  return true;
}

bool Dispatcher::get() {
  // The file name must start right after the letter and its blank, so "g  x" with two blanks is an
  // error. parse_destination relies on this check.
  if (p_.cmd.line_text[argument_position] == ' ') return false;
  link_protocol::get_files(p_, p_.cmd.text(), parse_destination());
  return true;
}

bool Dispatcher::send() {
  if (p_.cmd.line_text[argument_position] == ' ') return false;
  link_protocol::send_files(p_, p_.cmd.text(), parse_destination());
  return true;
}

}  // namespace core
