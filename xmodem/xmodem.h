// XMODEM's state, and what the rest of the program asks of it.
#pragma once

#include "platform/drives.h"

namespace core {
class Program;
}

namespace xmodem {

struct XmodemState {
  // The file of the transfer in progress: its name and handle, open while xmodem_file_open.
  platform::FcbName file_name;
  platform::DosFile file;
  bool xmodem_file_open = false;
};

// Closes a file left open by an abandoned transfer, so that what was written stays on the
// disk, and forgets its name.
void abandon(core::Program& p);

}  // namespace xmodem
