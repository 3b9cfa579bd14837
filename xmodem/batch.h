// YMODEM batch, XMODEM-CRC and XMODEM-1K: the sessions beside the checksum XMODEM of the G and
// S commands, on the narrow interfaces of transfer/session.h.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/session.h"

namespace xmodem {

enum class Batch : std::uint8_t {
  ymodem,      // block 0 names each file (name, size, date); an empty block 0 ends the batch
  xmodem_crc,  // one file, CRC-16, 128-byte blocks sent; a receiver takes 1024-byte ones too
  xmodem_1k,   // one file, CRC-16, 1024-byte blocks (128-byte ones for a short tail)
};

// Receives with the protocol. For XMODEM-CRC the file's name is name (the offer has no size
// or date, and the file keeps the last block's fill).
transfer::Outcome batch_receive(transfer::Port& port, transfer::Sink& sink,
                                transfer::Screen& screen, Batch protocol,
                                const std::string& name = {});
// Sends the source's files (XMODEM-CRC and -1K: the first only).
transfer::Outcome batch_send(transfer::Port& port, transfer::Source& source,
                             transfer::Screen& screen, Batch protocol);

}  // namespace xmodem
