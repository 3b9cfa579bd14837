// Directory listings, local (L) and of the other copy (R, and the served "D"), the path built
// from a typed drive and path, the volume line and the totals requests.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/program.h"
#include "link/fast_link.h"
#include "link/link.h"
#include "link/wire.h"

namespace link_protocol {

namespace {

constexpr const char* old_system_notice = " [Remote computer runs MS-DOS prior to Version 2.0]";
// The three backspaces step back over the "is " that show_volume_line has just printed, so the
// line reads "drive C: has not been set." The '$' ends the text.
constexpr const char* no_label = "\x08\x08\x08has not been set.$";

// 'A' gives 1 and 'Z' gives 26. Lower case gives 0xFF like any other character, so the letter must
// be upper case already; build_path and read_volume_label take 0xFF as no drive and ask nothing of
// it.
std::uint8_t drive_number_of(char letter) {
  return letter >= 'A' && letter <= 'Z' ? static_cast<std::uint8_t>(letter - 'A' + 1) : 0xFF;
}

// The path after "X:\\" as text, up to its terminating zero.
std::string path_rest(const PathText& path) {
  std::string s;
  for (std::size_t i = 3; i < path.size() && path[i] != 0; ++i) s += path[i];
  return s;
}

// "X:\\" and rest, when rest fits.
bool set_path(core::Program& p, const std::string& rest) {
  // Tested before anything is written: a path that is too long leaves path_text as it was.
  if (rest.size() > path_capacity) return false;
  auto& path = p.link.path_text;
  // The zeros end the text for path_rest and show_path, and clear what a longer path left behind;
  // the whole array also travels on the line.
  path.fill(0);
  path[0] = p.link.drive_letter;
  path[1] = ':';
  path[2] = '\\';
  std::memcpy(path.data() + 3, rest.data(), rest.size());
  return true;
}

using LineCopy = std::array<char, core::line_text_size>;

// A copy of the command line with the default name filled in: "*.*" where no argument, or no
// name after a drive, was given.
LineCopy with_default_names(std::string_view line) {
  LineCopy copy;
  // Blanks stand for whatever the line does not fill, so the tests below can look at fixed
  // columns. "L" becomes "L *.*", and "L B:" becomes "L B:*.*".
  copy.fill(' ');
  line.copy(copy.data(), copy.size());
  if (copy[2] == ' ') {
    std::memcpy(copy.data() + 2, "*.*", 3);
  } else if (copy[4] == ' ') {
    std::memcpy(copy.data() + 4, "*.*", 3);
  }
  return copy;
}

// The size is the real one (also past 32 bits), widened past eight digits as ever.
std::string date_text(const platform::DirEntry& e) {
  std::string s = format_wide(e.full_size, 8) + "  ";
  // The packed date holds the day in its low 5 bits, the month in the next 4 and the years since
  // 1980 above them: 0x5A21 is day 1, month 1, year 45, shown as 01-01-25.
  s += core::format_two_digits(static_cast<std::uint8_t>(e.date & 0x1F)) + "-";
  s += core::format_two_digits(static_cast<std::uint8_t>((e.date >> 5) & 0x0F)) + "-";
  // The year of the century: two digits hold it in every century.
  s += core::format_two_digits(static_cast<std::uint8_t>((1980 + (e.date >> 9)) % 100)) + "  ";
  // Hours are the top 5 bits and minutes the 6 below them: 0x6C80 shows as 13:36. The low 5 bits,
  // the seconds, are not shown.
  s += core::format_two_digits(static_cast<std::uint8_t>(e.time >> 11)) + ":";
  s += core::format_two_digits(static_cast<std::uint8_t>((e.time >> 5) & 0x3F)) + "  ";
  return s;
}

// One entry in 16 columns (40 with the date option).
void show_entry(core::Program& p, const platform::DirEntry& e, bool date_option) {
  // The name comes as 8 characters and a 3-character extension without a dot. With four blanks
  // that is 15 columns, and either branch below adds the sixteenth.
  std::string text(e.name.data(), name_size);
  text += "    ";
  if (e.attributes == platform::attr_directory) {
    // Covers the extension and two of the blanks, so a directory's extension is not shown.
    text.replace(8, 5, "<DIR>");
    text += ' ';
  } else {
    text.insert(8, 1, ' ');
  }
  // The backspaces take back three of the trailing blanks: 13 columns plus the 27 of the date text
  // make 40. A size of more than eight digits widens the row.
  if (date_option) text += "\x08\x08\x08" + date_text(e);
  p.con.write(text);
  p.totals.entry_listed();
}

// Without two, any name that starts with a dot matches, ".." included, so callers test for two
// dots first.
bool is_dot_entry(const platform::DirEntry& e, bool two) {
  return e.name[0] == '.' && (!two || e.name[1] == '.');
}

void send_bytes(core::Program& p, const char* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) p.serial.send_char(static_cast<std::uint8_t>(data[i]));
}

// The classic link's 32-bit fields hold a figure past them at their largest value.
std::uint32_t held32(std::uint64_t value) {
  return value > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(value);
}

// The reader must choose the same width; otherwise everything after the figure is read from the
// wrong byte.
void send_figure(core::Program& p, std::uint64_t value, bool wide) {
  if (wide) {
    send_u64(p, value);
  } else {
    send_u32(p, held32(value));
  }
}

// The answering half of fetch_remote_total: it waits for the request character, marks the start of
// the figure with '%', then sends it.
void reply_total(core::Program& p, char request, std::uint64_t value, bool wide) {
  await_char(p, static_cast<std::uint8_t>(request));
  p.serial.send_char('%');
  link_pause(p);
  send_figure(p, value, wide);
}

}  // namespace

