// The extended link between two copies: finding a partner for one command, the conversation
// of G and S in checked messages (requests, headers, decisions, the end: what the classic
// conversation says, in frames), and the framed, windowed movement of file data with its
// whole-file check.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/conversation.h"
#include "link/file_hash.h"
#include "platform/drives.h"

namespace core {
class Program;
}

namespace link_protocol {

// The probe that starts an extended G or S, and the reply of a copy that takes part. A
// classic copy drops the probe at its prompt; the reply holds nothing a classic wait looks for.
// The letter is followed by a checked frame of fixed bytes (none of them a request letter), so
// that the serving copy knows it at once, without the quiet a lone letter needs after it.
inline constexpr std::uint8_t probe_letter = 'Q';
const std::vector<std::uint8_t>& probe_frame();
inline constexpr std::string_view probe_reply = "qm";
// R on the extended link, after a confirmed probe: a message, then the classic directory
// conversation with 64-bit sizes and totals.
inline constexpr std::uint8_t extended_directory = 'd';

// The kinds of the conversation's messages after a confirmed probe (G and S).
namespace said {
inline constexpr char get_request = 'p';  // fields: source text, destination drive and name
inline constexpr char send_request = 'r';
inline constexpr char files_follow = 'Y';  // answers to a get request
inline constexpr char not_found = 'N';
inline constexpr char nothing_to_send = 'Z';
inline constexpr char ready = 'I';           // the answer to a send request
inline constexpr char offer = 'H';           // fields: the classic header, the 64-bit size
inline constexpr char no_more = 'D';         // the last file was offered
inline constexpr char file_hash = 'h';       // fields: the whole file's hash, after its data
inline constexpr char file_confirmed = 'c';  // the file was checked and closed
inline constexpr char prefix_offer = 'P';    // fields: the kept part's size and hash
inline constexpr char prefix_answer = 'Q';   // fields: 1 when the prefix matches, else 0
// The receiver's decisions and the sending operator's answers are the classic letters.
}  // namespace said

// A new G, S or R between copies: the conversation's numbers start again, nothing that came
// before is taken for its frames.
void start_conversation(core::Program& p);
// Receiving side: tells the sender of every checked file that has reached the disk since (a
// file that could not be synced ends the transfer).
void confirm_synced(core::Program& p);
// Sends a message of the conversation.
void say(core::Program& p, char kind, std::span<const std::uint8_t> fields = {});
// The next message of one of kinds (others are passed over), with the time-out setting from
// the last frame heard; lost messages go again on both sides meanwhile. A file confirmation
// that comes first counts the file sent.
conversation::Message hear(core::Program& p, std::string_view kinds);
// The sender's end: waits for the confirmations still owed (with the time-out), then a little
// for what it said to be acknowledged.
void await_confirmations(core::Program& p);
// Before this side goes back to its prompt: what it said is acknowledged, or has been
// repeated twice (the other side may have gone back to its prompt already).
void let_conversation_end(core::Program& p);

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
char await_decision(core::Program& p, std::string_view letters, ResumeOffer& offer);
// "    N bytes kept, the rest follows." on a line of its own, then the file's line again.
void show_kept(core::Program& p, std::uint64_t kept);

// The data of the open file from resume_from to file_size, in frames. hash holds the file's
// first resume_from bytes already; at the end the sender tells its whole file's hash (and goes
// on without waiting), the receiver compares it with its own, and a file that does not match
// is a failed transfer.
void send_frames(core::Program& p, FileHash& hash);
void receive_frames(core::Program& p, FileHash& hash);

// The progress line's figures: a rate in B/s, kB/s or MB/s with two or three significant
// figures ("950 B/s", "1.9 MB/s", "120 kB/s"), and a time as M:SS, or H:MM:SS from an hour.
std::string rate_text(double bytes_per_second);
std::string duration_text(std::uint64_t seconds);

}  // namespace link_protocol
