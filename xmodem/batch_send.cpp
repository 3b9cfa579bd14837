// Sending YMODEM batches and XMODEM-CRC/1K files: stop and wait, each block sent the moment
// the last one's ACK arrives, its answer awaited 10 s after it could have left the line.
#include <functional>
#include <string>
#include <vector>

#include "xmodem/batch.h"
#include "xmodem/batch_line.h"
#include "xmodem/block_codec.h"
#include "xmodem/block_zero.h"
#include "xmodem/crc_block.h"

namespace xmodem {

namespace {

using batch::Line;
using batch::second;

// A receiver asks for the batch's first block about every 3 s, ten times.
constexpr std::int64_t start_wait = 60 * second;

class Sender {
 public:
  Sender(transfer::Port& port, transfer::Source& source, transfer::Screen& screen, Batch protocol)
      : line_(port), port_(port), source_(source), screen_(screen), protocol_(protocol) {}

  transfer::Outcome run() {
    const bool ymodem = protocol_ == Batch::ymodem;
    const std::size_t files = ymodem ? source_.count() : std::min<std::size_t>(source_.count(), 1);
    for (std::size_t i = 0; i < files; ++i) {
      transfer::Source::File file;
      std::string reason;
      if (!source_.open(i, file, reason)) {
        screen_.note(file.name.empty() ? reason : file.name + ": " + reason);
        ++outcome_.files_failed;
        continue;
      }
      const bool sent = send_file(file);
      source_.close();
      if (!sent) return outcome_;
    }
    if (ymodem) {
      // The empty block 0 that ends the batch, once the receiver asks for the next file.
      if (!await_request()) return outcome_;
      const auto data = encode_block_zero({});
      build_crc_block(0, data, data.size(), 0, block_);
      end_batch();
    }
    return outcome_;
  }

 private:
  enum class Answer : std::uint8_t { ack, gave_up, cancelled };

  // Waits for the receiver's 'C' (XMODEM also takes a NAK: then checksums, 128-byte blocks).
  bool await_request() {
    const std::int64_t deadline = port_.now_us() + start_wait;
    for (;;) {
      const int c = line_.get(deadline);
      if (c == Line::cancelled) return operator_cancelled();
      if (c == Line::timed_out) return fail("no receiver asked for the file");
      if (c == crc_request) return true;
      if (c == nak && protocol_ != Batch::ymodem) {
        if (!checksum_) screen_.note("The receiver asks for checksums: 128-byte blocks.");
        checksum_ = true;
        return true;
      }
      if (c == can && line_.second_can()) return peer_cancelled();
    }
  }

  bool fail(std::string why) {
    line_.send_cancel();
    outcome_.why = std::move(why);
    return false;
  }
  // A receiver takes CANs in the middle of a block for its data, and lrzsz's empties its input
  // after each answer and lets a burst of rubbish pass before answering it: the block in
  // flight is let finish, the CANs follow it, and they go again at each answer until the
  // receiver has been quiet a while.
  bool operator_cancelled() {
    line_.send_cancel(/*discard=*/false);
    outcome_.cancelled = true;
    std::int64_t deadline = port_.now_us() + batch::answer_wait;
    for (int again = 0; again < 5;) {
      const int c = line_.get_after_cancel(deadline);
      if (c == Line::timed_out) break;
      if (c == nak || c == ack || c == crc_request) {
        line_.send_cancel(/*discard=*/false);
        ++again;
        deadline = port_.now_us() + 3 * second;
      }
    }
    return false;
  }
  bool peer_cancelled() {
    outcome_.cancelled = true;
    screen_.note("The receiver cancelled.");
    return false;
  }

  // The empty block 0, sent again on a NAK or a 'C'. Every file has been acknowledged, and
  // rb's ACK of it is often lost as rb closes the line: a short silence ends the batch too.
  void end_batch() {
    for (int tries = 0; tries < batch::max_errors; ++tries) {
      const std::int64_t deadline =
          line_.answer_deadline(block_.size()) - batch::answer_wait + 2 * second;
      line_.send(block_.data(), block_.size());
      for (;;) {
        const int c = line_.get(deadline);
        if (c == Line::cancelled) {
          operator_cancelled();
          return;
        }
        if (c == Line::timed_out || c == ack || c == can) return;
        if (c == nak || c == crc_request) break;
      }
    }
  }

