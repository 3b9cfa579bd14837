// The batch transfers' sessions outside the program, for tests and benchmarks: a Port on a
// real line (a pseudo-terminal's path) with the real clock, a Sink and a Source on a plain
// directory, and a Screen that records what it was told.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "transfer/session.h"

namespace test {

inline std::int64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000 + ts.tv_nsec / 1000;
}

// A line opened by path, raw, 8N1; what it does not take at once is queued here.
class FdPort : public transfer::Port {
 public:
  explicit FdPort(const std::string& path, unsigned bps = 0) : bps_(bps) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios t{};
    if (tcgetattr(fd_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~FdPort() override {
    if (fd_ >= 0) {
      drain(monotonic_us() + 5'000'000);
      ::close(fd_);
    }
  }
  bool ok() const { return fd_ >= 0; }
  void send(const std::uint8_t* data, std::size_t count) override {
    // Straight from the caller's bytes while nothing waits before them: no copy at all.
    if (queued() == 0) {
      out_.clear();
      head_ = 0;
      while (count > 0) {
        const ssize_t n = ::write(fd_, data, count);
        if (n <= 0) break;
        data += n;
        count -= static_cast<std::size_t>(n);
      }
      if (count == 0) return;
    }
    out_.insert(out_.end(), data, data + count);
    push();
  }
  std::size_t receive(std::uint8_t* buffer, std::size_t max, std::int64_t deadline_us) override {
    for (;;) {
      push();
      const ssize_t n = ::read(fd_, buffer, max);
      if (n > 0) return static_cast<std::size_t>(n);
      if (cancel_) return 0;
      const std::int64_t now = monotonic_us();
      if (now >= deadline_us) return 0;
      pollfd p{fd_, static_cast<short>(POLLIN | (queued() == 0 ? 0 : POLLOUT)), 0};
      const std::int64_t wait_ms = (deadline_us - now + 999) / 1000;
      ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(wait_ms, 1000)));
    }
  }
  std::int64_t now_us() override { return monotonic_us(); }
  unsigned bits_per_second() override { return bps_; }
  std::size_t output_queued() override {
    push();
    return queued();
  }
  void wait_for_room(std::size_t below, std::int64_t deadline_us) override {
    while (output_queued() >= below && !cancel_) {
      const std::int64_t now = monotonic_us();
      if (now >= deadline_us) return;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1,
             static_cast<int>(std::min<std::int64_t>((deadline_us - now + 999) / 1000, 100)));
    }
  }
  void discard_output() override {
    out_.clear();
    head_ = 0;
  }
  bool cancel_requested() override { return cancel_; }
  // A test's stand-in for the operator's ESC.
  void cancel() { cancel_ = true; }
  // Waits until everything queued has been written.
  void drain(std::int64_t deadline_us) {
    while (queued() != 0 && monotonic_us() < deadline_us) {
      push();
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
  }

 private:
  std::size_t queued() const { return out_.size() - head_; }
  // Writes what the line takes of the queue, in place; the queue is compacted once it is
  // mostly written, so that a full line costs no copying while it waits.
  void push() {
    while (queued() != 0) {
      const ssize_t n = ::write(fd_, out_.data() + head_, queued());
      if (n <= 0) break;
      head_ += static_cast<std::size_t>(n);
    }
    if (head_ == out_.size()) {
      out_.clear();
      head_ = 0;
    } else if (head_ > 65536 && head_ > out_.size() / 2) {
      out_.erase(out_.begin(), out_.begin() + static_cast<long>(head_));
      head_ = 0;
    }
  }
  int fd_ = -1;
  unsigned bps_;
  bool cancel_ = false;
  std::vector<std::uint8_t> out_;
  std::size_t head_ = 0;  // out_'s bytes before head_ are written
};

