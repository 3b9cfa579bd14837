// ZMODEM's sending session: ZRQINIT until the receiver's ZRINIT, then per file ZFILE, the data
// from the position the receiver asks for, streamed in subpackets inside a window of
// unacknowledged bytes, ZEOF; ZFIN and "OO" at the end.
//
// Every wait for an answer counts its ten seconds from when the last byte sent could have left
// a line of known speed, not from when it was queued: a line (or a line simulator) that takes a
// megabyte ahead must not make us time out while our bytes are still on their way.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zmodem/codec.h"
#include "zmodem/session.h"

namespace zmodem {
namespace {

using transfer::Outcome;

constexpr std::int64_t second_us = 1'000'000;
constexpr std::int64_t answer_wait_us = 10 * second_us;
// A ZACK or the ZRINIT after ZEOF overdue this long (from when our bytes left) is taken
// as lost once at each position: the data goes again from the last acknowledgement.
constexpr std::int64_t quick_wait_us = 2 * second_us;
constexpr int init_tries = 10;
constexpr int zfile_tries = 10;
constexpr int zfin_tries = 3;
// Repeats at one position (ZRPOS or time-outs) before the file and the session are given up.
constexpr int stall_limit = 10;
constexpr std::size_t min_block = 1024;
constexpr std::size_t max_block = max_subpacket;
// Subpackets of one size sent cleanly before the next is twice as long.
constexpr int clean_to_grow = 8;
// The window when the receiver names no buffer: several round trips of a fast pipe, and less
// than a receiver skips as garbage (rz: about 40 KB on a pseudo-terminal) while it looks for
// the header that follows its ZRPOS, so that the stale data of one error asks for no more.
constexpr std::uint64_t stream_window = 32 * 1024;
constexpr std::uint64_t min_window = 8 * 1024;
// On a line of no known speed the window doubles with each window's worth acknowledged without
// an error, up to this, and is back at stream_window at the first ZRPOS or time-out: a fast clean
// pipe is not held up by our waits for ZACKs, and a noisy one gets the small window back.
constexpr std::uint64_t max_stream_window = 256 * 1024;
// Bytes left in our own output queue before we add more.
constexpr std::size_t queue_limit = 64 * 1024;
constexpr std::size_t read_chunk = 4096;
// Subpackets that ask for nothing are written together up to this, on a line of no known
// speed: fewer, bigger writes.
constexpr std::size_t write_batch = 32 * 1024;

class Sender {
 public:
  Sender(transfer::Port& port, transfer::Source& source, transfer::Screen& screen,
         const SendOptions& options)
      : port_(port), source_(source), screen_(screen), options_(options) {
    bps_ = port_.bits_per_second();
    in_.resize(read_chunk);
    block_.resize(max_block);
  }

  Outcome run() {
    if (!start()) return outcome_;
    const std::size_t count = source_.count();
    for (std::size_t i = 0; i < count; ++i) {
      if (!send_file(i, count)) return outcome_;
    }
    finish();
    return outcome_;
  }

 private:
  enum class Wait : std::uint8_t { event, deadline, stop };

  // --- the line ---------------------------------------------------------------------------

  // Sends what is built in out_ and moves the time the line is free again on.
  void flush() {
    if (out_.empty()) return;
    port_.send(out_.data(), out_.size());
    const std::int64_t now = port_.now_us();
    if (bps_ == 0) {
      leaves_at_ = now;
    } else {
      leaves_at_ = std::max(leaves_at_, now) + line_time(out_.size());
      leaves_at_ = std::max(leaves_at_, now + line_time(port_.output_queued()));
    }
    out_.clear();
  }

  // Throws away what is queued, ours and the port's.
  void discard() {
    out_.clear();
    port_.discard_output();
  }

  std::int64_t line_time(std::size_t bytes) const {
    return static_cast<std::int64_t>(bytes) * 10 * second_us / bps_;
  }

  // When an answer to what was sent last is overdue.
  std::int64_t answer_deadline() { return std::max(leaves_at_, port_.now_us()) + answer_wait_us; }

  void header(Form form, const Header& h) { append_header(out_, form, h, *escaper_); }

