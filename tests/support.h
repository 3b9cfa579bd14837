// Shared fixtures of the tests: temporary directories and copies of the program in the
// simulated world.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "harness/sim_copy.h"

namespace test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorlink-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
  // Sets a file's modification time (local time).
  void set_time(const std::string& name, int year, int month, int day, int hour, int minute,
                int second) const {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    timespec times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
    utimensat(AT_FDCWD, file(name).c_str(), times, 0);
  }
  // The modification time in whole seconds.
  std::time_t time_of(const std::string& name) const {
    struct stat st {};
    ::stat(file(name).c_str(), &st);
    return st.st_mtime;
  }

 private:
  std::string path_;
};

// While it lives, files this process writes may not grow past bytes (writes past it fail, as
// on a full disk).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit small = old_;
    small.rlim_cur = bytes;
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_ {};
  sighandler_t old_handler_ = SIG_DFL;
};

// size bytes of every value, in no pattern a protocol could favour; seed picks the sequence.
inline std::string data_of(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Whether the operator was shown that a transfer did not complete: a time-out, an abort, a
// refusal or a check that failed.
inline bool failure_shown(const std::string& out) {
  for (const char* text :
       {"TIME-OUT", "Aborted", "aborted", "File not found", "damaged", "Invalid destination",
        "Not enough space", "not transmitted", "(Zero) bytes", "check failed"}) {
    if (out.find(text) != std::string::npos) return true;
  }
  return false;
}

// QUORLINK.DAT's first 518 bytes as written with the default settings.
inline std::string default_settings_bytes() {
  std::string s = "\x05\x08\x01N\x03\x0a";
  s += std::string(512, '\x1a');
  return s;
}

// Options of a copy that speaks only the classic link (--link classic): what the tests of the
// classic conversation and its scripted peers run.
inline core::Options classic_link(core::Options options = {}) {
  options.classic_link = true;
  return options;
}

// One copy on end a of a null modem; the test is the peer on end b, speaking the classic link.
struct OneCopy {
  explicit OneCopy(core::Options options = classic_link())
      : copy(world, modem.a(), dir.path(), options) {}
  // Both run the copy only as far as it gets without the clock moving on.
  void start() {
    copy.start();
    world.run_for(0);
  }
  void type(const std::string& keys) {
    copy.console.type(keys);
    world.run_for(0);
  }
  const platform::sim::Screen& screen() { return copy.console.screen; }

  TempDir dir;
  platform::sim::World world;
  platform::sim::NullModem modem;
  platform::sim::SimLine& peer = modem.b();
  harness::SimCopy copy;
};

// Two copies joined by a null modem, on one virtual clock; classic unless told otherwise.
struct TwoCopies {
  TwoCopies(core::Options a_options = classic_link(), core::Options b_options = classic_link())
      : a(world, modem.a(), dir_a.path(), a_options),
        b(world, modem.b(), dir_b.path(), b_options) {}
  void start() {
    a.start();
    b.start();
    world.run_until_idle();
  }

  TempDir dir_a;
  TempDir dir_b;
  platform::sim::World world;
  platform::sim::NullModem modem;
  harness::SimCopy a;
  harness::SimCopy b;
};

// How many times needle occurs in text (overlapping ones too).
inline std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace test
