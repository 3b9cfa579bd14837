// What the operator sees of a batch transfer: a progress line a file, drawn again in place at
// most four times a second, a line for each file that ended, and the notes of the session and
// the files. The lines' text is built without I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/session.h"

namespace core {
class Program;
}

namespace transfer {

inline constexpr std::int64_t redraw_every_us = 250'000;
inline constexpr std::size_t line_width = 79;

struct Progress {
  std::string_view name;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> size;
  std::uint64_t bytes_per_second = 0;  // 0: not known yet
  std::uint32_t errors = 0;
};

// "1.2 KB/s", "950 B/s", "3.4 MB/s".
std::string rate_text(std::uint64_t bytes_per_second);
// "0:07", "12:40", "2:05:00".
std::string duration_text(std::uint64_t seconds);
// "NAME  12345 of 40000 bytes  3.2 KB/s  0:07 left  2 errors", within 79 columns (the name
// shortened when it must be).
std::string progress_text(const Progress& progress);
// The line of a file that ended: "NAME  40000 bytes received, 3.2 KB/s", "NAME  skipped",
// "NAME  failed: why".
std::string file_end_text(std::string_view name, bool ok, std::string_view why, std::uint64_t bytes,
                          std::uint64_t bytes_per_second, bool sending);
// The last line: "2 files received." / "1 file sent.", and why it did not go as it should.
std::string outcome_text(const Outcome& outcome, bool sending);

class ConsoleScreen : public Screen {
 public:
  ConsoleScreen(core::Program& p, bool sending) : p_(p), sending_(sending) {}
  void file_begins(std::string_view name, std::optional<std::uint64_t> size,
                   std::uint64_t from) override;
  void progress(std::uint64_t bytes, std::uint32_t errors) override;
  void file_ends(bool ok, std::string_view why) override;
  void note(std::string_view text) override;
  // Ends a progress line still open, so that what follows starts on a line of its own.
  void end_line();

 private:
  void draw(std::int64_t now);
  std::uint64_t rate(std::int64_t now) const;
  core::Program& p_;
  bool sending_;
  bool line_open_ = false;
  std::string name_;
  std::optional<std::uint64_t> size_;
  std::uint64_t from_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint32_t errors_ = 0;
  std::int64_t began_us_ = 0;
  std::int64_t drawn_us_ = 0;
  std::size_t drawn_width_ = 0;
};

}  // namespace transfer