  // The next thing the receiver said, until deadline (now: only what is there already). stop:
  // the operator or the receiver cancelled, already dealt with.
  Wait next(Event& event, std::int64_t deadline) {
    for (;;) {
      while (in_begin_ < in_end_) {
        bool got = false;
        const std::size_t taken = decoder_.feed(
            std::span<const std::uint8_t>(in_.data() + in_begin_, in_end_ - in_begin_), event, got);
        in_begin_ += std::min(taken, in_end_ - in_begin_);
        if (!got) {
          if (taken == 0) in_begin_ = in_end_;
          continue;
        }
        if (event.kind == Event::Kind::cancel) {
          peer_cancelled();
          return Wait::stop;
        }
        // Damaged headers and stray data say nothing a sender acts on: a receiver that wants
        // something asks again.
        if (event.kind == Event::Kind::header) return Wait::event;
      }
      if (port_.cancel_requested()) {
        operator_cancelled();
        return Wait::stop;
      }
      in_begin_ = in_end_ = 0;
      const std::size_t n = port_.receive(in_.data(), in_.size(), deadline);
      if (n > 0) {
        in_end_ = std::min(n, in_.size());
        continue;
      }
      if (port_.cancel_requested()) {
        operator_cancelled();
        return Wait::stop;
      }
      if (port_.now_us() >= deadline) return Wait::deadline;
    }
  }

  void cancel_line() {
    port_.discard_output();
    out_.clear();
    append_cancel(out_);
    flush();
    port_.wait_for_room(1, port_.now_us() + second_us);
  }

  void end_file(bool ok, const std::string& why) {
    if (!in_file_) return;
    in_file_ = false;
    source_.close();
    screen_.file_ends(ok, why);
    if (ok) {
      ++outcome_.files_done;
    } else {
      ++outcome_.files_failed;
    }
  }

  void operator_cancelled() {
    cancel_line();
    outcome_.cancelled = true;
    end_file(false, "cancelled");
  }

  void peer_cancelled() {
    outcome_.cancelled = true;
    end_file(false, "cancelled by the receiver");
  }

  // Gives the session up with the cancel sequence: the receiver must not wait for us.
  void give_up(const std::string& why) {
    cancel_line();
    outcome_.why = why;
    end_file(false, why);
  }

  // --- the start ----------------------------------------------------------------------------

  bool start() {
    escaper_ = std::make_unique<Escaper>(false);
    for (int tries = 0; tries < init_tries; ++tries) {
      header(Form::hex, Header::at(Type::zrqinit, 0));
      flush();
      const std::int64_t deadline = answer_deadline();
      Event e;
      for (;;) {
        const Wait w = next(e, deadline);
        if (w == Wait::stop) return false;
        if (w == Wait::deadline) break;
        if (e.header.type == Type::zrinit) {
          take_zrinit(e.header);
          return true;
        }
        if (e.header.type == Type::zchallenge) {
          header(Form::hex, Header::at(Type::zack, e.header.position()));
          flush();
        }
      }
    }
    give_up("no answer from the receiver");
    return false;
  }

  void take_zrinit(const Header& h) {
    const std::uint8_t caps = h.p[3];
    form_ = (caps & canfc32) ? Form::bin32 : Form::bin16;
    if ((caps & escctl) && !escaper_->escapes_controls()) {
      escaper_ = std::make_unique<Escaper>(true);
    }
    const std::uint32_t buffer =
        static_cast<std::uint32_t>(h.p[0]) | (static_cast<std::uint32_t>(h.p[1]) << 8);
    // A receiver with a buffer, or one that cannot read while it writes, gets ZCRCW at each
    // buffer's end and our wait for its ZACK.
    if (buffer > 0) {
      segment_ = std::max<std::uint64_t>(buffer, 64);
    } else if (!(caps & canovio) || !(caps & canfdx)) {
      segment_ = max_block;
    } else {
      segment_ = 0;
    }
    window_ = segment_ ? segment_ : stream_window;
    if (bps_ > 0 && segment_ == 0) {
      window_ = std::max<std::uint64_t>(window_, static_cast<std::uint64_t>(bps_) / 10 * 4);
    }
  }

  // --- a file -------------------------------------------------------------------------------

