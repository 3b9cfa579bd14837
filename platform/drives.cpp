// Drives and files: drive letters over host directories, 8.3 names found without regard to
// case, the record-oriented file services and the directory searches. Every name is checked
// before use and every host path is confirmed inside its drive's root, because names arrive
// from the remote peer.
#include "platform/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

namespace platform {
namespace {

// Gives drive letters over host directories their name lookup, file access, searches and space
// figures. A call picks a mapped drive, resolves its stored current directory from the root
// component by component, and looks the name up in a fresh listing, so changes on the host show at
// the next call. A DosFile carries descriptor, sizes and flags from create or open through reads
// and writes to close, which settles length, time stamp and sync. A search copies its matches once
// at the start and then steps through that copy.
constexpr std::uint32_t max32 = 0xFFFFFFFFu;
using Eleven = std::array<char, 11>;

// Folds ASCII letters only, whatever the locale, so listings, patterns and parsed names agree on
// the same upper-case form.
char to_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_upper(c);
  return out;
}

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "NAME" or "NAME.EXT" with 1..8 and 1..3 valid characters.
bool valid_83(std::string_view s) {
  const std::size_t dot = s.find('.');
  const std::string_view base = s.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  // A dot must be followed by an extension, so "NAME." is refused. A second dot ends up in ext and
  // fails the character test: "A.B.C" gives ext "B.C", short enough but holding a dot.
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
  return std::all_of(base.begin(), base.end(), valid_name_char) &&
         std::all_of(ext.begin(), ext.end(), valid_name_char);
}

// Lays a name out in fixed columns without its dot: "AB.C" becomes "AB", six blanks, "C", two
// blanks. Longer parts are cut to 8 and 3.
Eleven eleven_of(std::string_view display) {
  Eleven out;
  out.fill(' ');
  // The two dot names are copied as they stand; the split below would find an empty base in them.
  if (display == "." || display == "..") {
    std::copy(display.begin(), display.end(), out.begin());
    return out;
  }
  const std::size_t dot = display.find('.');
  const std::string_view base = display.substr(0, std::min<std::size_t>(dot, display.size()));
  std::copy_n(base.begin(), std::min<std::size_t>(base.size(), 8), out.begin());
  if (dot != std::string_view::npos) {
    const std::string_view ext = display.substr(dot + 1);
    std::copy_n(ext.begin(), std::min<std::size_t>(ext.size(), 3), out.begin() + 8);
  }
  return out;
}

// realpath follows every link and needs the path to exist, so a name still to be created fails
// here. On failure out is left untouched. The buffer comes from malloc and is freed here.
bool canonical(const std::string& path, std::string& out) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  out = real;
  std::free(real);
  return true;
}

// root is canonical; real must be too.
bool inside(const std::string& root, const std::string& real) {
  if (real == root) return true;
  // The root "/" already ends in the separator, so the general test below, which looks for a slash
  // after the root's length, would fail for it.
  if (root == "/") return !real.empty() && real[0] == '/';
  // The slash test keeps out a sibling with the same beginning: for root /srv/a, the path /srv/ab
  // has 'b' where '/' must stand.
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
         real[root.size()] == '/';
}

std::string join(const std::string& dir, const std::string& name) {
  return (!dir.empty() && dir.back() == '/') ? dir + name : dir + "/" + name;
}

std::uint32_t clamp32(std::uint64_t v) {
  return v > max32 ? max32 : static_cast<std::uint32_t>(v);
}

// Blocks of unit bytes, held at the largest 64-bit value rather than wrapped.
std::uint64_t blocks_in_bytes(std::uint64_t blocks, std::uint64_t unit) {
  if (unit != 0 && blocks > UINT64_MAX / unit) return UINT64_MAX;
  return blocks * unit;
}

// A time that cannot be converted becomes midnight on 1 January 1980. For earlier years pack_date
// raises only the year, so 10 June 1975 is shown as 10 June 1980.
void stamp_of(std::time_t t, std::uint16_t& date, std::uint16_t& time) {
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) {
    date = pack_date(1980, 1, 1);
    time = 0;
    return;
  }
  date = pack_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  time = pack_time(tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// One host entry as the drive shows it.
struct HostEntry {
  // The spelling on the host, needed to build paths; names are compared by dos_name.
  std::string host_name;
  std::string dos_name;  // upper-case "NAME.EXT"
  bool directory = false;
  // The entry itself is a symbolic link; directory, size and mtime then describe its target.
  // create() refuses such entries.
  bool link = false;
  std::uint64_t size = 0;
  std::time_t mtime = 0;
};

// Fills e for dir/name; false when the entry is not to be seen: gone, a link leading out of
// the root or nowhere, or neither a plain file nor a directory.
bool examine(const std::string& root, const std::string& dir, HostEntry& e) {
  // The caller must have set e.host_name; dos_name is not touched here.
  const std::string path = join(dir, e.host_name);
  struct stat st {};
  // lstat describes the entry itself, which is how a link is recognised before it is followed.
  if (::lstat(path.c_str(), &st) != 0) return false;
  e.link = S_ISLNK(st.st_mode);
  if (e.link) {
    std::string real;
    if (!canonical(path, real) || !inside(root, real)) return false;
    // Refills st from the link's target, so the type, size and time taken below are those of the
    // target.
    if (::stat(real.c_str(), &st) != 0) return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  e.directory = S_ISDIR(st.st_mode);
  e.size = e.directory || st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  e.mtime = st.st_mtime;
  return true;
}

DirStamp dir_stamp(const struct stat& st) {
  DirStamp s;
  s.dev = static_cast<std::uint64_t>(st.st_dev);
  s.ino = static_cast<std::uint64_t>(st.st_ino);
  s.mtime_sec = st.st_mtim.tv_sec;
  s.mtime_nsec = st.st_mtim.tv_nsec;
  s.ctime_sec = st.st_ctim.tv_sec;
  s.ctime_nsec = st.st_ctim.tv_nsec;
  return s;
}

// The names in dir, each counted. The stamp is taken before the first is read, so that a change
// while they are read shows as a new stamp at the next look; complete is false when reading
// failed midway (such names are not worth keeping).
bool read_names(const std::string& dir, DirStamp& stamp, std::vector<std::string>& names,
                bool& complete, ScanCounts& n) {
  names.clear();
  complete = false;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  struct stat st {};
  if (::fstat(::dirfd(d), &st) != 0) {
    ::closedir(d);
    return false;
  }
  stamp = dir_stamp(st);
  while (true) {
    errno = 0;
    const dirent* de = ::readdir(d);
    if (de == nullptr) break;
    ++n.names;
    names.emplace_back(de->d_name);
  }
  complete = errno == 0;
  ::closedir(d);
  return true;
}

// Names that differ from their upper-case form, by that form, each group in byte order.
std::map<std::string, std::vector<std::string>> other_cases(const std::vector<std::string>& names) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& name : names) {
    if (!valid_83(name)) continue;
    std::string up = upper(name);
    if (up != name) out[std::move(up)].push_back(name);
  }
  for (auto& [up, group] : out) std::sort(group.begin(), group.end());
  return out;
}

