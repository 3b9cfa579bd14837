// Printers: append to a file, or pipe to a command.
#pragma once

#include <memory>
#include <string>

#include "platform/printer.h"

namespace platform::posix {

// Default printer file, in the start directory.
inline constexpr const char* default_printer_file = "QUORLINK.PRN";

// destination: a file name (appended to), or "|COMMAND" (piped to COMMAND run by /bin/sh). The file
// or command is opened at the first character printed. nullptr with a reason when destination is
// unusable (an empty command, a file in a directory that does not exist).
std::unique_ptr<Printer> open_printer(const std::string& destination, std::string& error);

}  // namespace platform::posix
