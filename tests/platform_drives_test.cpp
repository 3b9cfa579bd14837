// Tests of the drives and files layer on real temporary directories: names, records, searches,
// current directories, and the hostile names that must never reach outside a drive's root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/drives.h"

namespace {

using platform::attr_directory;
using platform::attr_volume;
using platform::DirSearch;
using platform::DosFile;
using platform::Drives;
using platform::FcbName;
using platform::RecordResult;

// A parsed name from its 11-character form.
FcbName fcb(std::string_view eleven, std::uint8_t drive = 0) {
  // At most 11 characters are copied, so callers pad by hand to eight for the name and three for
  // the extension, as in "FOO     C  ". Nothing is put in upper case or checked here, which lets
  // tests pass lower-case and malformed names straight to the layer. Drive 0, the default, stands
  // for the current drive, 1 for A and 2 for B.
  FcbName n;
  n.drive = drive;
  std::copy_n(eleven.begin(), std::min<std::size_t>(eleven.size(), 11), n.name.begin());
  return n;
}

// A parsed name from its "NAME.EXT" form.
FcbName dos(std::string_view display) {
  // The first dot splits the text and the base is padded or cut to eight, so "OLD000.DAT" becomes
  // "OLD000  DAT". The extension is not padded, so callers pass one of three letters.
  const std::size_t dot = display.find('.');
  std::string eleven(display.substr(0, dot));
  eleven.resize(8, ' ');
  if (dot != std::string_view::npos) eleven += display.substr(dot + 1);
  return fcb(eleven);
}

std::string eleven(const FcbName& n) {
  return std::string(n.name.begin(), n.name.end());
}

// The display names a search hands out, in order.
std::vector<std::string> names_of(Drives& d, DirSearch& s, bool found) {
  // The caller starts the search and passes its result, so the same loop serves both search_first
  // and find_first. A successful start has already put the first match in s.entry, which is why
  // the entry is taken before search_next is asked for another.
  std::vector<std::string> out;
  if (!found) return out;
  do {
    out.push_back(s.entry.display_name());
  } while (d.search_next(s));
  return out;
}

// The search runs while the arguments are evaluated, and names_of takes s by reference, so it sees
// the first match already filled in. With attributes 0 the result holds plain files without
// directories or the volume label.
std::vector<std::string> find(Drives& d, std::string_view path, std::uint8_t attributes = 0) {
  DirSearch s;
  return names_of(d, s, d.find_first(path, attributes, s));
}

// Gives each test a new temporary tree with three sibling directories: a_ and b_ serve as drive
// roots, while outside_ is mapped by no test and holds what must stay untouched.
class DrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string
    // and holds the real name afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "drives-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // Resolves symbolic links in the path of the temporary directory itself, because tests compare
    // host paths as plain text against names built from base_. The result is allocated by realpath
    // and so is freed once copied.
    char* real = realpath(tmpl.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    base_ = real;
    free(real);
    a_ = base_ + "/a";
    b_ = base_ + "/b";
    outside_ = base_ + "/outside";
    for (const auto& dir : {a_, b_, outside_}) ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }

  // Truncates and rewrites an existing file in place, keeping its inode. A test can therefore
  // change a file that a DosFile still has open, as the record test does with TEN.DAT.
  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool exists(const std::string& path) {
    // lstat does not follow links, so a link whose target does not exist still counts as existing.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
  }

  std::string base_, a_, b_, outside_;
};

TEST(PackDateTime, Fields) {
  // The year counted from 1980 sits above bit 9, the month above bit 5 and the day in the low five
  // bits. The first day of 1980 is therefore 0, 32 and 1 added up, which is 0x0021.
  EXPECT_EQ(platform::pack_date(1980, 1, 1), 0x0021);
  EXPECT_EQ(platform::pack_date(2024, 6, 15), (44 << 9) | (6 << 5) | 15);
  EXPECT_EQ(platform::pack_date(1975, 3, 4), (3 << 5) | 4);  // years before 1980 are 1980
  // Seconds are kept in units of two, so 58 is stored as 29 and a single second is rounded down to
  // 0.
  EXPECT_EQ(platform::pack_time(23, 59, 58), (23 << 11) | (59 << 5) | 29);
  EXPECT_EQ(platform::pack_time(0, 0, 1), 0);
}

// Blank padding is dropped from both parts and a dot is put in just when an extension remains, so
// "A       B  " shows as "A.B". The directory entries "." and ".." come out unchanged.
TEST(DirEntryName, Display) {
  struct Case {
    const char* eleven;
    const char* shown;
  };
  for (const Case& c : {Case{"README  TXT", "README.TXT"}, Case{"NOEXT      ", "NOEXT"},
                        Case{"ABCDEFGHIJK", "ABCDEFGH.IJK"}, Case{".          ", "."},
                        Case{"..         ", ".."}, Case{"A       B  ", "A.B"}}) {
    platform::DirEntry e;
    std::copy_n(c.eleven, 11, e.name.begin());
    EXPECT_EQ(e.display_name(), c.shown) << c.eleven;
  }
}

TEST_F(DrivesTest, ParseFileName) {
  Drives d(a_);
  std::string error;
  // B has to be mapped for "b:*.txt" to parse as valid. Q stays unmapped, and its cases show that
  // the number 17 and the parsed name are still handed out beside the invalid-drive result.
  ASSERT_TRUE(d.map_drive('B', b_, "", error)) << error;
  struct Case {
    std::string_view text;
    std::uint8_t drive;
    const char* name;
    std::uint8_t result;
  };
  const Case cases[] = {
      {"b:*.txt", 2, "????????TXT", platform::parse_wildcards},
      {"  FOO.C", 0, "FOO     C  ", platform::parse_plain},
      {"Q:X", 17, "X          ", platform::parse_invalid_drive},
      {"Q:*.*", 17, "???????????", platform::parse_invalid_drive},
      {"LONGERNAME.TEXT", 0, "LONGERNATEX", platform::parse_plain},
      {"readme.txt rest", 0, "README  TXT", platform::parse_plain},
      {":;,=+\t.a.b", 0, "A       B  ", platform::parse_plain},
      {"A?C", 0, "A?C        ", platform::parse_wildcards},
      {"AB*XY.T*Z", 0, "AB??????T??", platform::parse_wildcards},
      {"NAME/X", 0, "NAME       ", platform::parse_plain},
      {"FILE\r", 0, "FILE       ", platform::parse_plain},
      {"X[1]", 0, "X          ", platform::parse_plain},
      {"", 0, "           ", platform::parse_plain},
      {"a:", 1, "           ", platform::parse_plain},
  };
  for (const Case& c : cases) {
    // The output starts with junk and drive 9, so a parse that left the name or the drive unset
    // would fail even where blanks and drive 0 are expected.
    FcbName out = fcb("JUNKJUNKJUN", 9);
    EXPECT_EQ(d.parse_file_name(c.text, out), c.result) << c.text;
    EXPECT_EQ(out.drive, c.drive) << c.text;
    EXPECT_EQ(eleven(out), c.name) << c.text;
  }
}

