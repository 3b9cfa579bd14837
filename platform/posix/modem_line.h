// The built-in modem as a line: the program talks to a Hayes-style modem, which dials telnet
// servers on the network in the background.
#pragma once

#include <memory>
#include <string>

#include "platform/posix/fd_line.h"

namespace platform::posix {

// "--line modem". AT commands are answered by the modem itself; ATD HOST[:PORT] (or ATDT,
// ATDP) connects to a telnet server, gives CONNECT and then carries data both ways until the
// far end closes (NO CARRIER), +++ escapes to command state or DTR drops. Telnet's own bytes
// never reach the program. The servers are told $TERM as of the opening for the terminal
// type.
std::unique_ptr<FdLine> open_modem_line(std::string& error);

}  // namespace platform::posix