// The visible entries of a host directory, one per DOS name: where names differ only in case,
// the upper-case one wins, otherwise the first in byte order.
bool list_dir(const std::string& root, const std::string& dir, std::vector<HostEntry>& out,
              ScanCounts& n, NameIndex& index) {
  out.clear();
  DirStamp stamp;
  std::vector<std::string> names;
  bool complete = false;
  if (!read_names(dir, stamp, names, complete, n)) return false;
  if (complete) index.store(dir, stamp, names);
  std::vector<HostEntry> all;
  for (auto& name : names) {
    if (!valid_83(name)) continue;  // also drops "." and ".."
    HostEntry e;
    e.dos_name = upper(name);
    e.host_name = std::move(name);
    ++n.examined;
    if (examine(root, dir, e)) all.push_back(std::move(e));
  }
  std::sort(all.begin(), all.end(), [](const HostEntry& a, const HostEntry& b) {
    if (a.dos_name != b.dos_name) return a.dos_name < b.dos_name;
    const bool a_exact = a.host_name == a.dos_name;
    const bool b_exact = b.host_name == b.dos_name;
    if (a_exact != b_exact) return a_exact;
    return a.host_name < b.host_name;
  });
  for (auto& e : all) {
    if (out.empty() || out.back().dos_name != e.dos_name) out.push_back(std::move(e));
  }
  return true;
}

// The entry list_dir would give for dos_name, without examining the whole directory: the
// upper-case name wins whenever it is visible, so one lookup settles the usual case; only
// otherwise are the other cases of the name looked for, the first visible in byte order.
bool find_entry(const std::string& root, const std::string& dir, const std::string& dos_name,
                HostEntry& out, ScanCounts& n, NameIndex& index) {
  if (!valid_83(dos_name) || upper(dos_name) != dos_name) return false;
  HostEntry e;
  e.host_name = dos_name;
  e.dos_name = dos_name;
  ++n.examined;
  if (examine(root, dir, e)) {
    out = std::move(e);
    return true;
  }
  std::vector<std::string> others;
  if (!index.others_of(dir, dos_name, others, n)) return false;
  for (auto& name : others) {
    e.host_name = std::move(name);
    ++n.examined;
    if (examine(root, dir, e)) {
      out = std::move(e);
      return true;
    }
  }
  return false;
}

// Host directory of the components below root, each found without regard to case.
// real, when given, gets the directory's canonical path.
bool resolve_dir(const std::string& root, const std::vector<std::string>& comps, std::string& host,
                 ScanCounts& n, NameIndex& index, std::string* real = nullptr) {
  std::string h = root;
  for (const auto& c : comps) {
    HostEntry e;
    if (!find_entry(root, h, c, e, n, index) || !e.directory) return false;
    h = join(h, e.host_name);
  }
  std::string r;
  if (!canonical(h, r) || !inside(root, r)) return false;
  host = std::move(h);
  if (real != nullptr) *real = std::move(r);
  return true;
}

// Follows a path of "\\"-separated directory components from comps; each must be ".", "..",
// or an existing directory. ".." at the root stays there.
bool walk(const std::string& root, std::vector<std::string>& comps, std::string_view path,
          ScanCounts& n, NameIndex& index) {
  std::string host;
  if (!resolve_dir(root, comps, host, n, index)) return false;
  while (true) {
    const std::size_t sep = path.find('\\');
    const std::string_view part = path.substr(0, sep);
    if (part.empty()) return false;
    if (part == "..") {
      if (!comps.empty()) comps.pop_back();
      if (!resolve_dir(root, comps, host, n, index)) return false;
    } else if (part != ".") {
      if (!valid_83(part)) return false;
      HostEntry e;
      if (!find_entry(root, host, upper(part), e, n, index) || !e.directory) return false;
      comps.push_back(e.dos_name);
      if (!resolve_dir(root, comps, host, n, index)) return false;
    }
    if (sep == std::string_view::npos) return true;
    path.remove_prefix(sep + 1);
  }
}