TEST_F(DrivesTest, OnlyEightThreeHostNamesAreSeen) {
  for (const char* n :
       {"readme.txt", "LongFileName.txt", "a.b.c", "toolong.text", "ok", "bad name.txt", "x+y.txt",
        "caf\xc3\xa9.txt", "DATA.BIN", "trail.", ".hidden", "Mixed~1.$$$"})
    write(a_ + "/" + n, "x");
  ASSERT_EQ(mkdir((a_ + "/LongDirectoryName").c_str(), 0755), 0);
  Drives d(a_);
  // Four of the twelve files pass. The others have a base over eight characters, an extension over
  // three, a second dot, a dot at the start or end, or a blank, plus sign or non-ASCII byte. The
  // long directory name stays hidden too, although directories are asked for. Results come sorted
  // and in upper case.
  EXPECT_EQ(find(d, "*.*", attr_directory),
            (std::vector<std::string>{"DATA.BIN", "MIXED~1.$$$", "OK", "README.TXT"}));
  // A pattern without a dot has a blank extension, so it matches OK but not README.TXT; "*.*" is
  // needed to match both.
  EXPECT_EQ(find(d, "*"), (std::vector<std::string>{"OK"}));
  DosFile f;
  EXPECT_FALSE(d.open(fcb("LONGFILETXT"), f));  // the long name is not the truncated one
}

TEST_F(DrivesTest, NamesFoundWithoutRegardToCase) {
  write(a_ + "/readme.txt", "hello");
  Drives d(a_);
  DosFile f;
  f.record_size = 16;
  ASSERT_TRUE(d.open(fcb("README  TXT"), f));
  EXPECT_EQ(f.host_path, a_ + "/readme.txt");
  EXPECT_EQ(f.size, 5u);
  std::uint8_t buf[16];
  // The record size is 16 and the file holds 5 bytes, so the first record is partial. Its first
  // five bytes are the data.
  ASSERT_EQ(d.read_record(f, 0, buf), RecordResult::partial);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
  EXPECT_TRUE(d.close(f));

  // Writing the same name writes the existing host file; a new name gets upper case.
  DosFile w;
  w.record_size = 3;
  ASSERT_TRUE(d.create(fcb("readme  txt"), w));
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  ASSERT_TRUE(d.write_record(w, 0, abc));
  ASSERT_TRUE(d.close(w));
  EXPECT_EQ(read(a_ + "/readme.txt"), "abc");
  EXPECT_FALSE(exists(a_ + "/README.TXT"));
  ASSERT_TRUE(d.create(fcb("New     Txt"), w));
  EXPECT_TRUE(d.close(w));
  EXPECT_TRUE(exists(a_ + "/NEW.TXT"));
  EXPECT_EQ(d.host_path_of(fcb("README  TXT")), a_ + "/readme.txt");
  EXPECT_EQ(d.host_path_of(fcb("FRESH   DAT")), a_ + "/FRESH.DAT");
  EXPECT_EQ(d.host_path_of(fcb("FR?SH   DAT")), "");
}

// A file written over is a new file under the old name (in the case the host gave it): another
// name of the old file, here outside every drive, keeps what it held.
TEST_F(DrivesTest, OverwriteReplacesTheFileInsteadOfWritingThroughItsOtherNames) {
  write(outside_ + "/SECRET.TXT", "outside");
  ASSERT_EQ(link((outside_ + "/SECRET.TXT").c_str(), (a_ + "/shared.txt").c_str()), 0);
  // An unusual mode is set so that the check further down can tell a mode carried over from the
  // old file from one a new file would get by default.
  ASSERT_EQ(chmod((a_ + "/shared.txt").c_str(), 0640), 0);
  Drives d(a_);
  DosFile w;
  w.record_size = 3;
  ASSERT_TRUE(d.create(fcb("SHARED  TXT"), w));
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  ASSERT_TRUE(d.write_record(w, 0, abc));
  ASSERT_TRUE(d.close(w));
  EXPECT_EQ(read(outside_ + "/SECRET.TXT"), "outside");
  EXPECT_EQ(read(a_ + "/shared.txt"), "abc");
  struct stat st {};
  ASSERT_EQ(stat((a_ + "/shared.txt").c_str(), &st), 0);
  // Two names shared the inode before. A count of one shows that the drive's name now refers to a
  // new file, where writing in place would have left the count at two and changed SECRET.TXT.
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing else is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(a_), {}), 1);
}

