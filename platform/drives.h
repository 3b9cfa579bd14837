// Drives and files: host directories mapped to drive letters, seen through the old
// record-oriented file services and the directory services. Nothing here ever resolves to a
// host path outside a drive's root, and no call prompts or throws: failures are results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_syncer.h"

namespace platform {

// A typed name in parsed form: drive number (0 = current drive, 1 = A, 2 = B ...), then
// 8 + 3 blank-padded upper-case characters with "?" in every position a wildcard covers.
struct FcbName {
  std::uint8_t drive = 0;
  std::array<char, 11> name{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  bool operator==(const FcbName&) const = default;
};

// Characters an 8.3 name may hold; everything else (separators, controls, bytes from 0x80)
// keeps a name out of sight or makes a request fail.
bool valid_name_char(char ch);

// The 8 + 3 characters of a name as the program's lines show them: the name, a blank, the
// extension ("REPORT   TXT").
std::string spaced_name(const std::array<char, 11>& name);

// Results of parse_file_name, as the old service reported them.
inline constexpr std::uint8_t parse_plain = 0;
inline constexpr std::uint8_t parse_wildcards = 1;
inline constexpr std::uint8_t parse_invalid_drive = 0xFF;

// Failure code that every failing file call reports to its caller.
inline constexpr std::uint8_t dos_failure = 0xFF;

// Directory entry attributes.
inline constexpr std::uint8_t attr_read_only = 0x01;
inline constexpr std::uint8_t attr_hidden = 0x02;
inline constexpr std::uint8_t attr_system = 0x04;
inline constexpr std::uint8_t attr_volume = 0x08;
inline constexpr std::uint8_t attr_directory = 0x10;
inline constexpr std::uint8_t attr_archive = 0x20;

// Packed date: bits 15..9 year - 1980, 8..5 month, 4..0 day. Packed time: bits 15..11 hours,
// 10..5 minutes, 4..0 seconds / 2.
std::uint16_t pack_date(int year, int month, int day);
std::uint16_t pack_time(int hour, int minute, int second);

// One open file of the record-oriented services.
struct DosFile {
  int fd = -1;
  std::uint16_t record_size = 128;
  std::uint32_t size = 0;  // set by open, grown by writes; written to the file at close
  bool too_large = false;  // set by open: 4 GiB or more, size is held at 0xFFFFFFFF
  std::uint16_t date = 0;  // set by open; written at close when stamp is set
  std::uint16_t time = 0;
  bool stamp = false;  // apply date and time at close
  bool written = false;
  std::string host_path;        // for messages and tests only
  std::uint32_t open_size = 0;  // size at open or create: close keeps an unchanged size as is
  // The extended link's 64-bit view: the real size (set by open and create, grown by
  // write_at), and when wide is set, close gives the file this size instead of size.
  std::uint64_t full_size = 0;
  bool wide = false;
  // Set by open: the file has other names (hard links), which whatever is written to it would
  // change as well. A created file never has.
  bool shared = false;
  bool is_open() const { return fd >= 0; }
};

enum class RecordResult : std::uint8_t {
  ok,           // a whole record
  end_of_file,  // no data at that record
  partial,      // the last, short record; the rest of the buffer is filled with zero bytes
  failed,       // an I/O error, a full disk, or a file now shorter than its size at open
};

struct DirEntry {
  std::array<char, 11> name{};  // 8 + 3 blank-padded, as parsed names are
  std::uint8_t attributes = 0;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint32_t size = 0;       // held at 0xFFFFFFFF for a file of 4 GiB or more
  bool too_large = false;       // the file holds 4 GiB or more: size is not its size
  std::uint64_t full_size = 0;  // the real size, also past 4 GiB
  std::string host_name;        // the file's name on the host ("" for ".", ".." and labels)
  // "NAME.EXT" (no dot when the extension is blank; "." and ".." as they are).
  std::string display_name() const;
};

// State of one search (first / next).
struct DirSearch {
  std::vector<DirEntry> matches;
  std::size_t next = 0;
  DirEntry entry;          // the entry found by the last successful call
  std::uint8_t drive = 0;  // 1 = A
  std::string host_dir;    // the host directory searched
};

// Work of the directory lookups, for tests: names read from host directories, and entries
// examined (each one lookup of the host's file system).
struct ScanCounts {
  std::uint64_t names = 0;
  std::uint64_t examined = 0;
};

// Identity and times of a host directory: while they stay the same, so do its names.
struct DirStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  bool operator==(const DirStamp&) const = default;
};

// The names of the host directories listed last that differ from their upper-case form,
// grouped by that form: a name missing in upper case is looked for among them instead of in a
// new listing while the directory keeps the stamp it was listed with. Drives keeps one; it is
// here only because Drives holds it by value.
class NameIndex {
 public:
  // Names of dir whose upper-case form is dos_name, other than dos_name itself, in byte order.
  // dir is listed again (its names counted in n) unless its index is held and its stamp is
  // unchanged. False when dir cannot be read.
  bool others_of(const std::string& dir, const std::string& dos_name, std::vector<std::string>& out,
                 ScanCounts& n);
  // The names of dir read just now, with the stamp dir had before they were read.
  void store(const std::string& dir, const DirStamp& stamp, const std::vector<std::string>& names);
  // For this program's own change of an entry of dir: current, before it, says whether dir's
  // index is held and up to date; changed, after it succeeded, applies it (added and removed
  // are host names, "" for none) and takes dir's new stamp, so that the change costs no new
  // listing. An index that was not up to date is left to be listed again.
  bool current(const std::string& dir) const;
  void changed(const std::string& dir, const std::string& added, const std::string& removed);

