// Receiving YMODEM batches and XMODEM-CRC/1K files: the receiver asks with 'C', checks each
// block's CRC, answers at once, and NAKs a first EOT so that only a repeated one ends a file.
//
// A file the sink skips is received and thrown away (YMODEM cannot refuse one file alone); a
// file it cannot create cancels the batch, saying why.
#include <array>
#include <string>

#include "xmodem/batch.h"
#include "xmodem/batch_line.h"
#include "xmodem/block_codec.h"
#include "xmodem/block_zero.h"
#include "xmodem/crc_block.h"

namespace xmodem {

namespace {

using batch::Line;
using batch::second;

constexpr std::int64_t request_every = 3 * second;
constexpr int max_requests = 10;

struct Event {
  enum Kind : std::uint8_t { block, bad, eot, peer_cancel, operator_cancel, timed_out } kind;
  ReceivedBlock received{};
};

class Receiver {
 public:
  Receiver(transfer::Port& port, transfer::Sink& sink, transfer::Screen& screen)
      : line_(port), port_(port), sink_(sink), screen_(screen) {}

  transfer::Outcome run_ymodem() {
    bool first = true;
    for (;;) {
      BlockZero header;
      if (!await_block_zero(first, header)) return outcome_;
      first = false;
      if (header.name.empty()) {
        line_.send(ack);
        return outcome_;
      }
      transfer::Offer offer;
      offer.name = header.name;
      offer.size = header.size;
      offer.mtime = header.mtime;
      if (!receive_file(offer, /*after_zero=*/true)) return outcome_;
    }
  }

  transfer::Outcome run_xmodem(const std::string& name) {
    transfer::Offer offer;
    offer.name = name;
    receive_file(offer, /*after_zero=*/false);
    return outcome_;
  }

 private:
  // The next thing the sender sent: a block checked, a damaged one (after the line went quiet),
  // an EOT, a cancel, or nothing by the deadline.
  Event next(std::int64_t deadline_us) {
    for (;;) {
      const int c = line_.get(deadline_us);
      if (c == Line::cancelled) return {Event::operator_cancel};
      if (c == Line::timed_out) return {Event::timed_out};
      if (c == eot) return {Event::eot};
      if (c == can) {
        if (line_.second_can()) return {Event::peer_cancel};
        continue;
      }
      const std::size_t size = data_size_of(static_cast<std::uint8_t>(c));
      if (size == 0) {
        line_.purge();
        return {Event::bad};
      }
      frame_[0] = static_cast<std::uint8_t>(c);
      const unsigned bps = port_.bits_per_second();
      const std::int64_t gap = bps > 0 ? second / 2 + 200 * 10 * second / bps : second;
      const std::size_t got = line_.get_run(frame_.data() + 1, size + 4, gap);
      if (got < size + 4 && port_.cancel_requested()) return {Event::operator_cancel};
      const auto parsed =
          got < size + 4 ? std::nullopt
                         : parse_crc_block(std::span<const std::uint8_t>(frame_.data(), size + 5));
      if (!parsed) {
        batch::CancelTail tail;
        tail.feed(frame_.data() + 1, got);
        line_.purge(&tail);
        return {tail.cancelled() ? Event::peer_cancel : Event::bad};
      }
      return {Event::block, *parsed};
    }
  }

  void cancel(std::string why) {
    line_.send_cancel();
    if (outcome_.why.empty()) outcome_.why = std::move(why);
  }
  void operator_cancelled() {
    line_.send_cancel();
    outcome_.cancelled = true;
  }

  // Asks for block 0 with 'C' until it comes: false when the session ended instead.
  bool await_block_zero(bool first, BlockZero& header) {
    int requests = 0;
    int errors = 0;
    bool ask = true;
    for (;;) {
      if (ask) {
        if (requests == max_requests) {
          cancel(first ? "no sender answered" : "the sender stopped answering");
          return false;
        }
        line_.send(crc_request);
        ++requests;
      }
      ask = true;
      const Event e = next(port_.now_us() + request_every);
      switch (e.kind) {
        case Event::operator_cancel:
          operator_cancelled();
          return false;
        case Event::peer_cancel:
          outcome_.cancelled = true;
          screen_.note("The sender cancelled.");
          return false;
        case Event::timed_out:
          continue;
        case Event::eot:
          // Our answer to the last file's EOT was lost.
          line_.send(ack);
          continue;
        case Event::bad:
          if (++errors == batch::max_errors) {
            cancel("too many errors");
            return false;
          }
          continue;
        case Event::block:
          break;
      }
      if (e.received.number != 0) {
        cancel("the sender is not sending YMODEM (no block 0)");
        return false;
      }
      const auto decoded = decode_block_zero(e.received.data);
      if (!decoded) {
        cancel("the sender's block 0 names no file");
        return false;
      }
      header = *decoded;
      return true;
    }
  }

