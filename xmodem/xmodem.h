// XMODEM (checksum form, 128-byte blocks): the transfer's state, the receive and send
// commands of terminal mode, and what the rest of the program asks of it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/drives.h"

namespace core {
class Program;
}

namespace xmodem {

inline constexpr std::size_t block_data_size = 128;

struct XmodemState {
  // The file of the transfer in progress: its name and handle, open while xmodem_file_open.
  platform::FcbName file_name;
  platform::DosFile file;
  bool xmodem_file_open = false;

  std::array<std::uint8_t, block_data_size> block_buffer{};
  std::uint8_t block_checksum = 0;
  std::uint32_t block_count = 0;
  std::uint16_t repeat_count = 0;
  std::uint8_t error_run = 0;
  std::uint8_t wait_count = 0;
  bool wrong_block = false;
  std::uint8_t header_number = 0;
  std::uint8_t header_inverse = 0;
  bool transfer_done = false;
  bool disk_full = false;
  bool last_block = false;
  // The receiver asked for a block again and has not had it yet: an end of file now would
  // leave a hole.
  bool block_owed = false;
};

// The terminal function commands G and S; each returns to the terminal loop.
void xmodem_receive(core::Program& p);
void xmodem_send(core::Program& p);
// Sends a text to the line, character by character.
void send_line_text(core::Program& p, std::string_view text);

// Closes a file left open by an abandoned transfer, so that what was written stays on the
// disk, and forgets its name.
void abandon(core::Program& p);

}  // namespace xmodem