std::string path_string(const PathText& path) {
  return std::string(path.data(), 3) + path_rest(path);
}

char current_letter(core::Program& p) {
  // current_drive counts from 0 for A, unlike the drive numbers of drive_number_of, which start at
  // 1.
  return static_cast<char>('A' + p.plat.drives.current_drive());
}

// Sets drive_letter and path_text from arg; false means the path did not fit. With WORK as the
// current directory of C, a listing of a blank argument gives C:\WORK\*.*, and one of "\A.TXT"
// looks in the root.
bool build_path(core::Program& p, PathMode mode, std::string_view arg) {
  auto& l = p.link;
  auto& drives = p.plat.drives;
  // Reading past the end gives a blank, so a short or empty argument behaves like one padded with
  // blanks.
  auto at = [&](std::size_t i) { return i < arg.size() ? arg[i] : ' '; };
  // Up to the first blank (or the end of the argument).
  auto word = [&](std::size_t from) {
    std::string s;
    for (std::size_t i = from; i < arg.size() && arg[i] != ' '; ++i) s += arg[i];
    return s;
  };
  std::size_t rest = 0;
  bool whole_directory = at(0) == ' ';
  if (!whole_directory) {
    if (at(1) == ':') {
      char c = at(0);
      // Upper case is needed here because drive_number_of knows no other letters.
      l.drive_letter = static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
      rest = 2;
    } else {
      l.drive_letter = current_letter(p);
    }
    whole_directory = at(rest) == ' ';
  } else {
    l.drive_letter = current_letter(p);
  }
  const std::uint8_t drive = drive_number_of(l.drive_letter);
  const std::string cwd = drive == 0xFF ? std::string() : drives.current_directory(drive);
  std::string path;
  if (whole_directory) {
    path = cwd;
    // Changing to a blank path means the current directory itself, so no backslash or pattern is
    // added and no search is made.
    if (mode == PathMode::changing) return set_path(p, path);
    if (!path.empty() && path.back() != '\\') path += '\\';
  } else if (at(rest) == '\\') {
    // Skips the typed backslash, since set_path puts its own after the drive.
    path = word(rest + 1);
  } else {
    path = cwd;
    if (!path.empty() && path.back() != '\\') path += '\\';
    path += word(rest);
  }
  // The path from the root: an empty one is the root itself, which ends with its backslash.
  const bool ends_with_backslash = path.empty() || path.back() == '\\';
  if (ends_with_backslash) {
    // A path that ends in a backslash, or the root, can only name a directory, so a listing takes
    // all its files without searching first.
    if (mode == PathMode::listing) return set_path(p, path + "*.*");
  }
  // The search below reads path_text, so it must be set by now.
  if (!set_path(p, path)) return false;
  if (path.find_first_of("?*") != std::string::npos) return true;
  platform::DirSearch search;
  // Searched without the directory attribute: a name found here stays as typed. In a listing, a
  // name that is not found is taken for a directory, so TOOLS becomes TOOLS\*.*; if there is none,
  // the caller's own search finds nothing.
  if (drives.find_first(path_string(l.path_text), 0, search)) return true;
  if (mode == PathMode::listing) {
    std::string listed = path + (ends_with_backslash ? "" : "\\") + "*.*";
    return set_path(p, listed);
  }
  return true;
}