  // Sends block_ until it is acknowledged: a NAK (or, for a first block, a 'C') or silence
  // sends it again, ten times at most.
  // ahead: what to do once the block is first on its way (the next block built meanwhile).
  Answer exchange(bool first_of_file = false, const std::function<void()>& ahead = {}) {
    for (int tries = 0; tries < batch::max_errors; ++tries) {
      if (tries > 0) {
        ++errors_;
        screen_.progress(done_, errors_);
      }
      const std::int64_t deadline = line_.answer_deadline(block_.size());
      line_.send(block_.data(), block_.size());
      if (tries == 0 && ahead) ahead();
      for (;;) {
        const int c = line_.get(deadline);
        if (c == Line::cancelled) {
          operator_cancelled();
          return Answer::cancelled;
        }
        if (c == Line::timed_out || c == nak || (c == crc_request && first_of_file)) break;
        if (c == ack) return Answer::ack;
        if (c == can && line_.second_can()) {
          peer_cancelled();
          return Answer::cancelled;
        }
      }
    }
    return Answer::gave_up;
  }

  bool send_file(const transfer::Source::File& file) {
    const bool ymodem = protocol_ == Batch::ymodem;
    errors_ = 0;
    done_ = 0;
    screen_.file_begins(file.name, file.size, 0);
    if (!await_request()) return abandon();
    // A receiver's earlier requests, still here, would answer our first block.
    line_.drop_buffered();
    if (ymodem) {
      BlockZero header;
      header.name = file.name;
      header.size = file.size;
      header.mtime = file.mtime;
      header.mode = 0100000 | (file.mode & 07777);
      const auto data = encode_block_zero(header);
      build_crc_block(0, data, data.size(), 0, block_);
      const Answer a = exchange(true);
      if (a != Answer::ack) return a == Answer::gave_up ? give_up() : abandon();
      // Then the receiver asks for the data with another 'C'.
      if (!await_request()) return abandon();
      line_.drop_buffered();
    }
    const bool big = !checksum_ && protocol_ != Batch::xmodem_crc;
    std::vector<std::uint8_t> data(long_data);
    // The next block is read and built while the one before waits for its ACK: the turnaround
    // is then only the write.
    struct Next {
      std::uint64_t at = 0;
      std::int64_t got = -1;  // its data's bytes; -1: not built
      std::vector<std::uint8_t> block;
    } next;
    const auto build = [&](std::uint64_t at, std::uint8_t number) {
      next.at = at;
      next.got = -1;
      const std::uint64_t left = file.size - at;
      // A short tail goes in a 128-byte block, as lrzsz sends it.
      const std::size_t size = big && left > short_data ? long_data : short_data;
      const std::int64_t got = source_.read_at(at, data.data(), size);
      if (got <= 0) return;
      build_crc_block(number, std::span(data.data(), static_cast<std::size_t>(got)), size,
                      send_fill, next.block, checksum_);
      next.got = got;
    };
    std::uint8_t number = 1;
    bool first = true;
    while (done_ < file.size) {
      if (next.got <= 0 || next.at != done_) build(done_, number);
      if (next.got <= 0) {
        fail("the file cannot be read");
        screen_.file_ends(false, "the file cannot be read");
        ++outcome_.files_failed;
        return false;
      }
      const auto got = static_cast<std::uint64_t>(next.got);
      block_.swap(next.block);
      next.got = -1;
      const std::uint8_t following = static_cast<std::uint8_t>(number + 1);
      const Answer a = exchange(first, [&] {
        if (done_ + got < file.size) build(done_ + got, following);
      });
      if (a != Answer::ack) return a == Answer::gave_up ? give_up() : abandon();
      first = false;
      done_ += got;
      ++number;
      screen_.progress(done_, errors_);
    }
    block_.assign(1, eot);
    const Answer a = exchange(/*first_of_file=*/file.size == 0);
    if (a != Answer::ack) return a == Answer::gave_up ? give_up() : abandon();
    screen_.file_ends(true, "");
    ++outcome_.files_done;
    return true;
  }

  bool give_up() {
    fail("too many errors");
    screen_.file_ends(false, "too many errors");
    ++outcome_.files_failed;
    return false;
  }
  bool abandon() {
    screen_.file_ends(false, outcome_.cancelled ? "cancelled" : outcome_.why);
    if (!outcome_.cancelled) ++outcome_.files_failed;
    return false;
  }

  Line line_;
  transfer::Port& port_;
  transfer::Source& source_;
  transfer::Screen& screen_;
  Batch protocol_;
  transfer::Outcome outcome_;
  std::vector<std::uint8_t> block_;
  bool checksum_ = false;
  std::uint64_t done_ = 0;
  std::uint32_t errors_ = 0;
};

}  // namespace

transfer::Outcome batch_send(transfer::Port& port, transfer::Source& source,
                             transfer::Screen& screen, Batch protocol) {
  return Sender(port, source, screen, protocol).run();
}

}  // namespace xmodem
