// The start of a text file read into a fixed buffer in one read: what the numbers file and
// the services file both load.
#pragma once

#include <cstdint>
#include <span>

#include "platform/drives.h"

namespace dial {

struct FileStart {
  bool opened = false;
  std::uint16_t count = 0;  // bytes loaded
  bool longer = false;      // the file went on past the buffer
};

// Opens the file, reads at most buffer.size() bytes from its start into buffer (the rest of
// the buffer becomes zero bytes) and closes it. A failed read loads nothing.
FileStart read_file_start(platform::Drives& drives, const platform::FcbName& name,
                          std::span<std::uint8_t> buffer);

}  // namespace dial