// One blank-padded field of a parsed name: characters, then only blanks.
bool fcb_field(const char* p, std::size_t n, bool wild, std::string& out) {
  std::size_t len = 0;
  while (len < n && p[len] != ' ') ++len;
  // Once a blank is met, the rest of the field must be blank, so "AB C" is refused rather than cut
  // to "AB".
  for (std::size_t k = len; k < n; ++k) {
    if (p[k] != ' ') return false;
  }
  for (std::size_t k = 0; k < len; ++k) {
    const char c = to_upper(p[k]);
    if (!valid_name_char(c) && !(wild && c == '?')) return false;
    out += c;
  }
  return true;
}

// "NAME.EXT" of a parsed name without wildcards; false when it is not a valid name.
bool fcb_display(const FcbName& n, std::string& out) {
  std::string base, ext;
  // The base must have at least one character; the extension may be blank, and then no dot is
  // written.
  if (!fcb_field(n.name.data(), 8, false, base) || base.empty()) return false;
  if (!fcb_field(n.name.data() + 8, 3, false, ext)) return false;
  out = ext.empty() ? base : base + "." + ext;
  return true;
}

// Unlike fcb_display, this accepts "?" and blanks in any column. A blank in the pattern matches
// only a blank in the name.
bool fcb_pattern(const FcbName& n, Eleven& out) {
  for (std::size_t k = 0; k < out.size(); ++k) {
    const char c = to_upper(n.name[k]);
    if (!valid_name_char(c) && c != '?' && c != ' ') return false;
    out[k] = c;
  }
  return true;
}

// One field of a typed pattern: "*" fills the rest with "?", extra characters are dropped.
bool pattern_field(std::string_view part, char* field, std::size_t n) {
  std::size_t j = 0;
  for (const char ch : part) {
    const char c = to_upper(ch);
    if (c == '*') {
      while (j < n) field[j++] = '?';
    } else if (valid_name_char(c) || c == '?') {
      if (j < n) field[j++] = c;
    } else {
      return false;
    }
  }
  return true;
}

bool parse_pattern(std::string_view s, Eleven& out) {
  // Columns not typed stay blank, so "*" alone matches only names without an extension, while
  // "*.*" fills all eleven columns and matches every name.
  out.fill(' ');
  const std::size_t dot = s.find('.');
  const std::string_view base = s.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  // Only one dot is accepted, and something must stand before it.
  if (base.empty() || ext.find('.') != std::string_view::npos) return false;
  return pattern_field(base, out.data(), 8) && pattern_field(ext, out.data() + 8, 3);
}

bool matches(const Eleven& pattern, const Eleven& name) {
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (pattern[k] != '?' && pattern[k] != name[k]) return false;
  }
  return true;
}

// size stops at the 32-bit ceiling while full_size keeps the real value: a file of 5 GiB gets size
// 0xFFFFFFFF, too_large set and full_size 5368709120.
DirEntry make_entry(const Eleven& name, std::uint8_t attributes, std::time_t mtime,
                    std::uint64_t size) {
  DirEntry e;
  e.name = name;
  e.attributes = attributes;
  stamp_of(mtime, e.date, e.time);
  e.size = clamp32(size);
  e.too_large = size > max32;
  e.full_size = size;
  return e;
}

// Matching entries of the directory comps, sorted by name; "." and ".." lead below the root.
bool search_dir(const std::string& root, const std::vector<std::string>& comps,
                const Eleven& pattern, std::uint8_t attributes, std::vector<DirEntry>& out,
                std::string& dir, ScanCounts& n, NameIndex& index) {
  out.clear();
  if (!resolve_dir(root, comps, dir, n, index)) return false;
  const bool dirs = (attributes & attr_directory) != 0;
  // A plain name matches only itself: looked up alone, not by listing the directory (a
  // received file asks for its name each time).
  DirEntry as_entry;
  as_entry.name = pattern;
  const std::string plain = as_entry.display_name();
  if (!dirs && std::find(pattern.begin(), pattern.end(), '?') == pattern.end() &&
      eleven_of(plain) == pattern) {
    HostEntry e;
    if (find_entry(root, dir, plain, e, n, index) && !e.directory) {
      out.push_back(make_entry(pattern, 0, e.mtime, e.size));
      out.back().host_name = e.host_name;
    }
    return true;
  }
  std::vector<HostEntry> entries;
  if (!list_dir(root, dir, entries, n, index)) return false;
  if (dirs && !comps.empty()) {
    std::string parent;
    const std::vector<std::string> up(comps.begin(), comps.end() - 1);
    struct stat here {
    }, there{};
    if (::stat(dir.c_str(), &here) == 0 && resolve_dir(root, up, parent, n, index) &&
        ::stat(parent.c_str(), &there) == 0) {
      const Eleven dot = eleven_of("."), dotdot = eleven_of("..");
      if (matches(pattern, dot)) out.push_back(make_entry(dot, attr_directory, here.st_mtime, 0));
      if (matches(pattern, dotdot))
        out.push_back(make_entry(dotdot, attr_directory, there.st_mtime, 0));
    }
  }
  const std::size_t lead = out.size();
  for (const auto& e : entries) {
    if (e.directory && !dirs) continue;
    const Eleven name = eleven_of(e.dos_name);
    if (!matches(pattern, name)) continue;
    out.push_back(make_entry(name, e.directory ? attr_directory : 0, e.mtime, e.size));
    out.back().host_name = e.host_name;
  }
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(lead), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}

// Returns true even when there is no label or it does not match; start_search turns the empty list
// into a failed search.
bool volume_entry(const DriveMapping& map, const Eleven& pattern, std::vector<DirEntry>& out) {
  out.clear();
  if (map.label.empty()) return true;
  Eleven name;
  name.fill(' ');
  // A label runs across all eleven columns with no division into base and extension.
  std::copy_n(map.label.begin(), std::min<std::size_t>(map.label.size(), 11), name.begin());
  if (!matches(pattern, name)) return true;
  struct stat st {};
  const std::time_t mtime = ::stat(map.root.c_str(), &st) == 0 ? st.st_mtime : 0;
  out.push_back(make_entry(name, attr_volume, mtime, 0));
  return true;
}

