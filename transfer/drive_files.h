// Received and sent files of the batch transfers on the program's drives: a received name
// made safe (no I/O, tested alone), new names for a name that exists, and the Sink and Source
// over Drives in the current drive and directory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives.h"
#include "transfer/session.h"

namespace core {
class Program;
}

namespace transfer {

inline constexpr std::size_t max_name_bytes = 255;
inline constexpr const char* unnamed_file = "unnamed";

// The name a sender gives, as this side keeps it: its last path component ("/" and "\\" both
// separate), without control bytes (below 0x20, and 0x7F) and leading dots, at most 255 bytes
// (cut where a UTF-8 character begins); "unnamed" when nothing is left.
std::string safe_name(std::string_view offered);

// The first of name.1, name.2 ... that taken says is free (the name cut, as safe_name cuts it,
// so that the whole stays within 255 bytes); "" when none up to name.9999 is.
std::string free_name(const std::string& name,
                      const std::function<bool(const std::string&)>& taken);

// The line of a received file left unfinished (the size, when the sender told it).
std::string kept_text(const std::string& shown_name, std::uint64_t on_disk,
                      std::optional<std::uint64_t> size);

// How an existing name is dealt with.
enum class Existing : std::uint8_t { resume, overwrite, skip, new_name };

class DriveSink : public Sink {
 public:
  DriveSink(core::Program& p, Screen& screen) : p_(p), screen_(screen) {}
  ~DriveSink() override;
  Placement open(const Offer& offer, const PrefixCheck* prefix_matches) override;
  bool write(const std::uint8_t* data, std::size_t count) override;
  bool close(bool complete) override;

 private:
  // Whether the kept file's bytes begin the offered file; file stays open when they do.
  bool resumable(const Offer& offer, const PrefixCheck& prefix_matches, const std::string& name,
                 platform::DosFile& file);
  Existing ask(bool resumable);
  core::Program& p_;
  Screen& screen_;
  std::uint64_t position_ = 0;
  std::optional<std::int64_t> mtime_;
};

// Files found by the drives' search, each to be sent under its host name.
class DriveSource : public Source {
 public:
  explicit DriveSource(core::Program& p) : p_(p) {}
  ~DriveSource() override;
  // Adds the files a pattern (an 8.3 name, wildcards allowed) finds in the current drive and
  // directory; false when it finds none.
  bool add(std::string_view pattern);
  std::size_t count() override { return found_.size(); }
  bool open(std::size_t index, File& file, std::string& reason) override;
  std::int64_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override;
  void close() override;

 private:
  core::Program& p_;
  std::vector<platform::DirSearch> found_;
};

}  // namespace transfer
