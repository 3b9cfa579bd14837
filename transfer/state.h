// The batch transfers' own state in the program: the file a session has open, so that a
// break or the program's end that unwinds through a session still closes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/drives.h"

namespace transfer {

struct TransferState {
  bool file_open = false;
  bool receiving = false;  // the open file is being received (kept as far as it came)
  platform::DosFile file;
  std::string shown_name;
  std::optional<std::uint64_t> size;  // the size offered, when told
};

}  // namespace transfer