// search.next is the index of the entry to hand out next, so it is 1 once the first match is in
// search.entry. With no matches, search.entry keeps its former content.
bool start_search(DirSearch& search, std::vector<DirEntry>&& found) {
  search.matches = std::move(found);
  search.next = 0;
  if (search.matches.empty()) return false;
  search.entry = search.matches[0];
  search.next = 1;
  return true;
}

// Where a plain name lives in a drive's current directory.
struct Target {
  std::string dir;       // host directory
  std::string real_dir;  // its canonical path, inside the root
  std::string display;   // upper-case "NAME.EXT"
  bool exists = false;   // entry holds the visible host entry of that name
  HostEntry entry;
};

bool find_target(const std::string& root, const std::vector<std::string>& cwd, const FcbName& name,
                 Target& t, ScanCounts& n, NameIndex& index) {
  if (!fcb_display(name, t.display)) return false;
  if (!resolve_dir(root, cwd, t.dir, n, index, &t.real_dir)) return false;
  t.exists = find_entry(root, t.dir, t.display, t.entry, n, index);
  return true;
}

// Files are opened with O_NONBLOCK so that the open cannot hang on a pipe; the flag is taken off
// again once the descriptor is known to be a regular file.
bool clear_nonblock(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// A new, empty file in place of the regular file at path, open for reading and writing, or -1.
// The old one is not emptied: another name of it (a hard link, perhaps outside every drive)
// keeps what it holds. It is replaced only where it could have been written to, and the new
// file gets its permissions.
int replace_file(const std::string& dir, const std::string& path) {
  const int old = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (old < 0) return -1;
  struct stat st {};
  const bool regular = ::fstat(old, &st) == 0 && S_ISREG(st.st_mode);
  ::close(old);
  if (!regular) return -1;
  // Not a valid 8.3 name, so no listing shows it for the moment it exists.
  std::string temp = join(dir, ".quorlink-XXXXXX");
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Permitted only to root: the new file is then this process's own, as any new file is.
  }
  if (::fchmod(fd, st.st_mode & 0777) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

// Picks a mapped drive: 0 = current, 1 = A.
template <class DriveArray>
auto pick(DriveArray& drives, std::uint8_t current, std::uint8_t number) -> decltype(&drives[0]) {
  // current counts from 0 and number from 1, so number 1 gives index 0. Numbers past the last
  // drive and unmapped drives both give null.
  const unsigned index = number == 0 ? current : number - 1u;
  if (index >= drives.size() || !drives[index].mapped) return nullptr;
  return &drives[index];
}

// An optional "X:" in front of a path; false when the letter is not a mapped drive.
template <class DriveArray>
auto pick_prefix(DriveArray& drives, std::uint8_t current, std::string_view& path)
    -> decltype(&drives[0]) {
  // Without a prefix the number stays 0, which pick takes as the current drive. With one, path is
  // shortened by two characters even if the drive turns out to be unmapped.
  std::uint8_t number = 0;
  if (path.size() >= 2 && path[1] == ':') {
    if (!is_letter(path[0])) return nullptr;
    number = static_cast<std::uint8_t>(to_upper(path[0]) - 'A' + 1);
    path.remove_prefix(2);
  }
  return pick(drives, current, number);
}

// Takes the plain file open on fd (closed when it is not one): size, date and time from it.
bool take_opened(int fd, const std::string& path, DosFile& file) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !clear_nonblock(fd)) {
    ::close(fd);
    return false;
  }
  const std::uint64_t host_size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  file.fd = fd;
  file.size = clamp32(host_size);
  file.too_large = host_size > max32;
  file.open_size = file.size;
  file.full_size = host_size;
  file.wide = false;
  file.shared = st.st_nlink > 1;
  stamp_of(st.st_mtime, file.date, file.time);
  file.stamp = false;
  file.written = false;
  file.host_path = path;
  return true;
}

// Opens the plain file at path, which must lead inside root; fills size, date and time.
bool open_host(const std::string& root, const std::string& path, DosFile& file) {
  std::string real;
  if (!canonical(path, real) || !inside(root, real)) return false;
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(real.c_str(), O_RDWR | flags);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY))
    fd = ::open(real.c_str(), O_RDONLY | flags);
  if (fd < 0) return false;
  return take_opened(fd, path, file);
}

}  // namespace