 private:
  struct Dir {
    std::string path;
    DirStamp stamp;
    std::map<std::string, std::vector<std::string>> others;  // by upper-case form
    std::uint64_t used = 0;
  };
  Dir* held(const std::string& dir);
  const Dir* held(const std::string& dir) const;
  void forget(const std::string& dir);
  std::vector<Dir> dirs_;
  std::uint64_t clock_ = 0;
};

struct DriveMapping {
  char letter = 'A';
  std::string root;   // host directory, absolute
  std::string label;  // volume label, may be empty
  // Free bytes reported at most (a quota on a shared disk; tests use it for a full drive).
  std::uint32_t free_limit = 0xFFFFFFFF;
};

class Drives {
 public:
  // Drive A is start_dir.
  explicit Drives(std::string start_dir);

  // Maps letter (A..Z) to a host directory. False, with a one-line reason, when the directory
  // does not exist or is not a directory.
  bool map_drive(char letter, const std::string& host_dir, const std::string& label,
                 std::string& error);
  bool drive_exists(std::uint8_t drive_number) const;  // 1 = A
  const DriveMapping* mapping(std::uint8_t drive_number) const;

  // Parses text the way the old service did: leading separators (blank, tab, ":", ".", ";",
  // ",", "=", "+") skipped, an optional drive letter and colon, a name of up to eight
  // characters and an extension of up to three, ended by a terminator; "*" fills the rest of
  // its field with "?"; letters made upper case. Returns parse_plain, parse_wildcards or
  // parse_invalid_drive.
  std::uint8_t parse_file_name(std::string_view text, FcbName& out) const;

  // Record-oriented file services, in the current directory of the name's drive.
  // Creates the file; an existing one is replaced by a new, empty file under its host name.
  bool create(const FcbName& name, DosFile& file);
  bool open(const FcbName& name, DosFile& file);  // fills size, date and time
  // Opens the file a search found last, by its host name: a batch of files costs no lookup
  // of each name in the directory again.
  bool open_found(const DirSearch& search, DosFile& file);
  RecordResult read_record(DosFile& file, std::uint32_t record, std::uint8_t* buffer);
  bool write_record(DosFile& file, std::uint32_t record, const std::uint8_t* buffer);
  // Byte-addressed access with 64-bit offsets (the extended link): read_at gives the bytes
  // read (fewer at the end of the file), or -1 on an error; write_at writes them all or fails,
  // and marks the file wide.
  std::int64_t read_at(DosFile& file, std::uint64_t offset, std::uint8_t* buffer,
                       std::size_t count);
  bool write_at(DosFile& file, std::uint64_t offset, const std::uint8_t* buffer, std::size_t count);
  // Applies the size (and date and time when stamp is set); a written file is synced to the
  // disk first.
  bool close(DosFile& file);
  // The same for a received file the other side is told of only once it is on the disk: with
  // deferred syncs on, the sync is a worker's, and synced_since says when it is done.
  bool close_later(DosFile& file);
  // How many files given to close_later reached the disk since the last call, in the order
  // given; failed when one could not be synced.
  std::size_t synced_since(bool& failed);
  void wait_for_syncs();
  // Deferred syncs: on for the real program (a receiver of many files does not stop for each
  // one's sync); off, close_later syncs at once (the simulated world's runs stay the same).
  void defer_syncs(bool on);
  void flush_all();  // every written file reaches the disk (they are synced at close)
  bool remove(const FcbName& name);