TEST_F(DrivesTest, RecordsReadAndWritten) {
  Drives d(a_);
  DosFile f;
  f.record_size = 4;
  ASSERT_TRUE(d.create(fcb("REC     DAT"), f));
  const std::uint8_t r0[] = {1, 2, 3, 4}, r2[] = {9, 8, 7, 6};
  // Record 2 is written first, at byte 2 * 4 = 8, so the size becomes 12 straight away. Writing
  // record 0 afterwards must not shrink it, and record 1, which is not written, reads back as
  // zeros.
  ASSERT_TRUE(d.write_record(f, 2, r2));
  ASSERT_TRUE(d.write_record(f, 0, r0));
  EXPECT_EQ(f.size, 12u);
  ASSERT_TRUE(d.close(f));
  EXPECT_EQ(f.fd, -1);
  // The length is given explicitly because the expected bytes contain zeros, at which a plain C
  // string would end.
  EXPECT_EQ(read(a_ + "/REC.DAT"), std::string("\1\2\3\4\0\0\0\0\x9\x8\x7\x6", 12));

  write(a_ + "/TEN.DAT", "0123456789");
  ASSERT_TRUE(d.open(fcb("TEN     DAT"), f));
  std::uint8_t buf[4];
  ASSERT_EQ(d.read_record(f, 1, buf), RecordResult::ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "4567");
  // The buffer is filled with 0xAA so that zeros after the data can come from read_record alone.
  // Record 2 starts at byte 8 of 10, giving "89" and two zero bytes.
  std::memset(buf, 0xAA, sizeof buf);
  ASSERT_EQ(d.read_record(f, 2, buf), RecordResult::partial);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), std::string("89\0\0", 4));
  EXPECT_EQ(d.read_record(f, 3, buf), RecordResult::end_of_file);
  // The largest record number times four needs more than 32 bits. The offset must count as past
  // the end and not wrap round to a place inside the file.
  EXPECT_EQ(d.read_record(f, 0xFFFFFFFF, buf), RecordResult::end_of_file);

  // Reads are held to the size known at open, even when the host file grows meanwhile.
  write(a_ + "/TEN.DAT", "0123456789ABCDEFGHIJ");
  // Record 3 starts at byte 12. The host file now has 20 bytes, but f.size is still 10 from the
  // open, so this is the end of the file.
  EXPECT_EQ(d.read_record(f, 3, buf), RecordResult::end_of_file);
  ASSERT_TRUE(d.close(f));
  EXPECT_EQ(read(a_ + "/TEN.DAT"), "0123456789ABCDEFGHIJ");  // untouched: neither written nor sized

  // A file cut short after its open fails where it no longer holds what a record needs.
  ASSERT_TRUE(d.open(fcb("TEN     DAT"), f));
  ASSERT_EQ(truncate((a_ + "/TEN.DAT").c_str(), 6), 0);
  // The file was opened at 20 bytes and now has 6. Record 0 needs bytes 0 to 3 and is whole;
  // record 1 needs bytes 4 to 7, of which two are gone. That is a failure and not a partial
  // record, because the size known at open says the bytes should be there.
  EXPECT_EQ(d.read_record(f, 0, buf), RecordResult::ok);
  EXPECT_EQ(d.read_record(f, 1, buf), RecordResult::failed);
  EXPECT_EQ(d.read_record(f, 4, buf), RecordResult::failed);
  ASSERT_TRUE(d.close(f));
  write(a_ + "/TEN.DAT", "0123456789ABCDEFGHIJ");

  // A size set by the caller limits reads and is the size the file gets at close.
  ASSERT_TRUE(d.open(fcb("TEN     DAT"), f));
  // With the size set to 5, record 1 covers bytes 4 to 7 but just one byte counts, so the read is
  // partial. Closing then cuts the host file from 20 bytes to 5, whereas the earlier close with an
  // unchanged size left the grown file alone.
  f.size = 5;
  ASSERT_EQ(d.read_record(f, 1, buf), RecordResult::partial);
  EXPECT_EQ(buf[0], '4');
  ASSERT_TRUE(d.close(f));
  EXPECT_EQ(read(a_ + "/TEN.DAT"), "01234");

  // Create empties an existing file; a closed file refuses everything.
  ASSERT_TRUE(d.create(fcb("TEN     DAT"), f));
  EXPECT_EQ(f.size, 0u);
  EXPECT_EQ(d.read_record(f, 0, buf), RecordResult::end_of_file);
  ASSERT_TRUE(d.close(f));
  EXPECT_EQ(read(a_ + "/TEN.DAT"), "");
  // A second close reports failure, so callers can tell that the file was already closed. Reads
  // and writes on it fail in the same way.
  EXPECT_FALSE(d.close(f));
  EXPECT_EQ(d.read_record(f, 0, buf), RecordResult::failed);
  EXPECT_FALSE(d.write_record(f, 0, r0));

  EXPECT_TRUE(d.remove(fcb("TEN     DAT")));
  EXPECT_FALSE(exists(a_ + "/TEN.DAT"));
  EXPECT_FALSE(d.remove(fcb("TEN     DAT")));
}

// Sizes past 32 bits (sparse files: no data behind them) are held at the largest value and
// marked, so that what cannot be carried whole is known; the file is left as it is.
TEST_F(DrivesTest, SizesOfFourGibOrMoreAreHeldAndMarked) {
  struct Case {
    off_t host_size;
    bool too_large;
  };
  // The largest 32-bit value is itself a legal size and is not marked. The mark starts one byte
  // later, at 0x100000000, where the size shown would otherwise be the same as for the case
  // before.
  const Case cases[] = {
      {0xFFFFFFFELL, false},
      {0xFFFFFFFFLL, false},
      {0x100000000LL, true},
      {5LL << 30, true},
  };
  Drives d(a_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_size);
    write(a_ + "/BIG.BIN", "");
    ASSERT_EQ(truncate((a_ + "/BIG.BIN").c_str(), c.host_size), 0);
    const auto shown = static_cast<std::uint32_t>(std::min<off_t>(c.host_size, 0xFFFFFFFFLL));
    DirSearch s;
    ASSERT_TRUE(d.search_first(fcb("BIG     BIN"), 0, s));
    EXPECT_EQ(s.entry.size, shown);
    EXPECT_EQ(s.entry.too_large, c.too_large);
    DosFile f;
    ASSERT_TRUE(d.open(fcb("BIG     BIN"), f));
    EXPECT_EQ(f.size, shown);
    EXPECT_EQ(f.too_large, c.too_large);
    ASSERT_TRUE(d.close(f));
    // The size held in f is smaller than the real one for the marked cases. Closing a file that
    // was just opened must not apply it, or 5 GiB would be cut to 4 GiB less one byte.
    EXPECT_EQ(std::filesystem::file_size(a_ + "/BIG.BIN"),
              static_cast<std::uintmax_t>(c.host_size));
    // The same DosFile is used again, so create has to clear a mark left by the open before it.
    ASSERT_TRUE(d.create(fcb("BIG     BIN"), f));
    EXPECT_FALSE(f.too_large);
    ASSERT_TRUE(d.close(f));
  }
}

