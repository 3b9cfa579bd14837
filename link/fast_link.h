// The extended link between two copies: finding a partner for one command, and the framed,
// windowed movement of file data with its whole-file check. Everything else of a transfer
// (requests, names, headers, decisions, messages) is the classic conversation's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/file_hash.h"
#include "platform/drives.h"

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
// R on the extended link: the classic directory conversation with 64-bit sizes and totals.
inline constexpr std::uint8_t extended_directory = 'd';

// Operator side, before G, S or R: true when the other copy confirmed the probe for this
// command. Never probes with --link classic, on a 7-bit line, or after a silence on this line.
bool partner_confirms(core::Program& p);
// How long the operator side waits for the reply: at most a second, longer only where the
// probe and its reply take that long on the line.
std::int64_t probe_wait_us(core::Program& p);
// Serving side, on the probe at the prompt: confirms it and serves the request that follows
// (extended or classic); silence ends in the time-out.
void serve_probe(core::Program& p);
// The line changed hands (closed, a connection came in): whoever is on it now may be another
// copy, so the next G or S probes again.
void line_changed(core::Program& p);

// Resume: a destination shorter than the source whose bytes are the source's first bytes.
// hash_prefix feeds the first size bytes of file to hash, keeping the other side informed
// while it reads; false when they cannot all be read.
bool hash_prefix(core::Program& p, platform::DosFile& file, std::uint64_t size, FileHash& hash);
// Receiving side: offers the kept part (its size and hash); true when the sender's first bytes
// hash the same.
bool prefix_matches(core::Program& p, std::uint64_t kept, const Digest& digest);
// Sending side: what the receiver offered, once the prefix matched (kept 0: no offer).
struct ResumeOffer {
  std::uint64_t kept = 0;
  FileHash hash;
};
// Sending side: the receiver's next decision letter, one of letters; a resume offer that comes
// first is answered (the source's prefix hashed and compared).
int await_decision(core::Program& p, std::string_view letters, ResumeOffer& offer);
// "    N bytes kept, the rest follows." on a line of its own, then the file's line again.
void show_kept(core::Program& p, std::uint64_t kept);

// The data of the open file from resume_from to file_size, in frames. hash holds the file's
// first resume_from bytes already; at the end both sides compare the whole file's hash, and
// a file that does not match is a failed transfer.
void send_frames(core::Program& p, FileHash& hash);
void receive_frames(core::Program& p, FileHash& hash);
// After the receiver closed the checked file: it tells the sender.
void confirm_file(core::Program& p);
// Waits for one of letters, passing over frames (a repeated hash is answered again).
int await_letter_framed(core::Program& p, std::string_view letters);

// The progress line's figures: a rate in B/s, kB/s or MB/s with two or three significant
// figures ("950 B/s", "1.9 MB/s", "120 kB/s"), and a time as M:SS, or H:MM:SS from an hour.
std::string rate_text(double bytes_per_second);
std::string duration_text(std::uint64_t seconds);

}  // namespace link_protocol