// Leaves volume_text ended by '$' with or without a label; show_volume_line stops there.
void read_volume_label(core::Program& p) {
  auto& v = p.link.volume_text;
  v.fill(' ');
  std::uint8_t drive = drive_number_of(p.link.drive_letter);
  std::string label = drive == 0xFF ? std::string() : p.plat.drives.volume_label(drive);
  if (label.empty()) {
    std::memcpy(v.data(), no_label, std::strlen(no_label));
    return;
  }
  // Pads or cuts the label to the exact size copied next, so the copy stays within the string.
  label.resize(name_size, ' ');
  std::memcpy(v.data(), label.data(), name_size);
  v[name_size] = '$';
}

void show_volume_line(core::Program& p) {
  std::string text = " Volume ID for drive ";
  text += p.link.drive_letter;
  text += ": is ";
  for (char c : p.link.volume_text) {
    if (c == '$') break;
    text += c;
  }
  p.con.print_message(text);
}

void show_path(core::Program& p) {
  const auto& path = p.link.path_text;
  std::string text;
  for (std::size_t i = 0; i < path.size() && path[i] != 0; ++i) {
    if (path[i] == '\\' && i + 3 < path.size() && path[i + 1] == '*' && path[i + 3] == '*') {
      if (i > 0 && path[i - 1] == ':') text += '\\';
      break;
    }
    text += path[i];
  }
  p.con.write(text);
}

void list_local_directory(core::Program& p, std::string_view line, bool date_option) {
  auto& con = p.con;
  auto& drives = p.plat.drives;
  con.new_line();
  if (p.settings.os_version == 1) {
    const LineCopy text = with_default_names(line);
    const std::string_view named(text.data(), text.size());
    con.print_message(" Local Directory for ");
    // Drops the command letter and keeps the blank and the argument.
    con.write(named.substr(1));
    con.new_line();
    platform::FcbName pattern;
    platform::DirSearch search;
    if (drives.parse_file_name(named.substr(core::argument_position), pattern) ==
        platform::parse_invalid_drive) {
      con.print_message(core::file_not_found_message);
      return;
    }
    p.totals.listing_of(core::Listing::local, pattern.drive);
    if (!drives.search_first(pattern, 0, search)) {
      con.print_message(core::file_not_found_message);
      return;
    }
    do {
      p.totals.entry_listed();
      p.con.write(platform::spaced_name(search.entry.name) + "    ");
    } while (drives.search_next(search));
    return;
  }
  if (!build_path(p, PathMode::listing, line.substr(core::argument_position))) {
    con.print_message(core::file_not_found_message);
    return;
  }
  // Needs the letter build_path has just set, as do the label and the heading that follow.
  p.totals.listing_of(core::Listing::local, drive_number_of(p.link.drive_letter));
  read_volume_label(p);
  show_volume_line(p);
  con.new_line();
  con.print_message(" Local Directory for ");
  show_path(p);
  con.new_line();
  con.new_line();
  platform::DirSearch search;
  // The directory attribute brings subdirectories into the listing along with the files.
  if (!drives.find_first(path_string(p.link.path_text), platform::attr_directory, search)) {
    con.print_message(core::file_not_found_message);
    return;
  }
  do {
    const platform::DirEntry& e = search.entry;
    if (is_dot_entry(e, true) || is_dot_entry(e, false)) {
      // Both texts fill the same 16 columns as show_entry, to keep the rows aligned.
      std::string text =
          is_dot_entry(e, true) ? ".." + std::string(14, ' ') : "." + std::string(15, ' ');
      if (date_option) text += "\x08\x08\x08" + date_text(e);
      con.write(text);
      p.totals.entry_listed();
    } else {
      show_entry(p, e, date_option);
    }
    p.totals.bytes_listed(e.full_size);
  } while (drives.search_next(search));
}

