// What the command-mode loop needs of the link protocol: the servers of the other copy's
// requests, the remote totals, and the clean-up of an abandoned transfer.
#pragma once

#include <cstdint>

namespace core {
class Program;
}

namespace link {

// Servers of the request letters "R", "P", "D" and "E".
void receive_files(core::Program& p);
void serve_get_request(core::Program& p);
void serve_directory_request(core::Program& p);
void serve_change_directory(core::Program& p);

// A figure of the other copy's listing totals, asked for with "!" or "=".
std::uint32_t fetch_remote_total(core::Program& p, char request);

// Closes a link or XMODEM file left open by an abandoned transfer, so that what was written
// stays on the disk.
void close_transfer_files(core::Program& p);
// Forgets the names of the last transfer (at every prompt).
void clear_transfer_names(core::Program& p);

}  // namespace link