  // One file, from the sink's placement (after a block 0) to the EOT; false when the session
  // ends with it.
  bool receive_file(const transfer::Offer& offer, bool after_zero) {
    transfer::Sink::Placement place;
    if (after_zero) {
      place = sink_.open(offer, nullptr);
      if (place.verdict == transfer::Sink::Verdict::fail) {
        screen_.file_begins(offer.name, offer.size, 0);
        screen_.file_ends(false, place.reason);
        ++outcome_.files_failed;
        cancel(place.reason.empty() ? "the file cannot be created" : place.reason);
        return false;
      }
      // ACK the name and ask for the data at once.
      const std::uint8_t answer[2] = {ack, crc_request};
      line_.send(answer, 2);
      screen_.file_begins(place.shown_name.empty() ? offer.name : place.shown_name, offer.size, 0);
    } else {
      line_.send(crc_request);
    }
    const bool discard = after_zero && place.verdict == transfer::Sink::Verdict::skip;
    bool open = after_zero && !discard;

    std::uint32_t count = 0;  // blocks taken
    std::uint64_t bytes = 0;
    std::uint32_t errors = 0;
    int run = 0;  // errors in a row
    int requests = 1;
    bool eot_seen = false;
    // What happens to an open file when the session ends in the middle of it.
    const auto abandon = [&](std::string_view why) {
      if (open) sink_.close(false);
      open = false;
      screen_.file_ends(false, why);
    };

    for (;;) {
      const Event e =
          next(port_.now_us() + (count == 0 && !eot_seen ? request_every : batch::answer_wait));
      switch (e.kind) {
        case Event::operator_cancel:
          operator_cancelled();
          if (count > 0 || after_zero) abandon("cancelled");
          return false;
        case Event::peer_cancel:
          outcome_.cancelled = true;
          if (count > 0 || after_zero) abandon("the sender cancelled");
          return false;
        case Event::timed_out:
        case Event::bad:
          ++errors;
          if (++run == batch::max_errors || (e.kind == Event::timed_out && count == 0 &&
                                             !after_zero && requests == max_requests)) {
            const char* why = count == 0 && !after_zero ? "no sender answered" : "too many errors";
            cancel(why);
            if (count > 0 || after_zero) {
              abandon(why);
              ++outcome_.files_failed;
            }
            return false;
          }
          // Until the first block, 'C' again: the request may be what was lost.
          if (count == 0 && !eot_seen) {
            line_.send(crc_request);
            ++requests;
          } else {
            line_.send(nak);
          }
          if (count > 0 || after_zero) screen_.progress(bytes, errors);
          continue;
        case Event::eot:
          if (count == 0 && !after_zero && !eot_seen) {
            // An empty file: XMODEM has no way of saying so but EOT at once.
            screen_.file_begins(offer.name, std::nullopt, 0);
            place = sink_.open(offer, nullptr);
            open = place.verdict == transfer::Sink::Verdict::write ||
                   place.verdict == transfer::Sink::Verdict::resume;
          }
          if (!eot_seen) {
            // A lone EOT may be a damaged block's lead: only a repeated one ends the file.
            eot_seen = true;
            line_.send(nak);
            continue;
          }
          line_.send(ack);
          return finish(offer, open, discard, bytes);
        case Event::block:
          break;
      }
      eot_seen = false;
      const std::uint8_t want = expected_number(count);
      const std::uint8_t number = e.received.number;
      if (number == want) {
        if (count == 0 && !after_zero) {
          place = sink_.open(offer, nullptr);
          if (place.verdict != transfer::Sink::Verdict::write &&
              place.verdict != transfer::Sink::Verdict::resume) {
            screen_.file_begins(offer.name, std::nullopt, 0);
            screen_.file_ends(false, place.reason);
            ++outcome_.files_failed;
            cancel(place.reason.empty() ? "the file cannot be created" : place.reason);
            return false;
          }
          open = true;
          screen_.file_begins(place.shown_name.empty() ? offer.name : place.shown_name,
                              std::nullopt, 0);
        }
        std::size_t take = e.received.data.size();
        if (offer.size)
          take = static_cast<std::size_t>(
              std::min<std::uint64_t>(take, *offer.size - std::min(*offer.size, bytes)));
        // Answer first: the sender's next block crosses while this one is written.
        line_.send(ack);
        if (open && take > 0 && !sink_.write(e.received.data.data(), take)) {
          cancel("the disk failed");
          abandon("the disk failed");
          ++outcome_.files_failed;
          return false;
        }
        ++count;
        bytes += take;
        run = 0;
        screen_.progress(bytes, errors);
        continue;
      }
      if (count > 0 && number == static_cast<std::uint8_t>(want - 1)) {
        // Our ACK was lost: the sender repeats the block we have.
        line_.send(ack);
        ++errors;
        screen_.progress(bytes, errors);
        continue;
      }
      if (count == 0 && after_zero && number == 0) {
        // Our ACK of block 0 was lost.
        const std::uint8_t answer[2] = {ack, crc_request};
        line_.send(answer, 2);
        continue;
      }
      cancel("the blocks are out of step");
      if (count > 0 || after_zero) {
        abandon("the blocks are out of step");
        ++outcome_.files_failed;
      }
      return false;
    }
  }

  bool finish(const transfer::Offer& offer, bool open, bool discard, std::uint64_t bytes) {
    if (discard) {
      screen_.file_ends(false, "");
      return true;
    }
    if (offer.size && bytes < *offer.size) {
      if (open) sink_.close(false);
      screen_.file_ends(false, "the file ended short of its size");
      ++outcome_.files_failed;
      return true;
    }
    if (open && !sink_.close(true)) {
      screen_.file_ends(false, "the disk failed at the end");
      ++outcome_.files_failed;
      return true;
    }
    screen_.file_ends(true, "");
    ++outcome_.files_done;
    return true;
  }

  Line line_;
  transfer::Port& port_;
  transfer::Sink& sink_;
  transfer::Screen& screen_;
  transfer::Outcome outcome_;
  std::array<std::uint8_t, long_data + 5> frame_{};
};

}  // namespace

transfer::Outcome batch_receive(transfer::Port& port, transfer::Sink& sink,
                                transfer::Screen& screen, Batch protocol, const std::string& name) {
  Receiver receiver(port, sink, screen);
  if (protocol == Batch::ymodem) return receiver.run_ymodem();
  return receiver.run_xmodem(name);
}

}  // namespace xmodem