void list_remote_directory(core::Program& p, std::string_view line, bool date_option) {
  auto& l = p.link;
  auto& con = p.con;
  con.new_line();
  const LineCopy text = with_default_names(line);
  // A copy that confirmed the probe gets the request whose sizes and totals are 64 bits wide.
  const bool wide = partner_confirms(p);
  p.totals.listing_of(core::Listing::remote, 0, wide);
  if (wide) {
    say(p, static_cast<char>(extended_directory));
  } else {
    p.serial.send_char('D');
  }
  await_char(p, '+');
  link_pause(p);
  // A fixed number of characters goes out, blanks included, because the other side reads by count
  // and not up to an end mark.
  send_bytes(p, text.data(), directory_request_size);
  for (;;) {
    int ch = receive_with_timeout(p);
    // '*' means nothing was found and 'Y' that the heading follows; anything else is skipped.
    if (ch == '*') {
      con.print_message(core::file_not_found_message);
      return;
    }
    if (ch == 'Y') break;
  }
  // Path, volume text and letter are read in the order and full array sizes in which
  // serve_directory_request sends them.
  for (char& c : l.path_text) c = static_cast<char>(receive_with_timeout(p));
  for (char& c : l.volume_text) c = static_cast<char>(receive_with_timeout(p));
  l.drive_letter = static_cast<char>(receive_with_timeout(p));
  // Texts from the line are shown as characters, never as console sequences (the volume
  // text keeps the backspaces of its "has not been set.").
  for (char& c : l.path_text) c = shown_from_line(c);
  for (char& c : l.volume_text) c = shown_from_line(c, true);
  l.drive_letter = shown_from_line(l.drive_letter);
  show_volume_line(p);
  con.new_line();
  con.print_message(" Remote Directory for ");
  show_path(p);
  con.new_line();
  con.new_line();
  for (;;) {
    // Asks for one entry at a time, so the other side does not run ahead of the display.
    p.serial.send_char('+');
    platform::DirEntry e;
    for (char& c : e.name) {
      c = static_cast<char>(receive_with_timeout(p));
      // No file name holds a '*', so it marks the end of the listing. The totals are still to be
      // asked for with fetch_remote_total.
      if (c == '*') return;
    }
    e.attributes = static_cast<std::uint8_t>(receive_with_timeout(p));
    e.time = receive_u16(p);
    e.date = receive_u16(p);
    e.full_size = wide ? receive_u64(p) : receive_u32(p);
    // The 32-bit size stays at its largest value when the real one is beyond it.
    e.size = held32(e.full_size);
    for (char& c : e.name) c = shown_from_line(c);
    show_entry(p, e, date_option);
  }
}

// Must be called in the order serve_directory_request answers: '!' for the listed bytes, '!' again
// for the free space, then '=' for the total space.
std::uint64_t fetch_remote_total(core::Program& p, char request, bool wide) {
  p.serial.send_char(static_cast<std::uint8_t>(request));
  await_char(p, '%');
  return wide ? receive_u64(p) : receive_u32(p);
}

std::uint64_t listing_free_space(core::Program& p, std::uint8_t drive) {
  if (p.settings.os_version == 1) return 0;
  return p.plat.drives.free_space64(drive);
}

std::uint64_t listing_total_space(core::Program& p, std::uint8_t drive) {
  if (p.settings.os_version == 1) return 0;
  // Drive 0 stands for the current drive; with C current, 2 becomes 3.
  if (drive == 0) drive = static_cast<std::uint8_t>(p.plat.drives.current_drive() + 1);
  return p.plat.drives.total_space64(drive);
}

