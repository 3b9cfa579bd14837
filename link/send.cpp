// Sending files: the S command and the served G. The source name with its wildcards is expanded
// against the directory, empty files and files too large for the link's size field are
// skipped, and each file with data is offered with its header and size and sent as the
// receiver decides.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/program.h"
#include "link/fast_link.h"
#include "link/frames.h"
#include "link/link.h"
#include "link/wire.h"

namespace link_protocol {

namespace {

// only_skipped: the one file named is empty or too large; the asking side is told "Z".
enum class Source { opened, only_skipped, exhausted, not_found };

constexpr const char* sending = "Sending file(s) ...                          ";
constexpr const char* too_large_message =
    "    ... is too large for the link (4 GiB or more): not sent.";

void close_source(core::Program& p) {
  p.plat.drives.close(p.link.file);
  p.link.link_file_open = false;
}

enum class Opened { with_data, skipped, failed };

// Shows a skipped file's line, then the reason over its totals.
void show_skipped(core::Program& p, const char* reason) {
  show_file_line(p);
  // The size of a file too large for the link takes more than eight columns.
  p.con.write(std::string(total_bytes_text(p.link.file_size).size(), '\x08'));
  p.con.write(reason);
}

// Opens the matched file; an empty one, or one whose size the link's 32-bit field cannot
// carry (it would arrive cut and be confirmed), is closed again and shown with its own line.
Opened open_entry(core::Program& p) {
  auto& l = p.link;
  const platform::DirEntry& entry = l.source_search.entry;
  l.file_name.drive = l.source_pattern.drive;
  l.file_name.name = entry.name;
  l.entry_date = entry.date;
  l.entry_time = entry.time;
  l.file = platform::DosFile{};
  if (!p.plat.drives.open_found(l.source_search, l.file)) return Opened::failed;
  l.link_file_open = true;
  // The size announced is the opened file's, which its reads are held to (the extended link's
  // size field is 64 bits wide).
  l.file_size = l.extended ? l.file.full_size : l.file.size;
  l.file.record_size =
      static_cast<std::uint16_t>(l.file_size < buffer_size ? l.file_size : buffer_size);
  if (l.file_size == 0 || (!l.extended && (entry.too_large || l.file.too_large))) {
    close_source(p);
    show_skipped(p, l.file_size == 0 ? zero_bytes_message : too_large_message);
    return Opened::skipped;
  }
  l.record_number = 0;
  return Opened::with_data;
}

// The next match with data in the command's search; skipped files (and matches that vanished
// between the search and the open) are passed over.
Source open_next_source(core::Program& p) {
  auto& l = p.link;
  for (;;) {
    if (!p.plat.drives.search_next(l.source_search)) {
      l.source_has_wildcards = false;
      l.file_size = 0;
      l.source_search = platform::DirSearch{};
      return Source::exhausted;
    }
    if (open_entry(p) == Opened::with_data) return Source::opened;
  }
}

Source open_first_source(core::Program& p, bool serving) {
  auto& l = p.link;
  std::uint8_t status = p.plat.drives.parse_file_name(
      std::string_view(l.source_text.data(), l.source_text.size()), l.source_pattern);
  Source result = Source::not_found;
  if (status != platform::parse_invalid_drive) {
    l.source_has_wildcards = status == platform::parse_wildcards;
    if (p.plat.drives.search_first(l.source_pattern, 0, l.source_search)) {
      switch (open_entry(p)) {
        case Opened::with_data:
          result = Source::opened;
          break;
        case Opened::skipped:
          result = l.source_has_wildcards ? open_next_source(p) : Source::only_skipped;
          break;
        case Opened::failed:
          break;
      }
    }
  }
  if (result == Source::not_found && !serving) {
    p.con.print_message(core::file_not_found_message);
    p.totals.source_missing(true);
  }
  return result;
}

// The header's 27 bytes.
std::vector<std::uint8_t> header_bytes(const LinkState& l) {
  std::vector<std::uint8_t> h;
  h.push_back(l.destination_pattern.drive);
  for (char c : l.file_name.name) h.push_back(static_cast<std::uint8_t>(c));
  for (std::uint16_t v : {l.entry_date, l.entry_time}) {
    h.push_back(static_cast<std::uint8_t>(v & 0xFF));
    h.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  for (char c : l.destination_pattern.name) h.push_back(static_cast<std::uint8_t>(c));
  return h;
}

void send_header(core::Program& p) {
  const std::vector<std::uint8_t> h = header_bytes(p.link);
  auto& port = p.serial;
  port.send_char(h[0]);
  link_pause(p);
  for (std::size_t i = 1; i <= name_size; ++i) {
    link_pause(p);
    port.send_char(h[i]);
  }
  for (std::size_t i = name_size + 1; i < h.size(); ++i) port.send_char(h[i]);
}

// The size field after "N" (the classic link's; the extended one sends it in the offer).
void send_size(core::Program& p) {
  send_u32(p, static_cast<std::uint32_t>(p.link.file_size));
}

// Extended link: the header and the 64-bit size in one checked message.
void send_offer(core::Program& p) {
  std::vector<std::uint8_t> fields = header_bytes(p.link);
  frames::put_u64(fields, p.link.file_size);
  say(p, said::offer, fields);
}

// The sending operator's answer to "E": a message on the extended link.
void answer_remote(core::Program& p, char letter) {
  if (p.link.extended) {
    say(p, letter);
  } else {
    p.serial.send_char(static_cast<std::uint8_t>(letter));
  }
}

// The overwrite question on reply "E"; a kept part whose bytes matched may be resumed.
ExistingFile overwrite_at_remote(core::Program& p, bool resumable) {
  if (!p.mode.verify_overwrite) {
    back_over_totals(p);
    p.con.write(resumable ? "    ... File existed and is resumed."
                          : "    ... File existed and is overwritten.");
    return resumable ? ExistingFile::resume : ExistingFile::overwrite;
  }
  for (;;) {
    back_over_totals(p);
    p.con.write(resumable ? "    ... Remote file exists: resume, overwrite, skip? (r/o/s)  "
                          : "    ... File exists at remote end, overwrite? (y/n)  ");
    ExistingFile choice;
    if (ask_existing_file(p, resumable, false, choice)) return choice;
  }
}

// The receiver's decision and what follows it; returns when the next file may be offered.
void send_one_file(core::Program& p) {
  auto& drives = p.plat.drives;
  ResumeOffer offer;
  for (;;) {
    const int reply =
        p.link.extended ? await_decision(p, "OETSFXU", offer) : receive_with_timeout(p);
    switch (reply) {
      case 'O':
      case 'U':
        if (p.link.extended) {
          // "U": the receiver keeps its part, whose bytes the offer's hash holds.
          const bool resume = reply == 'U' && offer.kept > 0;
          p.link.resume_from = resume ? offer.kept : 0;
          if (resume) {
            show_kept(p, offer.kept);
          } else {
            offer.hash.reset();
          }
          send_frames(p, offer.hash);
        } else if (reply == 'U') {
          continue;
        } else {
          send_file_data(p);
        }
        close_source(p);
        drives.flush_all();
        show_bytes_sent(p);
        // The extended receiver's confirmation comes while the next file is offered; it counts
        // the file then.
        if (p.link.extended) return;
        await_char(p, 'C');
        p.totals.file_sent();
        return;
      case 'E': {
        const ExistingFile choice = overwrite_at_remote(p, offer.kept > 0);
        if (choice == ExistingFile::skip) {
          answer_remote(p, 'N');
          // The receiver's "S" for it belongs to this file, not to the next one's decision
          // (the classic conversation passes over it in its next header's wait).
          if (p.link.extended) hear(p, "S");
          close_source(p);
          return;
        }
        if (choice == ExistingFile::resume) {
          answer_remote(p, 'U');
          continue;
        }
        offer.kept = 0;
        show_file_line(p);
        answer_remote(p, 'Y');
        continue;
      }
      case 'S':
        close_source(p);
        back_over_totals(p);
        p.con.write("    ...  aborted at remote end.");
        return;
      case 'T':
        close_source(p);
        p.con.print_message(same_date_message);
        return;
      case 'F':
      case 'X':
        close_source(p);
        p.con.print_message(reply == 'F' ? no_space_message : invalid_destination_message);
        p.enter_command_mode();
      default:
        continue;
    }
  }
}

// Extended link: the offers follow each other; the end waits for the last confirmations.
void send_offers(core::Program& p) {
  auto& l = p.link;
  for (;;) {
    show_file_line(p);
    p.totals.sending();
    l.bytes_sent = 0;
    if (l.file_size != 0) {
      send_offer(p);
      send_one_file(p);
      if (l.source_has_wildcards && open_next_source(p) == Source::opened) continue;
    }
    say(p, said::no_more);
    await_confirmations(p);
    p.enter_command_mode();
  }
}

void send_file_loop(core::Program& p) {
  auto& l = p.link;
  if (l.extended) send_offers(p);
  for (;;) {
    show_file_line(p);
    p.totals.sending();
    l.bytes_sent = 0;
    if (l.file_size == 0) {
      p.serial.send_char('*');
      p.enter_command_mode();
    }
    send_header(p);
    await_char(p, 'N');
    send_size(p);
    send_one_file(p);
    if (l.source_has_wildcards && open_next_source(p) == Source::opened) {
      p.serial.send_char('M');
      continue;
    }
    p.serial.send_char('D');
    p.enter_command_mode();
  }
}

}  // namespace

void send_files(core::Program& p, std::string_view line,
                const platform::FcbName& destination_pattern) {
  p.link.transfer_running = true;
  p.con.print_message(sending);
  p.totals.source_missing(false);
  p.link.destination_pattern = destination_pattern;
  line.substr(core::argument_position).copy(p.link.source_text.data(), source_text_size);
  auto& l = p.link;
  // A file too large for the classic link is opened only if the extended one may be had.
  l.extended = !p.options.classic_link && !l.partner_silent;
  if (open_first_source(p, false) != Source::opened) p.enter_command_mode();
  const bool wide = l.file_size > UINT32_MAX;
  if (partner_confirms(p)) {
    say(p, said::send_request);
    hear(p, std::string_view(&said::ready, 1));
    send_file_loop(p);
  } else {
    if (wide) {
      // The other copy is classic after all: the file is refused as the classic link does.
      close_source(p);
      show_skipped(p, too_large_message);
      if (!l.source_has_wildcards || open_next_source(p) != Source::opened) p.enter_command_mode();
    }
    p.serial.send_char('R');
  }
  await_char(p, 'I');
  send_file_loop(p);
}

void serve_extended_get(core::Program& p, std::span<const std::uint8_t> fields) {
  auto& l = p.link;
  l.transfer_running = true;
  p.con.print_message(sending);
  p.con.new_line();
  // A request of another length is nothing this side can serve: nothing is found.
  const bool sound = fields.size() == source_text_size + 1 + name_size;
  if (sound) {
    std::copy_n(fields.begin(), source_text_size, l.source_text.begin());
    l.destination_pattern.drive = fields[source_text_size];
    std::copy_n(fields.begin() + source_text_size + 1, name_size,
                l.destination_pattern.name.begin());
  }
  switch (sound ? open_first_source(p, true) : Source::not_found) {
    case Source::opened:
    case Source::exhausted:
      say(p, said::files_follow);
      send_file_loop(p);
      break;
    case Source::only_skipped:
      say(p, said::nothing_to_send);
      break;
    case Source::not_found:
      say(p, said::not_found);
      p.con.print_message(core::file_not_found_message);
      break;
  }
  let_conversation_end(p);
  p.enter_command_mode();
}

void serve_get_request(core::Program& p) {
  p.link.transfer_running = true;
  p.con.print_message(sending);
  p.con.new_line();
  p.serial.send_char('@');
  auto& l = p.link;
  for (char& c : l.source_text) c = static_cast<char>(receive_with_timeout(p));
  l.destination_pattern.drive = static_cast<std::uint8_t>(receive_with_timeout(p));
  for (char& c : l.destination_pattern.name) c = static_cast<char>(receive_with_timeout(p));
  switch (open_first_source(p, true)) {
    case Source::opened:
    case Source::exhausted:
      p.serial.send_char('Y');
      await_char(p, 'I');
      send_file_loop(p);
      break;
    case Source::only_skipped:
      p.serial.send_char('Z');
      break;
    case Source::not_found:
      p.serial.send_char('N');
      p.con.print_message(core::file_not_found_message);
      p.serial.send_char('Z');
      break;
  }
  p.enter_command_mode();
}

}  // namespace link_protocol