  // False when the session ends here (cancelled, or given up).
  bool send_file(std::size_t index, std::size_t count) {
    transfer::Source::File file;
    std::string reason;
    if (!source_.open(index, file, reason)) {
      screen_.file_ends(false, reason.empty() ? "cannot be read" : reason);
      ++outcome_.files_failed;
      return true;
    }
    if (file.size > 0xffffffffu) {
      // Positions on the line have 32 bits.
      source_.close();
      screen_.file_ends(false, "too big for ZMODEM (4 GiB or more)");
      ++outcome_.files_failed;
      return true;
    }
    in_file_ = true;
    file_ = file;
    size_ = file.size;
    begun_ = false;
    errors_ = 0;
    block_size_ = min_block;
    clean_ = 0;
    std::vector<std::uint8_t> info = file_info(file, count - index);
    int tries = 0;
    bool ignore_zrinit = first_file_ && !options_.receiver_waiting;
    first_file_ = false;
    bool send_it = true;
    std::int64_t deadline = 0;
    std::int64_t sent_at = 0;
    for (;;) {
      if (send_it) {
        if (++tries > zfile_tries) {
          give_up("the receiver does not take " + file.name);
          return false;
        }
        header(form_, Header::flags(Type::zfile, zcbin));
        append_subpacket(out_, info, End::crcw, form_ == Form::bin32, *escaper_);
        flush();
        // A ZFILE lost on the way is only asked for again after the receiver's time-out.
        deadline =
            std::max(leaves_at_, port_.now_us()) + (tries == 1 ? quick_wait_us : answer_wait_us);
        sent_at = leaves_at_;
        send_it = false;
      }
      Event e;
      const Wait w = next(e, deadline);
      if (w == Wait::stop) return false;
      if (w == Wait::deadline) {
        send_it = true;
        continue;
      }
      const Header& h = e.header;
      switch (h.type) {
        case Type::zrpos:
          return send_data(h.position());
        case Type::zskip:
          in_file_ = false;
          source_.close();
          screen_.file_ends(false, "skipped by the receiver");
          return true;
        case Type::zferr:
        case Type::zabort:
          end_file(false, "refused by the receiver");
          return true;
        case Type::zcrc:
          answer_zcrc(h.position());
          break;
        case Type::zrinit:
          // The receiver answers our ZRQINIT after the ZRINIT it began with: that second one
          // crosses our ZFILE and asks for nothing.
          if (ignore_zrinit && port_.now_us() < sent_at + answer_wait_us / 2) {
            ignore_zrinit = false;
            break;
          }
          send_it = true;
          break;
        case Type::znak:
          send_it = true;
          break;
        default:
          break;
      }
    }
  }

  // ZFILE's subpacket: the name, NUL, then size, date and mode (octal), the serial number,
  // the files and bytes left (as far as we know them: this file's), NUL.
  static std::vector<std::uint8_t> file_info(const transfer::Source::File& file,
                                             std::size_t files_left) {
    std::string name = file.name.substr(0, file.name.find('\0'));
    if (name.size() > 512) name.resize(512);
    char tail[128];
    const unsigned long long mtime =
        file.mtime > 0 ? static_cast<unsigned long long>(file.mtime) : 0;
    std::snprintf(tail, sizeof tail, "%llu %llo %o 0 %zu %llu",
                  static_cast<unsigned long long>(file.size), mtime,
                  static_cast<unsigned>(0100000 | (file.mode & 07777)), files_left,
                  static_cast<unsigned long long>(file.size));
    std::vector<std::uint8_t> info(name.begin(), name.end());
    info.push_back(0);
    info.insert(info.end(), tail, tail + std::char_traits<char>::length(tail));
    info.push_back(0);
    return info;
  }

