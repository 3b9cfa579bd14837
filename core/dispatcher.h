// The command dispatcher: a typed line's first letter starts its command.
#pragma once

#include <string_view>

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

 private:
  // Sets destination_pattern and target_drive from the line's second argument.
  void parse_destination();
  void not_available(std::string_view what);
  Program& p_;
};

}  // namespace core
