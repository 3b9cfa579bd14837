// The batch transfers' files on the drives: the received name policy, resume and new names,
// and the sent files found by the drives' search.
#include "transfer/drive_files.h"

#include <sys/stat.h>
#include <zlib.h>

#include <ctime>

#include "core/kept_file.h"
#include "core/program.h"
#include "link/link.h"

namespace transfer {

namespace {

// The longest prefix of text within limit bytes that does not end inside a UTF-8 character.
std::string cut_at_character(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped. If it is a continuation byte, the cut would split a
  // character, so end moves back to that character's first byte: "a" plus a two-byte character,
  // cut at 2, leaves "a".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// With a command file active or the console's input at its end there is no operator to answer, and
// ask decides by itself.
bool may_ask(core::Program& p) {
  return !p.input.command_file_active && !p.plat.console.input_ended();
}

}  // namespace

// Keeps only what follows the last slash or backslash, so "../a/x.txt" becomes "x.txt". Control
// characters and leading dots go too; a name with nothing left, such as "..", becomes
// unnamed_file.
std::string safe_name(std::string_view offered) {
  const std::size_t separator = offered.find_last_of("/\\");
  if (separator != std::string_view::npos) offered.remove_prefix(separator + 1);
  std::string name;
  for (const char c : offered) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    // Tests what was kept so far, not the position, so a dot that follows only dropped characters
    // counts as leading.
    if (c == '.' && name.empty()) continue;
    name += c;
  }
  name = cut_at_character(std::move(name), max_name_bytes);
  return name.empty() ? std::string(unnamed_file) : name;
}

std::string kept_text(const std::string& shown_name, std::uint64_t on_disk,
                      std::optional<std::uint64_t> size) {
  if (size) return core::kept_incomplete_text(shown_name, on_disk, *size);
  return shown_name + " kept incomplete: " + std::to_string(on_disk) + " bytes.";
}

// Tries "A.TXT.1", "A.TXT.2" and so on up to 9999. A long name is shortened to make room for the
// suffix, so the result stays within max_name_bytes. An empty result means that every candidate
// was taken.
std::string free_name(const std::string& name,
                      const std::function<bool(const std::string&)>& taken) {
  for (unsigned n = 1; n <= 9999; ++n) {
    // Appended, not added to a literal: GCC 12 at -O3 warns falsely about that.
    std::string suffix = ".";
    suffix += std::to_string(n);
    std::string candidate = cut_at_character(name, max_name_bytes - suffix.size()) + suffix;
    if (!taken(candidate)) return candidate;
  }
  return "";
}

DriveSink::~DriveSink() {
  // A session that returned without closing (it should not): what came is kept.
  if (p_.transfer.file_open) close(false);
}

// True leaves file open for the caller to take over or close; false leaves it closed. The kept
// file must be shorter than the offer and not empty: 400 bytes of an offered 1000 may go on, while
// 1000 of 1000 may not.
bool DriveSink::resumable(const Offer& offer, const PrefixCheck& prefix_matches,
                          const std::string& name, platform::DosFile& file) {
  auto& drives = p_.plat.drives;
  if (!offer.size || !drives.open_host_file(name, file)) return false;
  const std::uint64_t kept = file.full_size;
  // A kept file with other names is not appended to: that would change them too.
  bool ok = !file.shared && kept > 0 && kept < *offer.size;
  uLong crc = ::crc32(0, nullptr, 0);
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (std::uint64_t at = 0; ok && at < kept;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), kept - at));
    const std::int64_t got = drives.read_at(file, at, buffer.data(), want);
    // A short read refuses the resume as an error does, since the CRC would not cover the whole
    // kept part.
    if (got != static_cast<std::int64_t>(want)) {
      ok = false;
      break;
    }
    crc = ::crc32(crc, buffer.data(), static_cast<uInt>(want));
    at += want;
  }
  // Asked last, and only with a CRC over all the kept bytes, so the session can compare them with
  // the sender's first kept bytes.
  if (ok) ok = prefix_matches(kept, static_cast<std::uint32_t>(crc));
  if (!ok) drives.close(file);
  return ok;
}

Existing DriveSink::ask(bool resumable) {
  // Without a matching beginning nothing is asked: the existing file stays and the new one gets
  // another name.
  if (!resumable) return Existing::new_name;
  if (!may_ask(p_)) return Existing::resume;
  p_.con.new_line();
  p_.con.write(link_protocol::local_exists_resumable_question);
  link_protocol::ExistingFile choice;
  // Repeats until an answer is accepted; choice has no value before that.
  while (!link_protocol::ask_existing_file(p_, true, false, choice)) {
  }
  p_.con.new_line();
  switch (choice) {
    case link_protocol::ExistingFile::resume:
      return Existing::resume;
    case link_protocol::ExistingFile::overwrite:
      return Existing::overwrite;
    case link_protocol::ExistingFile::skip:
      break;
  }
  return Existing::skip;
}

