// The command dispatcher: a typed line's first letter starts its command.
#pragma once

#include <string_view>

#include "platform/drives.h"

namespace core {

class Program;

inline constexpr const char* error_message =
    "ERROR!  Enter a question mark (?) for the help screen.";

class Dispatcher {
 public:
  explicit Dispatcher(Program& program) : p_(program) {}
  // Runs the command on the command line; returns when it has ended (the caller goes back to
  // the prompt), unless the command ended the program.
  void dispatch_command();
  void show_help();

  // One command letter: its line on the help screen (none for the channel letters) and what
  // it does; false from the action makes the line an error.
  struct Command {
    char letter;  // as stored, lower case; 0 for a help line that names no letter
    const char* help;
    bool (Dispatcher::*run)();
  };

  // The actions of the table.
  bool quit();
  bool force_exit();
  bool help();
  bool channel();
  bool verify_on();
  bool verify_off();
  bool command_file();
  bool kontinue();
  bool remote_directory_change();
  bool local_directory_change();
  bool configure();
  bool terminal();
  bool local_listing();
  bool remote_listing();
  bool editor();
  bool user_sequences();
  bool get();
  bool send();

 private:
  // The destination pattern of G and S from the line's second argument.
  platform::FcbName parse_destination() const;

  Program& p_;
  bool date_option_ = false;
};

}  // namespace core