void serve_directory_request(core::Program& p) {
  auto& l = p.link;
  auto& drives = p.plat.drives;
  // Asked for with the extended request: sizes and totals travel in 64 bits.
  const bool wide = l.extended;
  p.con.print_message("Sending a directory ...");
  p.serial.send_char('+');
  // The other copy's command line: its letter, a blank and the argument.
  std::array<char, directory_request_size> request;
  for (char& c : request) c = static_cast<char>(receive_with_timeout(p));
  const std::string_view argument =
      std::string_view(request.data(), request.size()).substr(core::argument_position);
  std::uint8_t drive = 0;  // whose space the totals replies give
  platform::DirSearch search;
  const bool old_system = p.settings.os_version == 1;
  platform::FcbName pattern;
  if (old_system) {
    // The search runs only when the drive was valid, and either failure gives the same '*'.
    if (drives.parse_file_name(argument, pattern) == platform::parse_invalid_drive ||
        !drives.search_first(pattern, 0, search)) {
      p.serial.send_char('*');
      // What follows needs a found entry, so this call must not return; the same holds for the two
      // like it below.
      p.enter_command_mode();
    }
    l.path_text.fill(0);
    std::memcpy(l.path_text.data(), old_system_notice, std::strlen(old_system_notice));
    // Pattern drive 0 is the current drive, 1 is A.
    l.drive_letter =
        static_cast<char>(pattern.drive == 0 ? current_letter(p) : 'A' + pattern.drive - 1);
    l.volume_text.fill(' ');
    std::memcpy(l.volume_text.data(), no_label, std::strlen(no_label));
    drive = pattern.drive;
  } else {
    if (!build_path(p, PathMode::listing, argument)) {
      p.serial.send_char('*');
      p.enter_command_mode();
    }
    drive = drive_number_of(l.drive_letter);
    read_volume_label(p);
    if (!drives.find_first(path_string(l.path_text), platform::attr_directory, search)) {
      p.serial.send_char('*');
      p.enter_command_mode();
    }
  }
  // Sent only after a first match, so the heading is followed by at least one entry and the loop
  // can test at its end.
  p.serial.send_char('Y');
  send_bytes(p, l.path_text.data(), l.path_text.size());
  send_bytes(p, l.volume_text.data(), l.volume_text.size());
  p.serial.send_char(static_cast<std::uint8_t>(l.drive_letter));
  std::uint64_t total = 0;
  do {
    platform::DirEntry e = search.entry;
    await_char(p, '+');
    if (!old_system && is_dot_entry(e, true)) {
      std::memcpy(e.name.data(), "..         ", name_size);
    } else if (!old_system && is_dot_entry(e, false)) {
      std::memcpy(e.name.data(), ".          ", name_size);
    } else {
      // The sum stops at the largest 64-bit value instead of wrapping to a small one. Dot entries
      // are not counted.
      total = e.full_size > UINT64_MAX - total ? UINT64_MAX : total + e.full_size;
    }
    send_bytes(p, e.name.data(), name_size);
    // Comes after the size was added to the total and the name was sent. The remaining fields go
    // out with their default values, because the reader still expects them.
    if (old_system) e = platform::DirEntry{};  // names only: the old system has no more
    p.serial.send_char(e.attributes);
    send_u16(p, e.time);
    send_u16(p, e.date);
    send_figure(p, e.full_size, wide);
  } while (drives.search_next(search));
  // The end mark goes out before the '+' that asks for another entry, and once more after it;
  // list_remote_directory returns at the first one it reads.
  p.serial.send_char('*');
  await_char(p, '+');
  p.serial.send_char('*');
  // The first '!' gets the bytes listed, the second the free space; only their order tells them
  // apart.
  reply_total(p, '!', total, wide);
  reply_total(p, '!', listing_free_space(p, drive), wide);
  reply_total(p, '=', listing_total_space(p, drive), wide);
  p.enter_command_mode();
}

}  // namespace link_protocol