  // ZCRC asks for the CRC-32 of the file's first position bytes (0: the whole file), as sz
  // answers it.
  void answer_zcrc(std::uint32_t length) {
    std::uint64_t left = length == 0 ? size_ : std::min<std::uint64_t>(length, size_);
    std::uint32_t crc = 0;
    std::uint64_t at = 0;
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, max_block));
      const std::int64_t got = source_.read_at(at, block_.data(), want);
      if (got <= 0) break;
      crc = crc32(std::span<const std::uint8_t>(block_.data(), static_cast<std::size_t>(got)), crc);
      at += static_cast<std::uint64_t>(got);
      left -= static_cast<std::uint64_t>(got);
    }
    header(form_, Header::at(Type::zcrc, crc));
    flush();
  }

  // Goes back to from: what is queued is thrown away and the frame starts again there.
  void restart_at(std::uint64_t from) {
    const std::size_t queued = port_.output_queued();
    discard();
    if (bps_ > 0) leaves_at_ = std::max(port_.now_us(), leaves_at_ - line_time(queued));
    pos_ = from;
    acked_ = from;
    last_ack_ask_ = from;
    rate_from_ = from;
    rate_since_ = port_.now_us();
    frame_open_ = false;
    block_size_ = min_block;
    clean_ = 0;
    grown_ = stream_window;
    grow_mark_ = from + stream_window;
  }

  // A ZRPOS or a time-out at position at: false once too many came without progress.
  bool stalled_at(std::uint64_t at) {
    if (at > stall_pos_ || stall_count_ == 0) {
      stall_pos_ = at;
      stall_count_ = 0;
    }
    return ++stall_count_ >= stall_limit;
  }

  enum class Answer : std::uint8_t { none, go_on, done, skipped, failed, stop };

  // What the receiver said while data flows or after ZEOF.
  Answer take(const Header& h, bool after_eof) {
    switch (h.type) {
      case Type::zack: {
        const std::uint64_t at = h.position();
        if (at > acked_ && at <= pos_) {
          acked_ = at;
          if (acked_ > stall_pos_) stall_count_ = 0;
          acks_seen_ = true;
          measure_rate();
          if (acked_ >= grow_mark_ && grown_ < max_stream_window) {
            grown_ = std::min(max_stream_window, grown_ * 2);
            grow_mark_ = acked_ + grown_;
          }
        }
        return Answer::none;
      }
      case Type::zrpos: {
        const std::uint64_t at = std::min<std::uint64_t>(h.position(), size_);
        ++errors_;
        if (stalled_at(at)) {
          give_up("too many errors at byte " + std::to_string(at) + " of " + file_.name);
          return Answer::stop;
        }
        restart_at(at);
        quick_tried_ = false;
        return Answer::go_on;
      }
      case Type::zrinit:
        return after_eof ? Answer::done : Answer::none;
      case Type::zskip:
        return Answer::skipped;
      case Type::zferr:
      case Type::zabort:
        return Answer::failed;
      case Type::zcrc:
        answer_zcrc(h.position());
        return Answer::none;
      default:
        return Answer::none;
    }
  }

  // After an answer that ends the file: true to go on with the next one.
  bool file_over(Answer a) {
    switch (a) {
      case Answer::done:
        end_file(!short_file_, short_file_ ? "the file ended early" : "");
        return true;
      case Answer::skipped:
        discard();
        in_file_ = false;
        source_.close();
        screen_.file_ends(false, "skipped by the receiver");
        return true;
      case Answer::failed:
        discard();
        end_file(false, "refused by the receiver");
        return true;
      default:
        return false;
    }
  }

  bool send_data(std::uint32_t from) {
    const std::uint64_t start = std::min<std::uint64_t>(from, size_);
    if (!begun_) {
      begun_ = true;
      screen_.file_begins(file_.name, size_, start);
    }
    short_file_ = false;
    stall_count_ = 0;
    stall_pos_ = start;
    restart_at(start);
    bool eof_sent = false;
    for (;;) {
      // What came meanwhile, without waiting: a ZRPOS is acted on before more data goes.
      for (;;) {
        const Wait w = gather(port_.now_us() - 1, eof_sent);
        if (w == Wait::stop) return false;
        if (w == Wait::deadline) break;
        if (answer_ == Answer::go_on) eof_sent = false;
        if (file_over(answer_)) return true;
      }
      const bool waiting =
          eof_sent || pos_ - acked_ >= window_now() || (!frame_open_ && pos_ > acked_);
      if (waiting) {
        flush();
        // After ZEOF the receiver's ZRINIT ends the file; inside the data the window is full
        // or the segment's ZCRCW awaits its ZACK.
        // The first wait at a position is short: a receiver whose ZRPOS was lost waits for a
        // header while the window keeps us quiet, and would only ask again after its own time-out.
        const std::uint64_t waiting_at = eof_sent ? pos_ + 1 : acked_;
        // Before any acknowledgement shows a line of no known speed's pace, the wait is whole.
        const bool quick = (!quick_tried_ || quick_at_ != waiting_at) && (bps_ != 0 || acks_seen_);
        quick_tried_ = true;
        quick_at_ = waiting_at;
        const Wait r = wait_answer(eof_sent, quick ? quick_wait_us : answer_wait_us);
        if (r == Wait::stop) return false;
        if (r == Wait::deadline) {
          const std::uint64_t at = eof_sent ? pos_ : acked_;
          screen_.progress(pos_, ++errors_);
          if (stalled_at(at)) {
            give_up("no answer from the receiver at byte " + std::to_string(at) + " of " +
                    file_.name);
            return false;
          }
          if (eof_sent && acked_ == pos_) {
            header(form_, Header::at(Type::zeof, static_cast<std::uint32_t>(pos_)));
            flush();
          } else {
            // rz ignores a ZEOF short of what it has, silently: the tail goes again from the
            // last acknowledgement.
            restart_at(acked_);
            eof_sent = false;
          }
          continue;
        }
        if (answer_ == Answer::go_on) eof_sent = false;
        if (file_over(answer_)) return true;
        continue;
      }
      // Not much more ahead than the line takes.
      if (bps_ > 0) {
        const std::int64_t allowed =
            std::max(2 * second_us, line_time(2 * (block_size_ + block_size_ / 8 + 32)));
        if (leaves_at_ - port_.now_us() > allowed) {
          const Wait w = gather(leaves_at_ - allowed, false);
          if (w == Wait::stop) return false;
          if (w == Wait::event && file_over(answer_)) return true;
          continue;
        }
      }
      if (port_.output_queued() >= queue_limit) {
        flush();
        if (port_.cancel_requested()) {
          operator_cancelled();
          return false;
        }
        const std::int64_t now = port_.now_us();
        if (!full_since_) full_since_ = now;
        if (now - *full_since_ > answer_wait_us) {
          give_up("the line takes nothing");
          return false;
        }
        port_.wait_for_room(queue_limit, now + second_us / 10);
        continue;
      }
      full_since_.reset();
      if (!send_subpacket(eof_sent)) return false;
    }
  }

  // Short subpackets (after an error) go with a smaller window: less to throw away at the
  // next one.
  std::uint64_t window_now() const {
    if (segment_) return window_;
    std::uint64_t window =
        (bps_ == 0 ? std::max(window_, grown_) : window_) * block_size_ / max_block;
    // A line of no known speed may still be slow behind its buffers (a network to a modem):
    // no more than a few seconds of what the acknowledgements show it takes.
    if (bps_ == 0 && rate_ > 0) window = std::min<std::uint64_t>(window, rate_ * 4);
    return std::max<std::uint64_t>(min_window, window);
  }

  // On a line of no known speed, the bytes a second the receiver acknowledges.
  void measure_rate() {
    if (bps_ != 0) return;
    const std::int64_t spent = port_.now_us() - rate_since_;
    if (spent < second_us / 2 || acked_ <= rate_from_) return;
    rate_ = (acked_ - rate_from_) * second_us / static_cast<std::uint64_t>(spent);
  }

  // How long what is not acknowledged yet may take to arrive, on a line of no known speed.
  std::int64_t unacked_time() const {
    if (bps_ != 0 || rate_ == 0) return 0;
    return static_cast<std::int64_t>((pos_ - acked_) * second_us / rate_);
  }

  // One answer, or the deadline: answer_ says what it means.
  Wait gather(std::int64_t deadline, bool after_eof) {
    answer_ = Answer::none;
    Event e;
    const Wait w = next(e, deadline);
    if (w != Wait::event) return w;
    answer_ = take(e.header, after_eof);
    return answer_ == Answer::stop ? Wait::stop : Wait::event;
  }

  // Waits for an answer that matters (one that moves the window, or ends or restarts the
  // data) until the usual deadline.
  Wait wait_answer(bool after_eof, std::int64_t wait_us) {
    const std::int64_t deadline = std::max(leaves_at_, port_.now_us()) + unacked_time() + wait_us;
    const std::uint64_t acked = acked_;
    for (;;) {
      const Wait w = gather(deadline, after_eof);
      if (w != Wait::event) return w;
      if (answer_ != Answer::none || acked_ != acked) return Wait::event;
    }
  }

  // One subpacket from pos_ (and the ZDATA before it when a frame begins); at the file's end
  // ZCRCE and ZEOF.
  bool send_subpacket(bool& eof_sent) {
    if (!frame_open_) {
      header(form_, Header::at(Type::zdata, static_cast<std::uint32_t>(pos_)));
      frame_open_ = true;
      segment_start_ = pos_;
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block_size_, size_ - pos_));
    if (segment_ > 0) {
      want =
          static_cast<std::size_t>(std::min<std::uint64_t>(want, segment_start_ + segment_ - pos_));
    }
    std::size_t got = 0;
    if (want > 0) {
      const std::int64_t n = source_.read_at(pos_, block_.data(), want);
      if (n < 0) {
        give_up("cannot read " + file_.name);
        return false;
      }
      got = static_cast<std::size_t>(n);
      if (got < want) {
        // The file got shorter while we send it: it ends here.
        short_file_ = true;
        size_ = pos_ + got;
      }
    }
    pos_ += got;
    End end = End::crcg;
    if (pos_ >= size_) {
      end = End::crce;
    } else if (segment_ > 0 && pos_ - segment_start_ >= segment_) {
      end = End::crcw;
    } else if (bps_ > 0 || pos_ - last_ack_ask_ >= window_now() / 4) {
      end = End::crcq;
    }
    if (end == End::crcq) last_ack_ask_ = pos_;
    append_subpacket(out_, std::span<const std::uint8_t>(block_.data(), got), end,
                     form_ == Form::bin32, *escaper_);
    if (end == End::crce) {
      header(form_, Header::at(Type::zeof, static_cast<std::uint32_t>(pos_)));
      eof_sent = true;
    }
    if (end == End::crce || end == End::crcw) frame_open_ = false;
    if (end != End::crcg || bps_ > 0 || out_.size() >= write_batch) flush();
    screen_.progress(pos_, errors_);
    if (++clean_ >= clean_to_grow && block_size_ < max_block) {
      block_size_ *= 2;
      clean_ = 0;
    }
    return true;
  }

  // --- the end ------------------------------------------------------------------------------

  void finish() {
    for (int tries = 0; tries < zfin_tries; ++tries) {
      header(Form::hex, Header::at(Type::zfin, 0));
      flush();
      const std::int64_t deadline =
          std::max(leaves_at_, port_.now_us()) + (tries == 0 ? quick_wait_us : answer_wait_us);
      Event e;
      for (;;) {
        const Wait w = next(e, deadline);
        if (w == Wait::stop) return;
        if (w == Wait::deadline) break;
        if (e.header.type == Type::zfin) {
          out_.push_back('O');
          out_.push_back('O');
          flush();
          port_.wait_for_room(1, port_.now_us() + second_us);
          return;
        }
      }
    }
    // The files are all through; only the goodbye went unanswered.
    out_.push_back('O');
    out_.push_back('O');
    flush();
  }

  transfer::Port& port_;
  transfer::Source& source_;
  transfer::Screen& screen_;
  const SendOptions& options_;
  Outcome outcome_;
  unsigned bps_ = 0;

  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> in_;
  std::size_t in_begin_ = 0, in_end_ = 0;
  Decoder decoder_;
  std::unique_ptr<Escaper> escaper_;
  Form form_ = Form::bin16;
  std::int64_t leaves_at_ = 0;

  std::uint64_t segment_ = 0;  // bytes between ZCRCWs, 0: one stream
  std::uint64_t window_ = stream_window;
  std::uint64_t grown_ = stream_window;  // the window now, on a line of no known speed
  std::uint64_t grow_mark_ = 0;          // acknowledged up to here, the window doubles
  std::uint64_t rate_ = 0;               // bytes a second, 0: not known
  std::uint64_t rate_from_ = 0;
  std::int64_t rate_since_ = 0;
  bool acks_seen_ = false;
  bool quick_tried_ = false;
  std::uint64_t quick_at_ = 0;

  bool first_file_ = true;
  bool in_file_ = false;
  bool begun_ = false;
  bool short_file_ = false;
  transfer::Source::File file_;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  std::uint64_t acked_ = 0;
  std::uint64_t segment_start_ = 0;
  std::uint64_t last_ack_ask_ = 0;
  bool frame_open_ = false;
  std::size_t block_size_ = min_block;
  int clean_ = 0;
  std::uint32_t errors_ = 0;
  std::uint64_t stall_pos_ = 0;
  int stall_count_ = 0;
  Answer answer_ = Answer::none;
  std::optional<std::int64_t> full_since_;
  std::vector<std::uint8_t> block_;
};

}  // namespace

transfer::Outcome send(transfer::Port& port, transfer::Source& source, transfer::Screen& screen,
                       const SendOptions& options) {
  Sender sender(port, source, screen, options);
  return sender.run();
}

}  // namespace zmodem