Sink::Placement DriveSink::open(const Offer& offer, const PrefixCheck* prefix_matches) {
  auto& drives = p_.plat.drives;
  auto& t = p_.transfer;
  // One record in p.transfer serves all files, so one still open must be closed, as incomplete,
  // before it is filled again.
  if (t.file_open) close(false);
  Placement place;
  std::string name = safe_name(offer.name);
  if (drives.host_directory().empty()) {
    place.shown_name = name;
    place.reason = "the current directory cannot be reached";
    return place;
  }
  platform::DosFile kept;
  Existing what = Existing::new_name;
  bool exists = drives.host_name_taken(name);
  if (exists) {
    const bool can_resume =
        prefix_matches != nullptr && resumable(offer, *prefix_matches, name, kept);
    what = ask(can_resume);
    // resumable may have left the file open. Unless the resume goes ahead, it is closed before the
    // name is overwritten or skipped.
    if (what != Existing::resume && kept.is_open()) drives.close(kept);
  }
  bool made = false;
  if (!exists) {
    made = drives.create_host_file(name, false, t.file);
  } else if (what == Existing::resume) {
    // t.file takes over the open file, so from here it is closed through p.transfer and not
    // through kept.
    t.file = kept;
    place.offset = kept.full_size;
    made = true;
  } else if (what == Existing::overwrite) {
    made = drives.create_host_file(name, true, t.file);
  } else if (what == Existing::skip) {
    place.verdict = Verdict::skip;
    place.shown_name = name;
    return place;
  } else {
    const std::string other =
        free_name(name, [&](const std::string& n) { return drives.host_name_taken(n); });
    // With no free name made stays false, and the offer is refused below with a reason.
    if (!other.empty()) {
      screen_.note("    " + name + " exists: receiving as " + other);
      name = other;
      made = drives.create_host_file(name, false, t.file);
    }
  }
  place.shown_name = name;
  if (!made) {
    place.reason = "the file could not be created";
    return place;
  }
  place.verdict = what == Existing::resume && exists ? Verdict::resume : Verdict::write;
  // Set only once a file is really open, so a refused offer leaves nothing for close or abandon to
  // act on.
  t.file_open = true;
  t.receiving = true;
  t.shown_name = name;
  t.size = offer.size;
  // The resume offset, or 0 for a new file: the first write lands right behind what is kept.
  position_ = place.offset;
  mtime_ = offer.mtime;
  return place;
}

bool DriveSink::write(const std::uint8_t* data, std::size_t count) {
  auto& t = p_.transfer;
  if (!t.file_open) return false;
  if (!p_.plat.drives.write_at(t.file, position_, data, count)) return false;
  // Moves on only after a successful write, so a failed one leaves the position where it was.
  position_ += count;
  return true;
}

bool DriveSink::close(bool complete) {
  auto& t = p_.transfer;
  if (!t.file_open) return true;
  auto& f = t.file;
  // Forgotten first: a break served while the line below is shown finds nothing to close.
  t.file_open = false;
  // Written by offset: a byte beyond the offered size is never kept.
  f.wide = true;
  // XMODEM fills up its last block: 1000 offered bytes arrive as eight blocks of 128, 1024 in all,
  // and are cut back to 1000.
  if (t.size && f.full_size > *t.size) f.full_size = *t.size;
  // Only a complete file takes the sender's time.
  if (complete && mtime_) {
    const std::time_t when = static_cast<std::time_t>(*mtime_);
    std::tm tm{};
    // tm_year counts from 1900, and DOS dates begin in 1980, hence 80. An earlier time is not
    // applied.
    if (::localtime_r(&when, &tm) != nullptr && tm.tm_year >= 80) {
      f.date = platform::pack_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
      f.time = platform::pack_time(tm.tm_hour, tm.tm_min, tm.tm_sec);
      f.stamp = true;
    }
  }
  const std::uint64_t on_disk = f.full_size;
  const bool ok = p_.plat.drives.close(f);
  if (!complete) {
    screen_.note(kept_text(t.shown_name, on_disk, t.size));
  }
  return ok;
}

DriveSource::~DriveSource() {
  close();
}

// May be called once for each name; the matches gather in found_ in the order found. A file
// matched by two patterns is listed twice.
bool DriveSource::add(std::string_view pattern) {
  auto& drives = p_.plat.drives;
  platform::DirSearch search;
  if (!drives.find_first(pattern, 0, search)) return false;
  do {
    // Only the drive, directory and entry are carried over, which is what open_found is later
    // given; the running search itself stays in search.
    platform::DirSearch one;
    one.drive = search.drive;
    one.host_dir = search.host_dir;
    one.entry = search.entry;
    found_.push_back(std::move(one));
  } while (drives.search_next(search));
  return true;
}

bool DriveSource::open(std::size_t index, File& file, std::string& reason) {
  auto& t = p_.transfer;
  // The previous file is closed first, even if the index then proves to be out of range.
  close();
  if (index >= found_.size()) {
    reason = "no such file";
    return false;
  }
  const auto& found = found_[index];
  if (!p_.plat.drives.open_found(found, t.file)) {
    reason = "it cannot be read";
    return false;
  }
  t.file_open = true;
  t.receiving = false;
  t.shown_name = found.entry.host_name;
  t.size = t.file.full_size;
  file.name = found.entry.host_name;
  // Taken from the file just opened, not from the search entry, which may be older.
  file.size = t.file.full_size;
  struct stat st {};
  // A failed fstat does not refuse the file; time and mode then keep their defaults. The mask
  // leaves the permission bits alone, so 0100644 becomes 0644.
  if (::fstat(t.file.fd, &st) == 0) {
    file.mtime = st.st_mtime;
    file.mode = st.st_mode & 0777;
  }
  return true;
}

std::int64_t DriveSource::read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
  auto& t = p_.transfer;
  if (!t.file_open) return -1;
  return p_.plat.drives.read_at(t.file, offset, buffer, count);
}

void DriveSource::close() {
  auto& t = p_.transfer;
  // DriveSink uses the same record, so a file being received is left for its own close.
  if (!t.file_open || t.receiving) return;
  t.file_open = false;
  p_.plat.drives.close(t.file);
}

}  // namespace transfer