bool valid_name_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (is_letter(ch) || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
  // first. The dot, the wildcards, blanks and bytes above 0x7F are not name characters.
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

std::string spaced_name(const std::array<char, 11>& name) {
  std::string text(name.data(), 8);
  text += ' ';
  text.append(name.data() + 8, 3);
  return text;
}

// The year since 1980 takes the top 7 bits, the month 4 and the day 5: 15 March 2024 gives 44, 3
// and 15, packed as 0x586F. The clamp keeps the year within its 7 bits.
std::uint16_t pack_date(int year, int month, int day) {
  year = std::clamp(year, 1980, 1980 + 127);
  return static_cast<std::uint16_t>(((year - 1980) << 9) | ((month & 0x0F) << 5) | (day & 0x1F));
}

// Seconds are kept in steps of two, so 13:45:31 packs as 13, 45 and 15, or 0x6DAF, and reads back
// as 13:45:30.
std::uint16_t pack_time(int hour, int minute, int second) {
  return static_cast<std::uint16_t>(((hour & 0x1F) << 11) | ((minute & 0x3F) << 5) |
                                    ((second / 2) & 0x1F));
}

std::string DirEntry::display_name() const {
  auto trim = [](const char* p, std::size_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return std::string(p, n);
  };
  const std::string base = trim(name.data(), 8);
  const std::string ext = trim(name.data() + 8, 3);
  return ext.empty() ? base : base + "." + ext;
}

// A few directories: the current one of each side of a copy and a parent or two; more would
// mostly hold directories no longer looked in.
constexpr std::size_t indexed_dirs = 4;

NameIndex::Dir* NameIndex::held(const std::string& dir) {
  auto it = std::find_if(dirs_.begin(), dirs_.end(), [&](const Dir& d) { return d.path == dir; });
  return it == dirs_.end() ? nullptr : &*it;
}

const NameIndex::Dir* NameIndex::held(const std::string& dir) const {
  auto it = std::find_if(dirs_.begin(), dirs_.end(), [&](const Dir& d) { return d.path == dir; });
  return it == dirs_.end() ? nullptr : &*it;
}

void NameIndex::forget(const std::string& dir) {
  std::erase_if(dirs_, [&](const Dir& d) { return d.path == dir; });
}

void NameIndex::store(const std::string& dir, const DirStamp& stamp,
                      const std::vector<std::string>& names) {
  Dir* d = held(dir);
  if (d == nullptr && dirs_.size() < indexed_dirs) d = &dirs_.emplace_back();
  if (d == nullptr) {
    d = &*std::min_element(dirs_.begin(), dirs_.end(),
                           [](const Dir& a, const Dir& b) { return a.used < b.used; });
  }
  d->path = dir;
  d->stamp = stamp;
  d->others = other_cases(names);
  d->used = ++clock_;
}

bool NameIndex::others_of(const std::string& dir, const std::string& dos_name,
                          std::vector<std::string>& out, ScanCounts& n) {
  out.clear();
  const Dir* d = held(dir);
  struct stat st {};
  if (d == nullptr || ::stat(dir.c_str(), &st) != 0 || dir_stamp(st) != d->stamp) {
    DirStamp stamp;
    std::vector<std::string> names;
    bool complete = false;
    if (!read_names(dir, stamp, names, complete, n)) {
      forget(dir);
      return false;
    }
    if (!complete) {
      const auto others = other_cases(names);
      if (auto it = others.find(dos_name); it != others.end()) out = it->second;
      return true;
    }
    store(dir, stamp, names);
  }
  Dir* h = held(dir);
  h->used = ++clock_;
  if (auto it = h->others.find(dos_name); it != h->others.end()) out = it->second;
  return true;
}

bool NameIndex::current(const std::string& dir) const {
  const Dir* d = held(dir);
  struct stat st {};
  return d != nullptr && ::stat(dir.c_str(), &st) == 0 && dir_stamp(st) == d->stamp;
}

void NameIndex::changed(const std::string& dir, const std::string& added,
                        const std::string& removed) {
  Dir* d = held(dir);
  if (d == nullptr) return;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    forget(dir);
    return;
  }
  const DirStamp now = dir_stamp(st);
  if (now.dev != d->stamp.dev || now.ino != d->stamp.ino) {
    forget(dir);  // another directory holds the path now
    return;
  }
  if (!removed.empty()) {
    auto it = d->others.find(upper(removed));
    if (it != d->others.end()) {
      std::erase(it->second, removed);
      if (it->second.empty()) d->others.erase(it);
    }
  }
  if (!added.empty() && valid_83(added) && upper(added) != added) {
    auto& group = d->others[upper(added)];
    auto at = std::lower_bound(group.begin(), group.end(), added);
    if (at == group.end() || *at != added) group.insert(at, added);
  }
  d->stamp = now;
}

Drives::Drives(std::string start_dir) {
  // Every slot gets its letter here, but only A is mapped; the others need map_drive.
  for (std::size_t i = 0; i < drives_.size(); ++i) {
    drives_[i].map.letter = static_cast<char>('A' + i);
  }
  Drive& a = drives_[0];
  std::string real;
  // Left as given when it cannot be resolved: then nothing on A resolves, which is safe.
  a.map.root = canonical(start_dir, real) ? real : start_dir;
  a.mapped = true;
}

bool Drives::map_drive(char letter, const std::string& host_dir, const std::string& label,
                       std::string& error) {
  if (!is_letter(letter)) {
    error = std::string("not a drive letter: ") + letter;
    return false;
  }
  struct stat st {};
  std::string real;
  if (host_dir.empty() || ::stat(host_dir.c_str(), &st) != 0 || !canonical(host_dir, real)) {
    error = "no such directory: " + host_dir;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "not a directory: " + host_dir;
    return false;
  }
  // Nothing is changed before all the checks have passed, so a failed call leaves an earlier
  // mapping of the letter in force.
  Drive& d = drives_[static_cast<std::size_t>(to_upper(letter) - 'A')];
  d.map.root = real;
  d.map.label = label.substr(0, 11);
  // The stored components belonged to the former root and may not exist under the new one.
  d.cwd.clear();
  d.mapped = true;
  return true;
}

bool Drives::drive_exists(std::uint8_t drive_number) const {
  return pick(drives_, current_, drive_number) != nullptr;
}

const DriveMapping* Drives::mapping(std::uint8_t drive_number) const {
  const Drive* d = pick(drives_, current_, drive_number);
  return d ? &d->map : nullptr;
}