// Received files in a directory, under the offer's last path component. A name that exists
// is resumed when the offer asks and the prefix matches, else overwritten.
class DirSink : public transfer::Sink {
 public:
  explicit DirSink(std::string dir) : dir_(std::move(dir)) {}
  Placement open(const transfer::Offer& offer, const PrefixCheck* prefix_matches) override {
    Placement place;
    std::string name = offer.name.substr(offer.name.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") name = "unnamed";
    path_ = dir_ + "/" + name;
    offer_ = offer;
    place.shown_name = name;
    struct stat st {};
    if (prefix_matches && ::stat(path_.c_str(), &st) == 0 && st.st_size > 0 &&
        (!offer.size || static_cast<std::uint64_t>(st.st_size) < *offer.size)) {
      const std::uint32_t crc = file_crc(path_);
      if ((*prefix_matches)(static_cast<std::uint64_t>(st.st_size), crc)) {
        file_ = std::fopen(path_.c_str(), "ab");
        place.verdict = file_ ? Verdict::resume : Verdict::fail;
        place.offset = static_cast<std::uint64_t>(st.st_size);
        return place;
      }
    }
    file_ = std::fopen(path_.c_str(), "wb");
    place.verdict = file_ ? Verdict::write : Verdict::fail;
    if (!file_) place.reason = "cannot create";
    ++opened;
    return place;
  }
  bool write(const std::uint8_t* data, std::size_t count) override {
    return file_ && std::fwrite(data, 1, count, file_) == count;
  }
  bool close(bool complete) override {
    if (!file_) return false;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (complete && offer_.size) {
      std::filesystem::resize_file(path_, *offer_.size);
    }
    if (complete && offer_.mtime) {
      const timespec times[2] = {{*offer_.mtime, 0}, {*offer_.mtime, 0}};
      ::utimensat(AT_FDCWD, path_.c_str(), times, 0);
    }
    (complete ? completed : incomplete).push_back(path_);
    return ok;
  }
  // zlib's CRC-32 of a whole file.
  static std::uint32_t file_crc(const std::string& path) {
    std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return crc;
    std::vector<unsigned char> buf(65536);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
      crc = static_cast<std::uint32_t>(::crc32(crc, buf.data(), static_cast<uInt>(n)));
    }
    std::fclose(f);
    return crc;
  }

  std::vector<std::string> completed, incomplete;
  int opened = 0;

 private:
  std::string dir_, path_;
  transfer::Offer offer_;
  std::FILE* file_ = nullptr;
};

// Files by path, each sent under its last component.
class PathSource : public transfer::Source {
 public:
  explicit PathSource(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  std::size_t count() override { return paths_.size(); }
  bool open(std::size_t index, File& file, std::string& reason) override {
    fd_ = ::open(paths_[index].c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
      reason = "cannot open";
      return false;
    }
    file.name = paths_[index].substr(paths_[index].rfind('/') + 1);
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.mtime = st.st_mtim.tv_sec;
    file.mode = st.st_mode & 07777;
    return true;
  }
  std::int64_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n =
          ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::vector<std::string> paths_;
  int fd_ = -1;
};

// What a session told the screen, line by line.
class RecordingScreen : public transfer::Screen {
 public:
  void file_begins(std::string_view name, std::optional<std::uint64_t> size,
                   std::uint64_t from) override {
    lines.push_back("begins " + std::string(name) + " " + (size ? std::to_string(*size) : "?") +
                    " from " + std::to_string(from));
  }
  void progress(std::uint64_t bytes, std::uint32_t errors) override {
    last_bytes = bytes;
    last_errors = errors;
  }
  void file_ends(bool ok, std::string_view why) override {
    lines.push_back(std::string(ok ? "ok" : "failed") + (why.empty() ? "" : ": ") +
                    std::string(why));
  }
  void note(std::string_view text) override { lines.push_back("note " + std::string(text)); }
  std::vector<std::string> lines;
  std::uint64_t last_bytes = 0;
  std::uint32_t last_errors = 0;
};

}  // namespace test
