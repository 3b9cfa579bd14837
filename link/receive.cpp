// Receiving files: the G command and the served S. Each incoming name gets the destination
// pattern, then the drive, the free space and an existing file (its date and time, and who
// decides about overwriting) are checked before the data is taken and the file is given the
// sender's date, time and exact size.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/program.h"
#include "link/fast_link.h"
#include "link/file_hash.h"
#include "link/frames.h"
#include "link/link.h"
#include "link/wire.h"

namespace link_protocol {

namespace {

constexpr const char* receiving = "Receiving file(s) ...                        ";
constexpr const char* header_damaged =
    "\n\r\x07The file's header was damaged on the line: transfer aborted.";

// A field of name characters followed only by blanks; at least min_length characters.
bool valid_field(const char* field, int length, int min_length) {
  int used = 0;
  while (used < length && field[used] != ' ') {
    if (!platform::valid_name_char(field[used])) return false;
    ++used;
  }
  for (int i = used; i < length; ++i) {
    if (field[i] != ' ') return false;
  }
  return used >= min_length;
}

// Names come over the line: only a plain 8.3 name is ever used as a destination.
bool valid_destination_name(const std::array<char, name_size>& name) {
  return valid_field(name.data(), 8, 1) && valid_field(name.data() + 8, 3, 0);
}

// The receiver's decision letter: a message on the extended link. Where this side ends the
// transfer after it, the message is let arrive first.
void tell(core::Program& p, char letter) {
  if (p.link.extended) {
    say(p, letter);
  } else {
    p.serial.send_char(static_cast<std::uint8_t>(letter));
  }
}
[[noreturn]] void tell_and_end(core::Program& p, char letter) {
  tell(p, letter);
  if (p.link.extended) let_conversation_end(p);
  p.enter_command_mode();
}

// A file whose destination exists: overwritten, skipped, or (on the extended link, when its
// bytes are the source's first ones) resumed.
ExistingFile decide_overwrite(core::Program& p, bool resumable) {
  auto& con = p.con;
  if (p.mode.operator_command) {
    if (!p.mode.verify_overwrite) {
      if (resumable) {
        con.write("    ... File existed and is resumed.");
        return ExistingFile::resume;
      }
      con.write("    ... File existed and is overwritten.");
      return ExistingFile::overwrite;
    }
    con.write(resumable ? local_exists_resumable_question
                        : "    ... File exists at local end, overwrite? (y/n)  ");
    for (;;) {
      ExistingFile choice;
      if (ask_existing_file(p, resumable, true, choice)) return choice;
    }
  }
  // Serving the other copy's S: its operator decides.
  tell(p, 'E');
  for (;;) {
    const int reply = p.link.extended ? hear(p, "YNU").kind : receive_with_timeout(p);
    if (reply == 'Y') return ExistingFile::overwrite;
    if (reply == 'N') return ExistingFile::skip;
    if (reply == 'U' && resumable) return ExistingFile::resume;
  }
}

// Extended link: whether the existing destination is a part of the source that may be
// resumed: shorter, and its bytes hash as the source's first bytes do. hash then holds them.
// A part with other names is not: appending would write into them too (overwriting replaces it).
bool kept_part_matches(core::Program& p, std::uint64_t& kept, FileHash& hash) {
  auto& l = p.link;
  platform::DosFile existing;
  existing.record_size = 1;
  if (!p.plat.drives.open(l.file_name, existing)) return false;
  const std::uint64_t size = existing.full_size;
  bool read =
      !existing.shared && size > 0 && size < l.file_size && hash_prefix(p, existing, size, hash);
  p.plat.drives.close(existing);
  if (!read || !prefix_matches(p, size, hash.digest())) return false;
  kept = size;
  return true;
}

// Receives one file after its header and size; returns when the next may come.
void receive_one_file(core::Program& p) {
  auto& l = p.link;
  auto& drives = p.plat.drives;
  if (p.settings.os_version >= 2) {
    std::uint8_t drive = l.file_name.drive;
    // A drive that is not there gets its refusal below, not a space figure.
    if (drives.drive_exists(drive)) {
      // The extended link compares real figures; the classic one those of its 32-bit fields.
      std::uint64_t free = l.extended ? drives.free_space64(drive) : query_free_space(p, drive);
      platform::DosFile existing;
      existing.record_size = 1;
      if (drives.open(l.file_name, existing)) {
        free += l.extended ? existing.full_size : existing.size;
        // The size too: a part kept by a broken transfer is dated by its cut, which may fall
        // in the source's 2-second slot, and is then still short.
        l.same_date_time = existing.date == l.incoming_date && existing.time == l.incoming_time &&
                           existing.full_size == l.file_size;
        drives.close(existing);
      }
      if (free < l.file_size) {
        show_file_line(p);
        p.con.print_message(no_space_message);
        tell_and_end(p, 'F');
      }
    }
  }
  FileHash hash;
  std::uint64_t kept = 0;
  bool resume = false;
  bool offered = false;
  for (;;) {
    Destination destination = prepare_destination(p);
    if (destination == Destination::invalid) {
      p.con.new_line();
      p.con.print_message(invalid_destination_message);
      tell_and_end(p, 'X');
    }
    if (destination == Destination::created) break;
    if (l.same_date_time) {
      p.con.print_message(same_date_message);
      tell(p, 'T');
      return;
    }
    const bool resumable = l.extended && !offered && kept_part_matches(p, kept, hash);
    offered = true;
    const ExistingFile choice = decide_overwrite(p, resumable);
    if (choice == ExistingFile::skip) {
      tell(p, 'S');
      return;
    }
    if (choice == ExistingFile::resume) {
      // The kept part stays; only the rest travels.
      l.file = platform::DosFile{};
      l.file.record_size = buffer_size;
      // It may have been given another name while the operator was asked.
      if (!drives.open(l.file_name, l.file) || l.file.shared) {
        drives.close(l.file);
        p.con.new_line();
        p.con.print_message(invalid_destination_message);
        tell_and_end(p, 'X');
      }
      l.link_file_open = true;
      l.receiving_file = true;
      resume = true;
      break;
    }
    l.overwrite_confirmed = true;
  }
  if (l.extended) {
    l.resume_from = resume ? kept : 0;
    if (resume) {
      show_kept(p, kept);
      say(p, 'U');
    } else {
      hash.reset();
      say(p, 'O');
    }
    receive_frames(p, hash);
  } else {
    p.serial.send_char('O');
    receive_file_data(p);
  }
  l.file.date = l.incoming_date;
  l.file.time = l.incoming_time;
  l.file.stamp = true;
  l.file.size = static_cast<std::uint32_t>(l.announced_size);
  if (l.extended) {
    l.file.full_size = l.announced_size;
    l.file.wide = true;
  }
  // The extended link confirms the file once it is on the disk, while the next one comes.
  const bool closed = l.extended ? drives.close_later(l.file) : drives.close(l.file);
  drives.flush_all();
  l.link_file_open = false;
  l.receiving_file = false;
  if (!closed) {
    // Not confirmed with "C": the other side ends through its time-out, nothing counted.
    p.con.print_message(close_failed_message);
    p.exchange_broken();
    p.input.report_failure();
    p.enter_command_mode();
  }
  show_bytes_to_come(p);
  p.totals.file_received();
  if (l.extended) {
    ++l.unsynced_files;
    confirm_synced(p);
  } else {
    p.serial.send_char('C');
  }
}

void wait_for_more_or_done(core::Program& p) {
  for (;;) {
    const int ch = receive_with_timeout(p);
    if (ch == 'M') return;
    if (ch == 'D') p.enter_command_mode();
  }
}

}  // namespace

std::uint32_t query_free_space(core::Program& p, std::uint8_t drive) {
  if (p.settings.os_version == 1) return 0;
  return p.plat.drives.free_space(drive);
}

Destination create_file(core::Program& p, const platform::FcbName& name, bool overwrite_confirmed,
                        std::uint16_t record_size, platform::DosFile& file) {
  auto& drives = p.plat.drives;
  if (!overwrite_confirmed) {
    platform::DirSearch search;
    if (drives.search_first(name, 0, search)) return Destination::exists;
  }
  file = platform::DosFile{};
  file.record_size = record_size;
  if (!drives.create(name, file)) return Destination::invalid;
  return Destination::created;
}

Destination prepare_destination(core::Program& p) {
  auto& l = p.link;
  auto& drives = p.plat.drives;
  if (!p.terminal.terminal_mode_active) {
    if (l.file_name.drive == 0) {
      l.file_name.drive = static_cast<std::uint8_t>(drives.current_drive() + 1);
    }
    if (l.file_name.drive > 26 || !valid_destination_name(l.file_name.name)) {
      return Destination::invalid;
    }
    std::string text(1, static_cast<char>('A' + l.file_name.drive - 1));
    text += ':';
    const auto& n = l.file_name.name;
    for (int i = 0; i < 8 && n[i] != ' '; ++i) text += n[i];
    text += '.';
    text.append(n.data() + 8, 3);
    platform::FcbName parsed;
    if (drives.parse_file_name(text, parsed) == platform::parse_invalid_drive) {
      return Destination::invalid;
    }
    l.file_name = parsed;
    p.con.new_line();
    print_file_name(p);
  }
  auto record_size =
      static_cast<std::uint16_t>(l.file_size < buffer_size ? l.file_size : buffer_size);
  if (record_size == 0) record_size = 1;
  const Destination made = create_file(p, l.file_name, l.overwrite_confirmed, record_size, l.file);
  if (made == Destination::exists && !p.mode.operator_command) {
    p.con.write("    ... File exists, awaiting remote command.");
  }
  if (made != Destination::created) return made;
  l.link_file_open = true;
  l.receiving_file = !p.terminal.terminal_mode_active;
  if (!p.terminal.terminal_mode_active) {
    p.con.write(total_bytes_text(l.file_size));
  }
  l.record_number = 0;
  return Destination::created;
}

// Extended link: the offers, each a checked message with the classic header and the 64-bit
// size, until the sender says there are no more.
[[noreturn]] void receive_offers(core::Program& p) {
  auto& l = p.link;
  static constexpr char offer_or_end[] = {said::offer, said::no_more, 0};
  for (;;) {
    p.totals.receiving();
    l.overwrite_confirmed = false;
    l.same_date_time = false;
    const conversation::Message m = hear(p, offer_or_end);
    if (m.kind == said::no_more) {
      // Every file confirmed once it is on the disk, and the last confirmation let arrive.
      p.plat.drives.wait_for_syncs();
      confirm_synced(p);
      let_conversation_end(p);
      p.enter_command_mode();
    }
    const std::vector<std::uint8_t>& f = m.fields;
    if (f.size() != header_name_bytes + 4 + name_size + 8) {
      // Nothing is answered: the sender ends through its time-out.
      p.con.print_message(header_damaged);
      p.exchange_broken();
      p.input.report_failure();
      p.enter_command_mode();
    }
    l.file_name = platform::FcbName{};
    l.file_name.drive = f[0];
    std::copy_n(f.begin() + 1, name_size, l.file_name.name.begin());
    std::size_t at = header_name_bytes;
    l.incoming_date = static_cast<std::uint16_t>(f[at] | f[at + 1] << 8);
    l.incoming_time = static_cast<std::uint16_t>(f[at + 2] | f[at + 3] << 8);
    at += 4;
    for (char& c : l.file_name.name) {
      const auto ch = static_cast<char>(f[at++]);
      if (ch != '?') c = ch;
    }
    l.file_size = frames::get_u64(f.data() + at);
    l.announced_size = l.file_size;
    receive_one_file(p);
  }
}

void receive_files(core::Program& p) {
  auto& l = p.link;
  l.transfer_running = true;
  p.con.print_message(receiving);
  if (l.extended) {
    // Serving the other copy's S: its request is answered; G's offers follow its answer.
    if (!p.mode.operator_command) say(p, said::ready);
    receive_offers(p);
  }
  for (;;) {
    p.totals.receiving();
    l.overwrite_confirmed = false;
    l.same_date_time = false;
    p.serial.send_char('I');
    // Header: a "*" in its first 12 bytes ends the transfer.
    std::vector<std::uint8_t> header;
    l.file_name = platform::FcbName{};
    for (std::size_t i = 0; i < header_name_bytes; ++i) {
      int ch = receive_with_timeout(p);
      if (ch == '*') p.enter_command_mode();
      header.push_back(static_cast<std::uint8_t>(ch));
      if (i == 0) {
        l.file_name.drive = static_cast<std::uint8_t>(ch);
      } else {
        l.file_name.name[i - 1] = static_cast<char>(ch);
      }
    }
    l.incoming_date = receive_u16(p);
    l.incoming_time = receive_u16(p);
    for (std::uint16_t v : {l.incoming_date, l.incoming_time}) {
      header.push_back(static_cast<std::uint8_t>(v & 0xFF));
      header.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    for (char& c : l.file_name.name) {
      int ch = receive_with_timeout(p);
      header.push_back(static_cast<std::uint8_t>(ch));
      if (ch != '?') c = static_cast<char>(ch);
    }
    p.serial.send_char('N');
    l.file_size = receive_u32(p);
    l.announced_size = l.file_size;
    receive_one_file(p);
    wait_for_more_or_done(p);
  }
}

void get_files(core::Program& p, std::string_view line,
               const platform::FcbName& destination_pattern) {
  p.link.transfer_running = true;
  if (partner_confirms(p)) {
    std::vector<std::uint8_t> fields;
    for (char c : line.substr(core::argument_position, source_text_size)) {
      fields.push_back(static_cast<std::uint8_t>(c));
    }
    fields.resize(source_text_size, ' ');
    fields.push_back(destination_pattern.drive);
    for (char c : destination_pattern.name) fields.push_back(static_cast<std::uint8_t>(c));
    say(p, said::get_request, fields);
    static constexpr char answers[] = {said::files_follow, said::not_found, said::nothing_to_send,
                                       0};
    switch (hear(p, answers).kind) {
      case said::files_follow:
        receive_files(p);
        return;
      case said::not_found:
        p.con.print_message(core::file_not_found_message);
        return;
      default:
        back_over_totals(p);
        p.con.write(zero_bytes_message);
        return;
    }
  } else {
    do {
      p.serial.send_char('P');
    } while (receive_with_timeout(p) != '@');
  }
  for (char c : line.substr(core::argument_position, source_text_size)) {
    p.serial.send_char(static_cast<std::uint8_t>(c));
  }
  p.serial.send_char(destination_pattern.drive);
  for (char c : destination_pattern.name) p.serial.send_char(static_cast<std::uint8_t>(c));
  for (;;) {
    switch (receive_with_timeout(p)) {
      case 'Y':
        receive_files(p);
        return;
      case 'N':
        p.con.print_message(core::file_not_found_message);
        return;
      case 'Z':
      case 'D':
        back_over_totals(p);
        p.con.write(zero_bytes_message);
        return;
      default:
        break;
    }
  }
}

}  // namespace link_protocol