std::uint8_t Drives::parse_file_name(std::string_view text, FcbName& out) const {
  auto is_separator = [](char c) { return std::strchr(" \t:.;,=+", c) != nullptr && c != 0; };
  // A zero byte falls under the first test, so text in a fixed array padded with zeros ends at the
  // first of them.
  auto is_terminator = [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::strchr(" .\"/\\[]:|<>+=;,", c) != nullptr;
  };
  out = FcbName{};
  std::uint8_t result = parse_plain;
  std::size_t i = 0;
  while (i < text.size() && is_separator(text[i])) ++i;
  if (i + 1 < text.size() && is_letter(text[i]) && text[i + 1] == ':') {
    out.drive = static_cast<std::uint8_t>(to_upper(text[i]) - 'A' + 1);
    // Parsing goes on so that the name is still filled in, but this result is kept even when
    // wildcards follow.
    if (!drive_exists(out.drive)) result = parse_invalid_drive;
    i += 2;
  }
  auto field = [&](std::size_t start, std::size_t n) {
    // Characters past the width are skipped up to the next terminator, so "LONGFILENAME.TXT"
    // yields "LONGFILE" and still reaches its extension.
    std::size_t j = 0;
    for (; i < text.size() && !is_terminator(text[i]); ++i) {
      if (text[i] == '*') {
        while (j < n) out.name[start + j++] = '?';
      } else if (j < n) {
        out.name[start + j++] = to_upper(text[i]);
      }
    }
  };
  field(0, 8);
  if (i < text.size() && text[i] == '.') {
    ++i;
    field(8, 3);
  }
  if (result == parse_plain && std::find(out.name.begin(), out.name.end(), '?') != out.name.end())
    result = parse_wildcards;
  return result;
}

bool Drives::create(const FcbName& name, DosFile& file) {
  const Drive* d = pick(drives_, current_, name.drive);
  Target t;
  if (d == nullptr || !find_target(d->map.root, d->cwd, name, t, counts_, names_)) return false;
  if (t.exists && (t.entry.directory || t.entry.link)) return false;
  const std::string host_name = t.exists ? t.entry.host_name : t.display;
  const std::string path = join(t.real_dir, host_name);
  struct stat st {};
  const bool present = ::lstat(path.c_str(), &st) == 0;
  // Whatever is there and unseen (a link out, a device, a pipe) is not replaced or opened.
  if (present && !S_ISREG(st.st_mode)) return false;
  const bool indexed = names_.current(t.dir);
  const int fd =
      present ? replace_file(t.real_dir, path)
              : ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (indexed) names_.changed(t.dir, host_name, "");
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  file.fd = fd;
  file.shared = false;
  file.size = 0;
  file.too_large = false;
  file.open_size = 0;
  file.full_size = 0;
  file.wide = false;
  stamp_of(st.st_mtime, file.date, file.time);
  file.stamp = false;
  file.written = false;
  file.host_path = join(t.dir, host_name);
  return true;
}

bool Drives::open(const FcbName& name, DosFile& file) {
  const Drive* d = pick(drives_, current_, name.drive);
  Target t;
  if (d == nullptr || !find_target(d->map.root, d->cwd, name, t, counts_, names_)) return false;
  if (!t.exists || t.entry.directory) return false;
  return open_host(d->map.root, join(t.dir, t.entry.host_name), file);
}

bool Drives::open_found(const DirSearch& search, DosFile& file) {
  const Drive* d = pick(drives_, current_, search.drive);
  if (d == nullptr || search.host_dir.empty() || search.entry.host_name.empty()) return false;
  return open_host(d->map.root, join(search.host_dir, search.entry.host_name), file);
}

RecordResult Drives::read_record(DosFile& file, std::uint32_t record, std::uint8_t* buffer) {
  if (file.fd < 0 || file.record_size == 0 || buffer == nullptr) return RecordResult::failed;
  const std::uint64_t offset = static_cast<std::uint64_t>(record) * file.record_size;
  if (offset >= file.size) return RecordResult::end_of_file;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(file.record_size, file.size - offset));
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(file.fd, buffer + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return RecordResult::failed;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::memset(buffer + got, 0, file.record_size - got);
  // The file shrank after its open: the zeros in place of its lost bytes are not its data.
  if (got < want) return RecordResult::failed;
  return want == file.record_size ? RecordResult::ok : RecordResult::partial;
}

