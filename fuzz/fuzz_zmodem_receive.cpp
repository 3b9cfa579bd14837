// Fuzz target: ZMODEM's receiving session fed the input as the sender's line, on a virtual
// clock. The input's first byte picks the sink's answers and whether the operator cancels; then
// each chunk is a length byte and that many bytes of the line. Once the input is used up, each
// wait jumps to its deadline: the session must end on its own, within a bounded number of waits,
// with what it keeps in memory bounded.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zmodem/session.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

class FuzzPort : public transfer::Port {
 public:
  FuzzPort(const std::uint8_t* data, std::size_t size, int cancel_after)
      : data_(data), size_(size), cancel_after_(cancel_after) {}
  void send(const std::uint8_t*, std::size_t count) override { sent_ += count; }
  std::size_t receive(std::uint8_t* buffer, std::size_t max, std::int64_t deadline_us) override {
    ++receives_;
    if (at_ >= size_) {
      // A session that keeps waiting once the line is quiet for good does not end.
      check(++idle_ < 1000);
      now_ = std::max(now_, deadline_us);
      return 0;
    }
    if (chunk_left_ == 0) {
      chunk_left_ = 1 + data_[at_++] % 128;
      if (at_ >= size_) return 0;
    }
    const std::size_t n = std::min({max, chunk_left_, size_ - at_});
    std::copy_n(data_ + at_, n, buffer);
    at_ += n;
    chunk_left_ -= n;
    now_ += 1000;
    return n;
  }
  std::int64_t now_us() override { return now_; }
  unsigned bits_per_second() override { return 0; }
  std::size_t output_queued() override { return 0; }
  void wait_for_room(std::size_t, std::int64_t) override {}
  void discard_output() override {}
  bool cancel_requested() override { return cancel_after_ >= 0 && receives_ > cancel_after_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::size_t chunk_left_ = 0;
  std::int64_t now_ = 0;
  int cancel_after_;
  int receives_ = 0;
  int idle_ = 0;
  std::size_t sent_ = 0;
};

// Keeps at most a bound of each file; beyond it the disk is full.
class MemorySink : public transfer::Sink {
 public:
  explicit MemorySink(std::uint8_t mode) : mode_(mode) {}
  Placement open(const transfer::Offer& offer, const PrefixCheck* prefix_matches) override {
    check(!open_);
    Placement place;
    place.shown_name = offer.name.substr(0, 16);
    switch ((mode_ >> (2 * (opens_++ % 3))) & 3) {
      case 0:
        place.verdict = Verdict::write;
        break;
      case 1:
        place.verdict = Verdict::skip;
        return place;
      case 2:
        place.verdict = Verdict::fail;
        place.reason = "cannot be created";
        return place;
      default:
        // Some kept bytes, resumed when the sender says they match.
        place.verdict = Verdict::write;
        if (prefix_matches && (*prefix_matches)(100 + mode_, 0x12345678u * mode_)) {
          place.verdict = Verdict::resume;
          place.offset = 100 + mode_;
        }
        break;
    }
    open_ = true;
    kept_.clear();
    return place;
  }
  bool write(const std::uint8_t* data, std::size_t count) override {
    check(open_);
    if (kept_.size() + count > bound) return false;
    kept_.insert(kept_.end(), data, data + count);
    return true;
  }
  bool close(bool) override {
    check(open_);
    open_ = false;
    return true;
  }
  bool is_open() const { return open_; }

  static constexpr std::size_t bound = 1 << 20;

 private:
  std::uint8_t mode_;
  int opens_ = 0;
  bool open_ = false;
  std::vector<std::uint8_t> kept_;
};

class NullScreen : public transfer::Screen {
 public:
  void file_begins(std::string_view, std::optional<std::uint64_t>, std::uint64_t) override {
    ++begun;
  }
  void progress(std::uint64_t, std::uint32_t) override {}
  void file_ends(bool, std::string_view) override { ++ended; }
  void note(std::string_view) override {}
  int begun = 0, ended = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = input[0];
  const int cancel_after = input[1] & 0x80 ? input[1] & 0x7f : -1;
  FuzzPort port(input + 2, size - 2, cancel_after);
  MemorySink sink(mode);
  NullScreen screen;
  const transfer::Outcome outcome = zmodem::receive(port, sink, screen);
  // Every file begun has ended, and none is left open.
  check(!sink.is_open());
  check(screen.begun == screen.ended);
  check(outcome.files_done + outcome.files_failed <= static_cast<std::size_t>(screen.begun));
  return 0;
}