  // Search of the current directory of the pattern's drive for names matching the pattern
  // ("?" matches any character). With attributes 0 only plain files are found; attr_directory
  // adds directories; attr_volume finds the volume label alone.
  bool search_first(const FcbName& pattern, std::uint8_t attributes, DirSearch& search);
  // Search by path ("B:\\SUB\\*.TXT", "SUB\\X.*", "*.*") with an attribute mask, as the
  // version-2 service: directories are found when attr_directory is in the mask, and a
  // directory other than the root lists "." and ".." first.
  bool find_first(std::string_view path, std::uint8_t attributes, DirSearch& search);
  bool search_next(DirSearch& search);

  // Version-2 directory services.
  std::uint8_t current_drive() const;           // 0 = A
  bool select_drive(std::uint8_t drive_index);  // 0 = A; false when not mapped
  // The current directory of a drive (1 = A, 0 = current), without drive and leading "\\":
  // "" at the root, "SUB\\DEEP" below it.
  std::string current_directory(std::uint8_t drive_number) const;
  // Changes the current directory of the path's drive (the current drive when none is given).
  // "\\" starts from the root; "." and ".." are followed, ".." at the root stays there.
  bool change_directory(std::string_view path);
  // Reports at most bytes free for a mapped drive (1 = A).
  void set_free_space_limit(std::uint8_t drive_number, std::uint32_t bytes);
  // Free and total bytes of a drive (1 = A, 0 = current), held at 0xFFFFFFFF.
  std::uint32_t free_space(std::uint8_t drive_number) const;
  std::uint32_t total_space(std::uint8_t drive_number) const;
  // The same, not held at 32 bits (the extended link and local listings give real figures).
  std::uint64_t free_space64(std::uint8_t drive_number) const;
  std::uint64_t total_space64(std::uint8_t drive_number) const;
  // For tests: a mapped drive (1 = A) reports these figures instead of its file system's, so
  // that what is shown of them does not depend on the machine. The free-space limit still caps.
  void pin_space(std::uint8_t drive_number, std::uint64_t free, std::uint64_t total);
  // The drive's volume label ("" when it has none).
  std::string volume_label(std::uint8_t drive_number) const;

  // Files by their host names in the current drive and directory (the batch transfers keep
  // names that are no 8.3 names). A host name is one component: no "/", not "." or "..".
  // The host directory of the current drive and directory; "" when it cannot be reached.
  std::string host_directory() const;
  // Whether anything at all holds the host name there (a link, a directory, a device too).
  bool host_name_taken(std::string_view host_name) const;
  // A new file by its host name, never one that exists (O_EXCL). With replace, a regular file
  // of that name is replaced instead, as create replaces one; anything else there fails.
  bool create_host_file(std::string_view host_name, bool replace, DosFile& file);
  // Opens the regular file of that name for reading and writing, never through a link.
  bool open_host_file(std::string_view host_name, DosFile& file);

  // The host path a name resolves to, "" when it would leave the drive or is not valid.
  std::string host_path_of(const FcbName& name) const;

  const ScanCounts& scan_counts() const { return counts_; }

 private:
  struct Drive {
    DriveMapping map;
    std::vector<std::string> cwd;  // components below the root, upper case
    bool mapped = false;
    bool space_pinned = false;
    std::uint64_t pinned_free = 0;
    std::uint64_t pinned_total = 0;
  };
  std::array<Drive, 26> drives_;
  std::uint8_t current_ = 0;
  mutable ScanCounts counts_;
  mutable NameIndex names_;
  // Size and date of a file being closed, before its sync.
  bool finish_file(DosFile& file);
  std::unique_ptr<FileSyncer> syncer_;
  std::size_t synced_at_once_ = 0;
  bool sync_failed_at_once_ = false;
};

}  // namespace platform
