// The extended link between two copies: finding a partner for one command, and the framed,
// windowed movement of file data with its whole-file check. Everything else of a transfer
// (requests, names, headers, decisions, messages) is the classic conversation's.
#pragma once

#include <cstdint>
#include <string_view>

#include "link/file_hash.h"

namespace core {
class Program;
}

namespace link_protocol {

// The probe that starts an extended G or S, and the reply of a copy that takes part. A
// classic copy drops the probe at its prompt; the reply holds nothing a classic wait looks for.
inline constexpr std::uint8_t probe_letter = 'Q';
inline constexpr std::string_view probe_reply = "ql";
// The requests that follow a confirmed probe.
inline constexpr std::uint8_t extended_get = 'p';
inline constexpr std::uint8_t extended_send = 'r';

// Operator side, before G or S: true when the other copy confirmed the probe for this
// command. Never probes with --link classic, on a 7-bit line, or after a silence on this line.
bool partner_confirms(core::Program& p);
// How long the operator side waits for the reply: at most a second, longer only where the
// probe and its reply take that long on the line.
std::int64_t probe_wait_us(core::Program& p);
// Serving side, on the probe at the prompt: confirms it and serves the request that follows
// (extended or classic); silence ends in the time-out.
void serve_probe(core::Program& p);

// The data of the open file from resume_from to file_size, in frames. hash holds the file's
// first resume_from bytes already; at the end both sides compare the whole file's hash, and
// a file that does not match is a failed transfer.
void send_frames(core::Program& p, FileHash& hash);
void receive_frames(core::Program& p, FileHash& hash);
// After the receiver closed the checked file: it tells the sender.
void confirm_file(core::Program& p);
// Waits for one of letters, passing over frames (a repeated hash is answered again).
int await_letter_framed(core::Program& p, std::string_view letters);

}  // namespace link_protocol