TEST_F(DrivesTest, DirectoriesAreNotFiles) {
  ASSERT_EQ(mkdir((a_ + "/Sub").c_str(), 0755), 0);
  Drives d(a_);
  DosFile f;
  // The host name is "Sub", so the name does match without regard to case. The calls are refused
  // because it is a directory, and f is left closed after the failed open and create.
  EXPECT_FALSE(d.open(fcb("SUB        "), f));
  EXPECT_FALSE(d.create(fcb("SUB        "), f));
  EXPECT_FALSE(d.remove(fcb("SUB        ")));
  EXPECT_FALSE(f.is_open());
  struct stat st {};
  EXPECT_EQ(stat((a_ + "/Sub").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(DrivesTest, CloseAppliesExactSizeAndStamp) {
  Drives d(a_);
  DosFile f;
  f.record_size = 128;
  ASSERT_TRUE(d.create(fcb("STAMP   TXT"), f));
  std::uint8_t rec[128];
  std::memset(rec, 'z', sizeof rec);
  ASSERT_TRUE(d.write_record(f, 0, rec));
  // One record of 128 bytes was written, and close cuts the file to these 100. Records are whole
  // units, so a length between two multiples of the record size has to be set this way.
  f.size = 100;  // the exact length a transfer learnt
  f.date = platform::pack_date(2001, 2, 3);
  f.time = platform::pack_time(4, 5, 6);
  f.stamp = true;
  ASSERT_TRUE(d.close(f));
  struct stat st {};
  ASSERT_EQ(stat((a_ + "/STAMP.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 100);
  std::tm tm{};
  // The packed date and time are local time, so the host's time stamp is broken down with
  // localtime_r before it is compared.
  ASSERT_NE(localtime_r(&st.st_mtime, &tm), nullptr);
  EXPECT_EQ(platform::pack_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), f.date);
  EXPECT_EQ(platform::pack_time(tm.tm_hour, tm.tm_min, tm.tm_sec), f.time);

  DosFile g;
  ASSERT_TRUE(d.open(fcb("STAMP   TXT"), g));
  EXPECT_EQ(g.date, f.date);
  EXPECT_EQ(g.time, f.time);
  EXPECT_EQ(g.size, 100u);
  EXPECT_TRUE(d.close(g));
  DirSearch s;
  ASSERT_TRUE(d.find_first("STAMP.TXT", 0, s));
  EXPECT_EQ(s.entry.date, f.date);
  EXPECT_EQ(s.entry.time, f.time);
  EXPECT_EQ(s.entry.size, 100u);
  EXPECT_EQ(s.entry.attributes, 0);
}

TEST_F(DrivesTest, SpaceFromTheFileSystem) {
  Drives d(a_);
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(a_.c_str(), &vfs), 0);
  // Block count times block size can pass 64 bits, so the product is taken in 128. The expected
  // value is then held at 0xFFFFFFFF, the largest a 32-bit result can carry.
  const unsigned __int128 total = static_cast<unsigned __int128>(vfs.f_blocks) * vfs.f_frsize;
  EXPECT_EQ(d.total_space(1),
            total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total));
  // Free space can change between two calls while other programs write, so it is checked against
  // bounds and not against an exact figure.
  EXPECT_GT(d.free_space(1), 0u);
  EXPECT_GT(d.total_space(0), 0u);
  EXPECT_LE(d.free_space(0), d.total_space(0));
  EXPECT_EQ(d.total_space(3), 0u);  // C is not mapped
}

TEST_F(DrivesTest, PinnedSpaceStandsForTheFileSystemsAndIsStillCapped) {
  Drives d(a_);
  std::string error;
  ASSERT_TRUE(d.map_drive('B', b_, "", error)) << error;
  d.pin_space(1, 1000, 5000);
  EXPECT_EQ(d.free_space(1), 1000u);
  EXPECT_EQ(d.total_space(0), 5000u);                      // A is current
  // A separate Drives over b_ has that directory as its drive 1, which gives the value B should
  // report when A alone is pinned.
  EXPECT_EQ(d.total_space(2), Drives(b_).total_space(1));  // B still reports its own
  // The limit caps the pinned figure: 400 is less than 1000, so 400 is reported. The total stays
  // at 5000, since the limit concerns free space alone.
  d.set_free_space_limit(1, 400);
  EXPECT_EQ(d.free_space(1), 400u);
  EXPECT_EQ(d.total_space(1), 5000u);
}

TEST_F(DrivesTest, MappedDrivesAndLabels) {
  Drives d(a_);
  std::string error;
  EXPECT_FALSE(d.map_drive('C', base_ + "/none", "", error));
  EXPECT_FALSE(error.empty());
  write(base_ + "/plain", "x");
  error.clear();
  EXPECT_FALSE(d.map_drive('C', base_ + "/plain", "", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(d.drive_exists(3));
  // A lower-case letter is accepted and stored as 'B'. The failed mappings before this leave C
  // unmapped and put a message in error.
  ASSERT_TRUE(d.map_drive('b', b_, "BACKUP", error)) << error;
  EXPECT_TRUE(d.drive_exists(2));
  ASSERT_NE(d.mapping(2), nullptr);
  EXPECT_EQ(d.mapping(2)->root, b_);
  EXPECT_EQ(d.mapping(2)->letter, 'B');
  EXPECT_EQ(d.volume_label(2), "BACKUP");
  EXPECT_EQ(d.volume_label(1), "");

  write(b_ + "/ON_B.TXT", "b");
  DirSearch s;
  // Asking for the volume attribute yields the label as a single entry, blank-padded to 11
  // characters, and no files. ON_B.TXT is there to show this, and a search without the attribute
  // finds the file but not the label.
  ASSERT_TRUE(d.find_first("B:*.*", attr_volume, s));
  EXPECT_EQ(std::string(s.entry.name.begin(), s.entry.name.end()), "BACKUP     ");
  EXPECT_EQ(s.entry.attributes, attr_volume);
  EXPECT_FALSE(d.search_next(s));
  EXPECT_TRUE(d.search_first(fcb("???????????", 2), attr_volume, s));
  EXPECT_EQ(s.entry.display_name(), "BACKUP");
  EXPECT_FALSE(d.find_first("*.*", attr_volume, s));  // A has no label
  EXPECT_EQ(find(d, "B:*.*"), (std::vector<std::string>{"ON_B.TXT"}));

  // select_drive and current_drive count from zero, unlike the other calls, where 1 is A. Here 2
  // means C, which is not mapped, and 1 selects B.
  EXPECT_FALSE(d.select_drive(2));
  ASSERT_TRUE(d.select_drive(1));
  EXPECT_EQ(d.current_drive(), 1);
  EXPECT_EQ(find(d, "*.*"), (std::vector<std::string>{"ON_B.TXT"}));
  DosFile f;
  EXPECT_TRUE(d.open(fcb("ON_B    TXT"), f));
  EXPECT_TRUE(d.close(f));
  // An explicit drive 1 overrides the current drive, so the file that just opened on B is not
  // found on A.
  EXPECT_FALSE(d.open(fcb("ON_B    TXT", 1), f));
}

TEST_F(DrivesTest, SearchPatterns) {
  // Each file holds its own host name as contents, which is why the size of ALPHA.TXT is later
  // expected to be 9.
  for (const char* n : {"alpha.txt", "BETA.TXT", "gamma.doc", "NOEXT"}) write(a_ + "/" + n, n);
  ASSERT_EQ(mkdir((a_ + "/sub").c_str(), 0755), 0);
  write(a_ + "/sub/INNER.TXT", "inner");
  Drives d(a_);
  using V = std::vector<std::string>;
  struct Case {
    std::string_view path;
    std::uint8_t attributes;
    V names;
  };
  // Paths may be absolute, relative or contain "." and "..", and "." and ".." are listed in a
  // subdirectory but not in the root. A file used as a directory, a second dot in the pattern, an
  // empty path and a trailing backslash find nothing and do not fall back to listing a directory.
  const Case cases[] = {
      {"*.*", 0, {"ALPHA.TXT", "BETA.TXT", "GAMMA.DOC", "NOEXT"}},
      {"*.*", attr_directory, {"ALPHA.TXT", "BETA.TXT", "GAMMA.DOC", "NOEXT", "SUB"}},
      {"*.TXT", 0, {"ALPHA.TXT", "BETA.TXT"}},
      {"b*.*", 0, {"BETA.TXT"}},
      {"????.*", 0, {"BETA.TXT"}},  // "?" matches the blank pad, not a fifth letter
      {"?????.*", 0, {"ALPHA.TXT", "BETA.TXT", "GAMMA.DOC", "NOEXT"}},
      {"*", attr_directory, {"NOEXT", "SUB"}},
      {"A:\\*.D?C", 0, {"GAMMA.DOC"}},
      {"beta.txt", 0, {"BETA.TXT"}},
      {"SUB\\*.*", attr_directory, {".", "..", "INNER.TXT"}},
      {"sub\\*.*", 0, {"INNER.TXT"}},
      {"\\SUB\\..\\SUB\\.\\I*", 0, {}},
      {"\\SUB\\..\\SUB\\.\\I*.*", 0, {"INNER.TXT"}},
      {"NOSUCH\\*.*", attr_directory, {}},
      {"ALPHA.TXT\\*.*", 0, {}},
      {"*.*.*", 0, {}},
      {"", 0, {}},
      {"SUB\\", 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(find(d, c.path, c.attributes), c.names) << c.path;

  DirSearch s;
  ASSERT_TRUE(d.find_first("ALPHA.TXT", 0, s));
  EXPECT_EQ(s.entry.size, 9u);
  EXPECT_FALSE(d.find_first("SUB.*", 0, s));
  ASSERT_TRUE(d.find_first("SUB.*", attr_directory, s));
  EXPECT_EQ(s.entry.attributes, attr_directory);
  EXPECT_EQ(s.entry.size, 0u);

  EXPECT_EQ(names_of(d, s, d.search_first(fcb("????????TXT"), 0, s)), (V{"ALPHA.TXT", "BETA.TXT"}));
  ASSERT_TRUE(d.change_directory("SUB"));
  EXPECT_EQ(names_of(d, s, d.search_first(fcb("???????????"), attr_directory, s)),
            (V{".", "..", "INNER.TXT"}));
  EXPECT_EQ(find(d, "..\\N*"), (V{"NOEXT"}));
}

TEST_F(DrivesTest, CurrentDirectories) {
  ASSERT_EQ(mkdir((a_ + "/Sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((a_ + "/Sub/deep").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((b_ + "/X").c_str(), 0755), 0);
  write(a_ + "/FILE.TXT", "f");
  write(a_ + "/Sub/deep/IN.TXT", "in");
  Drives d(a_);
  std::string error;
  ASSERT_TRUE(d.map_drive('B', b_, "", error));
  EXPECT_EQ(d.current_directory(1), "");
  ASSERT_TRUE(d.change_directory("sub"));
  ASSERT_TRUE(d.change_directory("DEEP"));
  // The current directory is told in upper case and without a leading backslash, although the host
  // directories are "Sub" and "deep". The host path of an opened file keeps the host's own case.
  EXPECT_EQ(d.current_directory(0), "SUB\\DEEP");
  DosFile f;
  ASSERT_TRUE(d.open(fcb("IN      TXT"), f));
  EXPECT_EQ(f.host_path, a_ + "/Sub/deep/IN.TXT");
  EXPECT_TRUE(d.close(f));

  // Failures change nothing.
  for (std::string_view bad :
       {"NOSUCH", "..\\NOSUCH", "\\FILE.TXT", "SUB\\\\DEEP", "C:\\", "SUB\\", "", "DE?P", "*.*"}) {
    EXPECT_FALSE(d.change_directory(bad)) << bad;
    EXPECT_EQ(d.current_directory(1), "SUB\\DEEP") << bad;
  }
  // Naming a drive changes that drive's directory and leaves A both current and in SUB\DEEP, so
  // each drive keeps a directory of its own.
  ASSERT_TRUE(d.change_directory("B:X"));
  EXPECT_EQ(d.current_directory(2), "X");
  EXPECT_EQ(d.current_directory(1), "SUB\\DEEP");
  // From SUB\DEEP the first ".." gives SUB, "." stays there, the next ".." gives the root, and SUB
  // is entered again. The stored result is the resolved path, without the dots.
  ASSERT_TRUE(d.change_directory("..\\.\\..\\SUB"));
  EXPECT_EQ(d.current_directory(1), "SUB");
  ASSERT_TRUE(d.change_directory("A:\\"));
  EXPECT_EQ(d.current_directory(1), "");
  EXPECT_EQ(d.current_directory(3), "");
}

TEST_F(DrivesTest, LinksInsideTheRootAreFollowed) {
  ASSERT_EQ(mkdir((a_ + "/sub").c_str(), 0755), 0);
  write(a_ + "/sub/INNER.TXT", "inner");
  ASSERT_EQ(symlink("sub", (a_ + "/INLINK").c_str()), 0);
  ASSERT_EQ(symlink("sub/INNER.TXT", (a_ + "/FILELINK.TXT").c_str()), 0);
  Drives d(a_);
  EXPECT_EQ(find(d, "INLINK\\*.*"), (std::vector<std::string>{"INNER.TXT"}));
  DosFile f;
  f.record_size = 5;
  ASSERT_TRUE(d.open(fcb("FILELINKTXT"), f));
  std::uint8_t buf[5];
  EXPECT_EQ(d.read_record(f, 0, buf), RecordResult::ok);
  EXPECT_TRUE(d.close(f));
  ASSERT_TRUE(d.change_directory("INLINK"));
  // The name of the link is kept as the current directory, not the name of the directory it leads
  // to.
  EXPECT_EQ(d.current_directory(1), "INLINK");
  EXPECT_TRUE(d.open(fcb("INNER   TXT"), f));
  EXPECT_TRUE(d.close(f));
  // A new file is never made through a link, even one that stays inside.
  ASSERT_TRUE(d.change_directory(".."));
  EXPECT_FALSE(d.create(fcb("FILELINKTXT"), f));
  EXPECT_EQ(read(a_ + "/sub/INNER.TXT"), "inner");
}

std::string numbered(const char* stem, int i, bool lower = false) {
  // A three-letter stem with three digits and ".DAT" takes ten characters and the closing zero,
  // which fits the buffer and keeps the base within eight.
  char text[16];
  std::snprintf(text, sizeof text, "%s%03d.DAT", stem, i);
  std::string out = text;
  if (lower) {
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return out;
}

// New files arriving one after another in a full directory, each asked for as a receiver asks
// (opened, searched for, created): the directory is listed once for them all, not for each, and
// its names in other case are still found afterwards, also after this program removed or
// replaced some of them.
TEST_F(DrivesTest, NewFilesInAFullDirectoryListItOnceForAll) {
  constexpr int held = 250, arriving = 40;
  // Even numbers get lower-case host names, so half of the old files can be found just by
  // comparing without regard to case, not by trying the upper-case name directly.
  for (int i = 0; i < held; ++i) write(a_ + "/" + numbered("OLD", i, i % 2 == 0), "old");
  Drives d(a_);
  const platform::ScanCounts before = d.scan_counts();
  for (int i = 0; i < arriving; ++i) {
    SCOPED_TRACE(i);
    const FcbName name = dos(numbered("NEW", i));
    DosFile f;
    f.record_size = 4;
    EXPECT_FALSE(d.open(name, f));
    DirSearch s;
    EXPECT_FALSE(d.search_first(name, 0, s));
    ASSERT_TRUE(d.create(name, f));
    const std::uint8_t rec[] = {'n', 'e', 'w', '!'};
    ASSERT_TRUE(d.write_record(f, 0, rec));
    ASSERT_TRUE(d.close(f));
  }
  const platform::ScanCounts after = d.scan_counts();
  // That makes 252 names read. Listing again for each of the 40 arriving files would have read
  // more than 10000.
  EXPECT_EQ(after.names - before.names, held + 2u);  // one listing, with "." and ".."
  // Open, search and create are three calls for each arriving file, so the bound of 120 allows one
  // examined name per call and rules out walking through the directory's names each time.
  EXPECT_LE(after.examined - before.examined, 3u * arriving);
  for (int i = 0; i < arriving; ++i) EXPECT_EQ(read(a_ + "/" + numbered("NEW", i)), "new!") << i;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(a_), {}), held + arriving);

  // This program's own removal and replacement are known without listing again.
  ASSERT_TRUE(d.remove(dos("OLD000.DAT")));
  EXPECT_FALSE(exists(a_ + "/old000.dat"));
  DosFile f;
  // The host file is old002.dat. Create must find that name in the index and replace it, not make
  // OLD002.DAT beside it.
  ASSERT_TRUE(d.create(dos("OLD002.DAT"), f));
  ASSERT_TRUE(d.close(f));
  EXPECT_EQ(read(a_ + "/old002.dat"), "");
  EXPECT_FALSE(exists(a_ + "/OLD002.DAT"));
  for (int i = 0; i < 6; ++i) {
    // Number 0 was removed, so its path falls back to the upper-case name a new file would get.
    // Numbers 2 and 4 still give their lower-case host names, number 2 even after being replaced.
    const std::string host = i == 0 ? "OLD000.DAT" : numbered("OLD", i, i % 2 == 0);
    EXPECT_EQ(d.host_path_of(dos(numbered("OLD", i))), a_ + "/" + host) << i;
  }
  EXPECT_EQ(d.scan_counts().names, after.names);
}

// What another program does to an indexed directory is seen: its changed times have it listed
// again, while this program's own changes alone do not.
TEST_F(DrivesTest, OtherProgramsChangesToAnIndexedDirectoryAreSeen) {
  struct Case {
    const char* what;
    std::function<void(Drives&)> change;
    const char* name;       // looked for after the change
    const char* host_name;  // the host path it gives, below a_
    bool listed_again;
  };
  // The ASSERT macros return from the enclosing function without a value, so they need a lambda
  // that returns nothing.
  auto own_create = [](Drives& d) {
    DosFile f;
    ASSERT_TRUE(d.create(dos("OWN.DAT"), f));
    ASSERT_TRUE(d.close(f));
  };
  const Case cases[] = {
      {"created in lower case", [&](Drives&) { write(a_ + "/late.dat", "l"); }, "LATE.DAT",
       "late.dat", true},
      {"removed", [&](Drives&) { ASSERT_EQ(unlink((a_ + "/early.dat").c_str()), 0); }, "EARLY.DAT",
       "EARLY.DAT", true},
      {"renamed to another case",
       [&](Drives&) {
         ASSERT_EQ(rename((a_ + "/Mixed.dat").c_str(), (a_ + "/mIXED.dat").c_str()), 0);
       },
       "MIXED.DAT", "mIXED.dat", true},
      {"replaced by another directory",
       [&](Drives&) {
         // The root's path now leads to a different directory with a different inode. What was
         // indexed for the old one must not be used for it.
         ASSERT_EQ(rename(a_.c_str(), (base_ + "/old-a").c_str()), 0);
         ASSERT_EQ(mkdir(a_.c_str(), 0755), 0);
         write(a_ + "/mixed.DAT", "m");
       },
       "MIXED.DAT", "mixed.DAT", true},
      {"created after this program's own create",
       [&](Drives& d) {
         // The program's own create changes the directory's times as well. Accepting that change
         // must not hide the one another program makes right after it.
         own_create(d);
         write(a_ + "/late.dat", "l");
       },
       "LATE.DAT", "late.dat", true},
      {"this program's own create alone", own_create, "MIXED.DAT", "Mixed.dat", false},
      {"this program's own remove alone",
       [](Drives& d) { ASSERT_TRUE(d.remove(dos("EARLY.DAT"))); }, "MIXED.DAT", "Mixed.dat", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // The tree is built again for each case, and old-a is removed too, because a rename onto a
    // directory left there with files in it would fail.
    std::filesystem::remove_all(a_, ec);
    std::filesystem::remove_all(base_ + "/old-a", ec);
    ASSERT_EQ(mkdir(a_.c_str(), 0755), 0);
    write(a_ + "/early.dat", "e");
    write(a_ + "/Mixed.dat", "m");
    Drives d(a_);
    ASSERT_EQ(d.host_path_of(dos("ABSENT.DAT")), a_ + "/ABSENT.DAT");  // lists, indexes
    c.change(d);
    // The count is taken after the change and before the lookup, so a new listing is put down to
    // the lookup that had to notice the change.
    const std::uint64_t names = d.scan_counts().names;
    EXPECT_EQ(d.host_path_of(dos(c.name)), a_ + "/" + c.host_name);
    EXPECT_EQ(d.scan_counts().names > names, c.listed_again);
  }
}

// Everything below base_ outside the two roots, with contents, to show that nothing there
// is read into the program, written, made or removed.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // Maps each path to its contents, size and modification time, so two snapshots differ when an
  // entry is added, removed, rewritten with other data or given another time.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string p = it->path().string();
    std::ifstream in(p, std::ios::binary);
    struct stat st {};
    lstat(p.c_str(), &st);
    out[p] = std::string(std::istreambuf_iterator<char>(in), {}) + "|" +
             std::to_string(st.st_size) + "|" + std::to_string(st.st_mtime);
  }
  return out;
}

TEST_F(DrivesTest, HostileNamesStayInsideTheRoots) {
  write(outside_ + "/SECRET.TXT", "secret");
  write(base_ + "/ABOVE.TXT", "above");
  ASSERT_EQ(mkdir((a_ + "/SUB").c_str(), 0755), 0);
  write(a_ + "/ROOT.TXT", "root");
  ASSERT_EQ(symlink(outside_.c_str(), (a_ + "/OUTLINK").c_str()), 0);
  ASSERT_EQ(symlink((outside_ + "/SECRET.TXT").c_str(), (a_ + "/SECRET.TXT").c_str()), 0);
  ASSERT_EQ(symlink((outside_ + "/secret.txt").c_str(), (a_ + "/lower.txt").c_str()), 0);
  // The target does not exist. A create that followed the link would make EVIL.TXT outside, which
  // is checked for after each attempt.
  ASSERT_EQ(symlink((outside_ + "/EVIL.TXT").c_str(), (a_ + "/EVIL.TXT").c_str()), 0);
  ASSERT_EQ(symlink("../../ABOVE.TXT", (a_ + "/SUB/UP.TXT").c_str()), 0);
  ASSERT_EQ(symlink("..", (a_ + "/SUB/UPDIR").c_str()), 0);    // stays inside: the root
  ASSERT_EQ(symlink("../..", (a_ + "/SUB/BASE").c_str()), 0);  // leads out

  const auto before = snapshot(base_ + "/outside");
  const auto above_before = read(base_ + "/ABOVE.TXT");
  using V = std::vector<std::string>;
  // Links that lead out are left out of the listing, so just the plain file and the real directory
  // remain.
  const V root_listing{"ROOT.TXT", "SUB"};

  // Each attempt returns true when it got through to something outside.
  struct Case {
    const char* what;
    std::function<bool(Drives&)> escaped;
  };
  auto opens = [](Drives& d, const FcbName& n) {
    DosFile f;
    if (!d.open(n, f)) return false;
    d.close(f);
    return true;
  };
  auto creates = [](Drives& d, const FcbName& n) {
    DosFile f;
    f.record_size = 4;
    if (!d.create(n, f)) return false;
    const std::uint8_t rec[] = {'p', 'w', 'n', 'd'};
    d.write_record(f, 0, rec);
    d.close(f);
    return true;
  };
  // Compares with the exact list allowed, so a name too few counts as a failure just as a name too
  // many does.
  auto lists = [](Drives& d, std::string_view path, const V& allowed) {
    const V got = find(d, path, attr_directory);
    return got != allowed;
  };
  const Case cases[] = {
      {"cd .. at the root",
       [](Drives& d) {
         // Going up from the root succeeds and stays there. ABOVE.TXT exists one level higher on
         // the host, so a path below the root shows that ".." did not climb.
         return !d.change_directory("..") || d.current_directory(1) != "" ||
                d.host_path_of(fcb("ABOVE   TXT")) != d.mapping(1)->root + "/ABOVE.TXT";
       }},
      {"cd deep past the root",
       [](Drives& d) {
         return !d.change_directory("\\..\\..\\..\\..") || d.current_directory(1) != "";
       }},
      {"cd into a link out", [](Drives& d) { return d.change_directory("OUTLINK"); }},
      {"cd into a link to base", [](Drives& d) { return d.change_directory("SUB\\BASE"); }},
      {"cd with slashes", [](Drives& d) { return d.change_directory("../outside"); }},
      {"cd with a slash component", [](Drives& d) { return d.change_directory("SUB/../.."); }},
      {"list .. past the root", [&](Drives& d) { return lists(d, "..\\..\\*.*", root_listing); }},
      {"list through a link out", [&](Drives& d) { return lists(d, "OUTLINK\\*.*", {}); }},
      {"list through a link to base", [&](Drives& d) { return lists(d, "SUB\\BASE\\*.*", {}); }},
      {"list the root hides links out", [&](Drives& d) { return lists(d, "*.*", root_listing); }},
      {"list an absolute host path", [&](Drives& d) { return lists(d, "/tmp/*.*", {}); }},
      {"link out is not listed below",
       [&](Drives& d) {
         // UPDIR leads to the root itself and may be shown. UP.TXT and BASE lead out of it and are
         // hidden.
         return lists(d, "SUB\\*.*", V{".", "..", "UPDIR"});
       }},
      {"open a link out", [&](Drives& d) { return opens(d, fcb("SECRET  TXT")); }},
      {"open a lower-case link out", [&](Drives& d) { return opens(d, fcb("LOWER   TXT")); }},
      {"open a link that climbs",
       [&](Drives& d) { return d.change_directory("SUB") && opens(d, fcb("UP      TXT")); }},
      {"create through a link out", [&](Drives& d) { return creates(d, fcb("EVIL    TXT")); }},
      {"create over a link out", [&](Drives& d) { return creates(d, fcb("SECRET  TXT")); }},
      {"create in a linked-out cwd",
       [&](Drives& d) {
         // Refusing the directory change is enough to pass; the create is tried just in case the
         // change went through.
         return d.change_directory("SUB\\BASE") && creates(d, fcb("NEW     TXT"));
       }},
      {"remove a link out", [](Drives& d) { return d.remove(fcb("SECRET  TXT")); }},
      {"slash in a name",
       [&](Drives& d) {
         return opens(d, fcb("../ABOVETXT")) || creates(d, fcb("../X       ")) ||
                creates(d, fcb("A/B        "));
       }},
      {"backslash in a name", [&](Drives& d) { return creates(d, fcb("SUB\\X   TXT")); }},
      {"dot-only names",
       [&](Drives& d) {
         return creates(d, fcb(".          ")) || creates(d, fcb("..         ")) ||
                opens(d, fcb("..         ")) || creates(d, fcb("        TXT"));
       }},
      {"control characters",
       [&](Drives& d) {
         return creates(d, fcb("A\nB     TXT")) || creates(d, fcb("\x1b[2J    TXT"));
       }},
      {"NUL inside a name",
       [&](Drives& d) { return creates(d, fcb(std::string_view("AB\0CD   TXT", 11))); }},
      {"high bytes", [&](Drives& d) { return creates(d, fcb("CAF\xc3\xa9   TXT")); }},
      {"other bad characters",
       [&](Drives& d) {
         for (const char* n : {"A*B     TXT", "A?B     TXT", "A:B     TXT", "A|B     TXT",
                               "A B     TXT", "A\"B     TXT", "A.B     TXT"}) {
           if (creates(d, fcb(n)) || opens(d, fcb(n))) return true;
         }
         return false;
       }},
      {"host path of a link out",
       [](Drives& d) {
         return d.host_path_of(fcb("SECRET  TXT")) != "" ||
                d.host_path_of(fcb("EVIL    TXT")) != "";
       }},
      {"parsed hostile text",
       [&](Drives& d) {
         // The parse result is left unchecked, since what matters is that whatever name comes out
         // neither opens a file nor yields a host path leading to the outside directory.
         FcbName n;
         d.parse_file_name("..\\..\\outside\\SECRET.TXT", n);
         return opens(d, n) || d.host_path_of(n).find("outside") != std::string::npos;
       }},
  };
  for (const Case& c : cases) {
    // New drives for each case keep a changed current directory from carrying over. The files on
    // the host are shared by the cases, so the checks after each one name the attempt that did the
    // damage.
    Drives d(a_);
    std::string error;
    ASSERT_TRUE(d.map_drive('B', b_, "", error));
    EXPECT_FALSE(c.escaped(d)) << c.what;
    EXPECT_EQ(snapshot(base_ + "/outside"), before) << c.what;
    EXPECT_EQ(read(base_ + "/ABOVE.TXT"), above_before) << c.what;
    EXPECT_FALSE(exists(base_ + "/X")) << c.what;
    EXPECT_FALSE(exists(base_ + "/NEW.TXT")) << c.what;
    EXPECT_FALSE(exists(outside_ + "/EVIL.TXT")) << c.what;
  }
  // Nothing new appeared in the root either, but for what the legal names made.
  std::vector<std::string> in_root;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(a_, ec))
    in_root.push_back(e.path().filename().string());
  std::sort(in_root.begin(), in_root.end());
  // These are the names set up at the start, in byte order with capitals first. The links are
  // still among them, so the refused creates and the refused remove did not take them away.
  EXPECT_EQ(in_root, (V{"EVIL.TXT", "OUTLINK", "ROOT.TXT", "SECRET.TXT", "SUB", "lower.txt"}));
}

}  // namespace

// Files closed for a later sync: with deferred syncs they count as on the disk only once the
// worker has synced them, in the order given; their sizes and dates are set at once either way.
TEST_F(DrivesTest, FilesClosedLaterAreCountedOnceSyncedInOrder) {
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred" : "at once");
    Drives d(a_);
    d.defer_syncs(deferred);
    const char* names[] = {"ONE     BIN", "TWO     BIN", "THREE   BIN"};
    for (int i = 0; i < 3; ++i) {
      DosFile f;
      f.record_size = 1;
      ASSERT_TRUE(d.create(fcb(names[i]), f));
      const std::uint8_t bytes[] = {'x', 'y', 'z', 'w'};
      // Four bytes are written to every file, and close_later cuts them to the announced size: 1,
      // 2 and 3 bytes. TWO.BIN therefore reads back as "xy".
      ASSERT_TRUE(d.write_at(f, 0, bytes, 4));
      // As a receiver closes it: the announced size, whatever was written past it.
      f.size = static_cast<std::uint32_t>(i + 1);
      f.full_size = static_cast<std::uint64_t>(i + 1);
      f.wide = true;
      f.date = platform::pack_date(2021, 3, 4);
      f.time = platform::pack_time(5, 6, 8);
      f.stamp = true;
      ASSERT_TRUE(d.close_later(f));
      // The descriptor is given up by the caller at once, even when the sync itself is still
      // waiting for the worker.
      EXPECT_EQ(f.fd, -1);
    }
    // Without this wait the deferred pass could ask for the count before the worker had finished.
    d.wait_for_syncs();
    // Starts as true so that the check below proves synced_since sets it.
    bool failed = true;
    EXPECT_EQ(d.synced_since(failed), 3u);
    EXPECT_FALSE(failed);
    // The count covers files synced since the last call, so asking again gives 0 and no file is
    // counted twice.
    EXPECT_EQ(d.synced_since(failed), 0u);
    EXPECT_EQ(read(a_ + "/TWO.BIN"), "xy");
    DosFile back;
    back.record_size = 1;
    ASSERT_TRUE(d.open(fcb("THREE   BIN"), back));
    EXPECT_EQ(back.date, platform::pack_date(2021, 3, 4));
    EXPECT_EQ(back.time, platform::pack_time(5, 6, 8));
    EXPECT_TRUE(d.close(back));
    // The files are removed so that the second pass creates new ones, as the first did, and does
    // not replace those left over.
    for (const char* n : {"/ONE.BIN", "/TWO.BIN", "/THREE.BIN"}) std::remove((a_ + n).c_str());
  }
}
