// Line speeds as numbers of bits a second, through the kernel's own speed fields: any rate a
// driver takes, not only the few the termios constants name.
#pragma once

namespace platform::posix {

// Asks the terminal fd for these receive and transmit speeds, leaving the rest of its settings
// as they are. False when the system has no such fields or refuses the request.
bool set_exact_speeds(int fd, unsigned rx_bps, unsigned tx_bps);

// The speeds the terminal fd runs at, as its driver reports them. False when unknown.
bool read_exact_speeds(int fd, unsigned& rx_bps, unsigned& tx_bps);

}  // namespace platform::posix
