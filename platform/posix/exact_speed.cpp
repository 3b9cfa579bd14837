// Speeds by number through Linux's termios2 (BOTHER). This file stays apart from the rest of
// the line code because the kernel's terminal header cannot live beside the C library's.
#include "platform/posix/exact_speed.h"

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace platform::posix {

#if defined(__linux__) && defined(BOTHER) && defined(TCGETS2)

bool set_exact_speeds(int fd, unsigned rx_bps, unsigned tx_bps) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = rx_bps;
  t.c_ospeed = tx_bps;
  return ioctl(fd, TCSETS2, &t) == 0;
}

bool read_exact_speeds(int fd, unsigned& rx_bps, unsigned& tx_bps) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  rx_bps = t.c_ispeed;
  tx_bps = t.c_ospeed;
  return true;
}

#else

bool set_exact_speeds(int, unsigned, unsigned) {
  return false;
}

bool read_exact_speeds(int, unsigned&, unsigned&) {
  return false;
}

#endif

}  // namespace platform::posix
