// The batch transfers in terminal mode: F1 R and F1 Y, and the ZMODEM starts the host's
// bytes bring (its sender's ZRQINIT, its receiver's ZRINIT).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core {
class Program;
}

namespace transfer {

// The blank-separated words of a line of names.
std::vector<std::string> words_of(std::string_view line);

// F1 R and F1 Y, after the line's framing is set: the protocol key, the names, the session.
void receive_files(core::Program& p);
void send_files(core::Program& p);
// The host's ZMODEM sender has begun: the receive starts at once.
void peer_sends(core::Program& p);
// The host's ZMODEM receiver waits: the files to send are asked for; none cancels it.
void peer_receives(core::Program& p);

// A break or the program's end unwound through a session: its file is closed, a received
// one kept as far as it came.
void abandon(core::Program& p);

}  // namespace transfer