bool Drives::write_record(DosFile& file, std::uint32_t record, const std::uint8_t* buffer) {
  if (file.fd < 0 || file.record_size == 0 || buffer == nullptr) return false;
  const std::uint64_t offset = static_cast<std::uint64_t>(record) * file.record_size;
  const std::uint64_t end = offset + file.record_size;
  // size has only 32 bits, so a record ending beyond that is refused before anything is written.
  if (end > max32) return false;
  // From here the file may change even if the write fails part way: close then cuts it back
  // to the records written before.
  file.written = true;
  std::size_t done = 0;
  while (done < file.record_size) {
    const ssize_t n = ::pwrite(file.fd, buffer + done, file.record_size - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // Records are written whole and size grows by whole records. A caller with a shorter last record
  // can lower file.size afterwards, and close() cuts the file to it.
  if (end > file.size) file.size = static_cast<std::uint32_t>(end);
  return true;
}

// Returns the bytes read, fewer than count only at the end of the host file and 0 beyond it, or -1
// on an error. file.size does not limit it.
std::int64_t Drives::read_at(DosFile& file, std::uint64_t offset, std::uint8_t* buffer,
                             std::size_t count) {
  if (file.fd < 0 || buffer == nullptr) return -1;
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(file.fd, buffer + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

bool Drives::write_at(DosFile& file, std::uint64_t offset, const std::uint8_t* buffer,
                      std::size_t count) {
  if (file.fd < 0 || (buffer == nullptr && count > 0)) return false;
  file.written = true;
  // From now on close() takes the length from full_size, which write_record does not raise.
  // Writing one DosFile both ways could therefore lose records at close.
  file.wide = true;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::pwrite(file.fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  if (offset + count > file.full_size) file.full_size = offset + count;
  return true;
}

bool Drives::finish_file(DosFile& file) {
  bool ok = true;
  if (file.wide) {
    if (::ftruncate(file.fd, static_cast<off_t>(file.full_size)) != 0) ok = false;
  } else if (file.written || file.size != file.open_size) {
    if (::ftruncate(file.fd, static_cast<off_t>(file.size)) != 0) ok = false;
  }
  if (file.stamp_seconds >= 0) {
    timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<std::time_t>(file.stamp_seconds);
    if (::futimens(file.fd, times) != 0) ok = false;
  } else if (file.stamp) {
    std::tm tm{};
    tm.tm_year = (file.date >> 9) + 80;
    tm.tm_mon = ((file.date >> 5) & 0x0F) - 1;
    tm.tm_mday = file.date & 0x1F;
    tm.tm_hour = file.time >> 11;
    tm.tm_min = (file.time >> 5) & 0x3F;
    tm.tm_sec = (file.time & 0x1F) * 2;
    tm.tm_isdst = -1;
    const std::time_t when = std::mktime(&tm);
    timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    if (when == static_cast<std::time_t>(-1) || ::futimens(file.fd, times) != 0) ok = false;
  }
  return ok;
}

bool Drives::close(DosFile& file) {
  if (file.fd < 0) {
    file.fd = -1;
    return false;
  }
  bool ok = finish_file(file);
  // What was written reaches the disk before the file counts as closed: a receiver confirms a
  // file only after this.
  if (file.written && ::fsync(file.fd) != 0) ok = false;
  if (::close(file.fd) != 0) ok = false;
  file.fd = -1;
  return ok;
}

bool Drives::close_later(DosFile& file) {
  // Through the worker whenever it runs, so that the results keep their order.
  if (!syncer_ || file.fd < 0) {
    const bool ok = close(file);
    ++synced_at_once_;
    if (!ok) sync_failed_at_once_ = true;
    return ok;
  }
  if (!finish_file(file)) {
    ::close(file.fd);
    file.fd = -1;
    return false;
  }
  syncer_->sync_and_close(file.fd);
  file.fd = -1;
  return true;
}

std::size_t Drives::synced_since(bool& failed) {
  std::size_t n = synced_at_once_;
  failed = sync_failed_at_once_;
  synced_at_once_ = 0;
  sync_failed_at_once_ = false;
  if (syncer_) {
    bool worker_failed = false;
    n += syncer_->take_finished(worker_failed);
    failed = failed || worker_failed;
  }
  return n;
}

void Drives::wait_for_syncs() {
  if (syncer_) syncer_->wait_all();
}

void Drives::defer_syncs(bool on) {
  if (on && !syncer_) syncer_ = std::make_unique<FileSyncer>();
  if (!on && syncer_) {
    syncer_->wait_all();
    syncer_.reset();
  }
}

void Drives::flush_all() {
  // Every written file was made durable when it was closed (close() syncs it), so there is
  // nothing left in this program's hands; a sync of every file system here would only stall.
}

bool Drives::remove(const FcbName& name) {
  const Drive* d = pick(drives_, current_, name.drive);
  Target t;
  if (d == nullptr || !find_target(d->map.root, d->cwd, name, t, counts_, names_)) return false;
  if (!t.exists || t.entry.directory) return false;
  const bool indexed = names_.current(t.dir);
  if (::unlink(join(t.real_dir, t.entry.host_name).c_str()) != 0) return false;
  if (indexed) names_.changed(t.dir, "", t.entry.host_name);
  return true;
}

bool Drives::search_first(const FcbName& pattern, std::uint8_t attributes, DirSearch& search) {
  search.matches.clear();
  search.next = 0;
  search.host_dir.clear();
  search.drive = pattern.drive == 0 ? static_cast<std::uint8_t>(current_ + 1) : pattern.drive;
  const Drive* d = pick(drives_, current_, pattern.drive);
  Eleven p;
  if (d == nullptr || !fcb_pattern(pattern, p)) return false;
  std::vector<DirEntry> found;
  const bool listed =
      (attributes & attr_volume)
          ? volume_entry(d->map, p, found)
          : search_dir(d->map.root, d->cwd, p, attributes, found, search.host_dir, counts_, names_);
  return listed && start_search(search, std::move(found));
}

bool Drives::find_first(std::string_view path, std::uint8_t attributes, DirSearch& search) {
  search.matches.clear();
  search.next = 0;
  search.host_dir.clear();
  const Drive* d = pick_prefix(drives_, current_, path);
  if (d == nullptr) return false;
  search.drive = static_cast<std::uint8_t>(d - drives_.data() + 1);
  std::vector<std::string> comps = d->cwd;
  if (!path.empty() && path[0] == '\\') {
    comps.clear();
    path.remove_prefix(1);
  }
  const std::size_t last = path.rfind('\\');
  if (last != std::string_view::npos) {
    if (!walk(d->map.root, comps, path.substr(0, last), counts_, names_)) return false;
    path.remove_prefix(last + 1);
  }
  Eleven p;
  if (!parse_pattern(path, p)) return false;
  std::vector<DirEntry> found;
  const bool listed =
      (attributes & attr_volume)
          ? volume_entry(d->map, p, found)
          : search_dir(d->map.root, comps, p, attributes, found, search.host_dir, counts_, names_);
  return listed && start_search(search, std::move(found));
}

// Steps through the list made at the start, so a file deleted since then is still reported and
// opening it can fail. At the end, search.entry keeps the last match.
bool Drives::search_next(DirSearch& search) {
  if (search.next >= search.matches.size()) return false;
  search.entry = search.matches[search.next++];
  return true;
}

std::uint8_t Drives::current_drive() const {
  return current_;
}

// Takes an index from 0 for A, as current_drive() returns it, not the drive numbers used
// elsewhere, where 0 means the current drive.
bool Drives::select_drive(std::uint8_t drive_index) {
  if (drive_index >= drives_.size() || !drives_[drive_index].mapped) return false;
  current_ = drive_index;
  return true;
}

// Gives "SUB\\DEEP" without a leading backslash. The root gives an empty string, and so does an
// unmapped drive.
std::string Drives::current_directory(std::uint8_t drive_number) const {
  const Drive* d = pick(drives_, current_, drive_number);
  std::string out;
  if (d == nullptr) return out;
  for (const auto& c : d->cwd) {
    if (!out.empty()) out += '\\';
    out += c;
  }
  return out;
}

bool Drives::change_directory(std::string_view path) {
  Drive* d = pick_prefix(drives_, current_, path);
  if (d == nullptr || path.empty()) return false;
  std::vector<std::string> comps = d->cwd;
  if (path[0] == '\\') {
    comps.clear();
    path.remove_prefix(1);
    if (path.empty()) {
      d->cwd.clear();
      return true;
    }
  }
  if (!walk(d->map.root, comps, path, counts_, names_)) return false;
  d->cwd = std::move(comps);
  return true;
}

void Drives::set_free_space_limit(std::uint8_t drive_number, std::uint32_t bytes) {
  // Here 0 does not stand for the current drive; it is ignored, like numbers that are too high.
  if (drive_number >= 1 && drive_number <= drives_.size()) {
    drives_[drive_number - 1].map.free_limit = bytes;
  }
}

void Drives::pin_space(std::uint8_t drive_number, std::uint64_t free, std::uint64_t total) {
  if (drive_number >= 1 && drive_number <= drives_.size()) {
    Drive& d = drives_[drive_number - 1];
    d.space_pinned = true;
    d.pinned_free = free;
    d.pinned_total = total;
  }
}

std::uint32_t Drives::free_space(std::uint8_t drive_number) const {
  return clamp32(free_space64(drive_number));
}

std::uint64_t Drives::free_space64(std::uint8_t drive_number) const {
  const Drive* d = pick(drives_, current_, drive_number);
  std::uint64_t free = 0;
  if (d != nullptr && d->space_pinned) {
    free = d->pinned_free;
  } else {
    struct statvfs vfs {};
    if (d == nullptr || ::statvfs(d->map.root.c_str(), &vfs) != 0) return 0;
    free = blocks_in_bytes(vfs.f_bavail, vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
  }
  // A limit set by a test holds; the default limit is the 32-bit ceiling, which does not.
  return d->map.free_limit == max32 ? free : std::min<std::uint64_t>(free, d->map.free_limit);
}

std::uint32_t Drives::total_space(std::uint8_t drive_number) const {
  return clamp32(total_space64(drive_number));
}

std::uint64_t Drives::total_space64(std::uint8_t drive_number) const {
  const Drive* d = pick(drives_, current_, drive_number);
  if (d != nullptr && d->space_pinned) return d->pinned_total;
  struct statvfs vfs {};
  if (d == nullptr || ::statvfs(d->map.root.c_str(), &vfs) != 0) return 0;
  return blocks_in_bytes(vfs.f_blocks, vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
}

std::string Drives::volume_label(std::uint8_t drive_number) const {
  const Drive* d = pick(drives_, current_, drive_number);
  return d ? d->map.label : std::string();
}

namespace {

bool one_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string Drives::host_directory() const {
  const Drive* d = pick(drives_, current_, 0);
  if (d == nullptr) return "";
  std::string host, real;
  if (!resolve_dir(d->map.root, d->cwd, host, counts_, names_, &real)) return "";
  return real;
}

bool Drives::host_name_taken(std::string_view host_name) const {
  const std::string dir = host_directory();
  if (dir.empty() || !one_component(host_name)) return true;
  struct stat st {};
  return ::lstat(join(dir, std::string(host_name)).c_str(), &st) == 0 || errno != ENOENT;
}

bool Drives::create_host_file(std::string_view host_name, bool replace, DosFile& file) {
  const Drive* d = pick(drives_, current_, 0);
  if (d == nullptr || !one_component(host_name)) return false;
  std::string host, real;
  if (!resolve_dir(d->map.root, d->cwd, host, counts_, names_, &real)) return false;
  const std::string name(host_name);
  const std::string path = join(real, name);
  const int dir_fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return false;
  int fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  ::close(dir_fd);
  if (fd < 0 && errno == EEXIST && replace) {
    struct stat st {};
    // Only a regular file is replaced: a link (out of the drive or not), a directory or a
    // device keeps its name.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    fd = replace_file(real, path);
  }
  if (fd < 0) return false;
  if (names_.current(host)) names_.changed(host, name, "");
  if (!take_opened(fd, join(host, name), file)) return false;
  file.size = 0;
  file.open_size = 0;
  file.full_size = 0;
  file.shared = false;
  return true;
}

bool Drives::open_host_file(std::string_view host_name, DosFile& file) {
  const std::string dir = host_directory();
  if (dir.empty() || !one_component(host_name)) return false;
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return false;
  const std::string name(host_name);
  const int fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(dir_fd);
  if (fd < 0) return false;
  return take_opened(fd, join(dir, name), file);
}

std::string Drives::host_path_of(const FcbName& name) const {
  const Drive* d = pick(drives_, current_, name.drive);
  Target t;
  if (d == nullptr || !find_target(d->map.root, d->cwd, name, t, counts_, names_)) return "";
  if (t.exists) return join(t.dir, t.entry.host_name);
  const std::string path = join(t.dir, t.display);
  struct stat st {};
  // Something unseen holds the name (a link out, a device): it is not this drive's to give.
  if (::lstat(path.c_str(), &st) == 0) return "";
  return path;
}

}  // namespace platform
