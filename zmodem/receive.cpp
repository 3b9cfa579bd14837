// ZMODEM's receiving session: ZRINIT until the sender offers a file, the file placed by the
// sink (a resume checked with ZCRC), its data streamed with ZRPOS after any damage, ZRINIT
// after each ZEOF, and ZFIN answered at the end. Every header we send is a hex one.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zmodem/codec.h"
#include "zmodem/session.h"

namespace zmodem {
namespace {

using transfer::Outcome;
using transfer::Sink;

// lrzsz's rz waits as long before it asks again.
constexpr std::int64_t answer_timeout_us = 10'000'000;
// Bytes keep arriving but nothing in them makes sense: a time-out all the same.
constexpr std::int64_t senseless_timeout_us = 60'000'000;
constexpr int max_strikes = 10;
// The "OO" after ZFIN is awaited for twice the round trip our last answer took and a little,
// at most a second: sz throws its "OO" away as often as not (it flushes its line at once).
constexpr std::int64_t oo_wait_max_us = 1'000'000;
constexpr std::int64_t oo_wait_extra_us = 100'000;
constexpr std::size_t read_size = 32768;
constexpr std::size_t write_size = 32768;
constexpr std::uint8_t our_capabilities = canfdx | canovio | canfc32;

// A number field of ZFILE's file information: digits in base, or none when there are no
// digits, it does not fit or something else follows them.
std::optional<std::uint64_t> number_field(std::span<const std::uint8_t> info, std::size_t& at,
                                          unsigned base) {
  while (at < info.size() && info[at] == ' ') ++at;
  std::uint64_t value = 0;
  bool digits = false, fits = true;
  while (at < info.size() && info[at] >= '0' && info[at] < '0' + base) {
    const unsigned digit = info[at] - '0';
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) fits = false;
    value = value * base + digit;
    digits = true;
    ++at;
  }
  // A field runs to a space or the end; anything else makes it no number.
  if (!digits || !fits || (at < info.size() && info[at] != ' ')) return std::nullopt;
  return value;
}

transfer::Offer parse_offer(const Header& header, std::span<const std::uint8_t> data) {
  transfer::Offer offer;
  const auto nul = std::find(data.begin(), data.end(), 0);
  offer.name.assign(data.begin(), nul);
  offer.resume_asked = header.p[3] == zcresum;
  if (nul == data.end()) return offer;
  std::span<const std::uint8_t> info(nul + 1, data.end());
  info =
      info.first(static_cast<std::size_t>(std::find(info.begin(), info.end(), 0) - info.begin()));
  std::size_t at = 0;
  offer.size = number_field(info, at, 10);
  if (!offer.size) return offer;
  const auto mtime = number_field(info, at, 8);
  if (mtime && *mtime > 0 &&
      *mtime <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    offer.mtime = static_cast<std::int64_t>(*mtime);
  }
  return offer;
}

// A name from the line made fit for the screen.
std::string printable(const std::string& name) {
  std::string shown = name.substr(0, 200);
  for (char& c : shown) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) c = '?';
  }
  return shown;
}

class Receiver {
 public:
  Receiver(transfer::Port& port, Sink& sink, transfer::Screen& screen)
      : port_(port), sink_(sink), screen_(screen), in_(read_size) {
    pending_.reserve(write_size + max_subpacket);
    heard_us_ = sensed_us_ = port_.now_us();
  }

  Outcome run() {
    Header reply = zrinit();
    send(reply);
    while (!ended_) {
      Event ev;
      switch (next(ev)) {
        case Got::timeout:
          if (strike("no answer from the sender")) break;
          send(reply);
          continue;
        case Got::cancel:
          operator_cancel();
          break;
        case Got::event:
          break;
      }
      if (ended_) break;
      if (ev.kind == Event::Kind::cancel) {
        peer_cancel();
      } else if (ev.kind == Event::Kind::bad_header || ev.kind == Event::Kind::bad_data) {
        if (!strike("too many errors")) send(reply);
      } else if (ev.kind == Event::Kind::header) {
        switch (ev.header.type) {
          case Type::zrqinit:
            reply = zrinit();
            send(reply);
            break;
          case Type::zsinit:
            read_sinit(ev.header);
            break;
          case Type::zfile:
            reply = receive_file(ev.header);
            break;
          case Type::zfin:
            finish();
            break;
          case Type::zdata:
            // Data of a file we did not take: the sender missed our answer.
            decoder_.reset();
            send(reply);
            break;
          case Type::zeof:
            send(reply);
            break;
          default:
            break;
        }
      }
    }
    return outcome_;
  }

 private:
  enum class Got : std::uint8_t { event, timeout, cancel };

  static Header zrinit() { return Header::flags(Type::zrinit, our_capabilities); }

  void send(const Header& header) {
    out_.clear();
    append_header(out_, Form::hex, header, escaper_);
    port_.send(out_.data(), out_.size());
    sent_us_ = port_.now_us();
  }

  // The next event, a time-out (counted from the last byte heard, or from the last event when
  // what arrives makes no sense for long) or the operator's cancel.
  Got next(Event& ev) {
    for (;;) {
      while (in_at_ < in_len_) {
        bool got = false;
        const std::size_t taken = decoder_.feed(
            std::span<const std::uint8_t>(in_.data() + in_at_, in_len_ - in_at_), ev, got);
        in_at_ = taken == 0 && !got ? in_len_ : std::min(in_len_, in_at_ + taken);
        if (got) {
          sensed_us_ = heard_us_;
          return Got::event;
        }
      }
      if (port_.cancel_requested()) return Got::cancel;
      const std::int64_t deadline =
          std::min(heard_us_ + answer_timeout_us, sensed_us_ + senseless_timeout_us);
      in_at_ = 0;
      in_len_ = std::min(port_.receive(in_.data(), in_.size(), deadline), in_.size());
      const std::int64_t now = port_.now_us();
      if (in_len_ > 0) {
        heard_us_ = now;
        continue;
      }
      if (port_.cancel_requested()) return Got::cancel;
      if (now >= deadline) {
        heard_us_ = sensed_us_ = now;
        return Got::timeout;
      }
    }
  }

  // Counts an error in a row; true (the session given up, the sender cancelled) at too many.
  bool strike(const char* why) {
    if (++strikes_ < max_strikes) return false;
    send_cancel();
    end_file(false, why);
    outcome_.why = why;
    ended_ = true;
    return true;
  }

  void send_cancel() {
    out_.clear();
    append_cancel(out_);
    port_.send(out_.data(), out_.size());
  }

  void operator_cancel() {
    port_.discard_output();
    send_cancel();
    end_file(false, "cancelled");
    outcome_.cancelled = true;
    outcome_.why = "cancelled";
    ended_ = true;
  }

  void peer_cancel() {
    end_file(false, "cancelled by the sender");
    outcome_.cancelled = true;
    outcome_.why = "cancelled by the sender";
    ended_ = true;
  }

  // The open file, if any, ends: kept whole or as far as it came.
  void end_file(bool complete, const char* why) {
    if (!file_open_) return;
    file_open_ = false;
    const bool flushed = flush();
    const bool closed = sink_.close(complete && flushed);
    if (complete && flushed && closed) {
      ++outcome_.files_done;
      screen_.file_ends(true, "");
    } else {
      ++outcome_.files_failed;
      screen_.file_ends(false, complete ? "the disk failed" : why);
    }
  }

  bool flush() {
    if (pending_.empty()) return write_ok_;
    if (write_ok_) write_ok_ = sink_.write(pending_.data(), pending_.size());
    pending_.clear();
    return write_ok_;
  }

  // The subpacket that follows a header, or whatever came instead.
  Got subpacket(Event& ev) { return next(ev); }

  void read_sinit(const Header& header) {
    Event ev;
    const Got got = subpacket(ev);
    if (got == Got::cancel) return operator_cancel();
    if (got == Got::event && ev.kind == Event::Kind::cancel) return peer_cancel();
    if (got == Got::event && ev.kind == Event::Kind::data) {
      // The sender's Attn string is for a receiver that interrupts it; we never do.
      escaper_ = Escaper((header.p[3] & tescctl) != 0);
      strikes_ = 0;
      send(Header::at(Type::zack, 1));
    } else {
      send(Header::at(Type::znak, 0));
    }
  }

  // Whether the sender's file begins with length bytes of that CRC-32: sz answers our ZCRC
  // at length with zlib's CRC-32 of its first length bytes (0 would mean the whole file).
  bool prefix_matches(std::uint64_t length, std::uint32_t crc) {
    if (length == 0) return crc == 0;
    if (length > std::numeric_limits<std::uint32_t>::max() || ended_) return false;
    const Header ask = Header::at(Type::zcrc, static_cast<std::uint32_t>(length));
    send(ask);
    for (;;) {
      Event ev;
      const Got got = next(ev);
      if (got == Got::cancel) {
        operator_cancel();
        return false;
      }
      if (got == Got::timeout) {
        if (strike("no answer from the sender")) return false;
        send(ask);
        continue;
      }
      if (ev.kind == Event::Kind::cancel) {
        peer_cancel();
        return false;
      }
      if (ev.kind == Event::Kind::header && ev.header.type == Type::zcrc) {
        strikes_ = 0;
        return ev.header.position() == crc;
      }
      if (ev.kind == Event::Kind::header && ev.header.type == Type::zfile) {
        // The sender gave up waiting and offers the file again: its subpacket goes unread.
        decoder_.reset();
        send(ask);
        continue;
      }
      if (ev.kind == Event::Kind::bad_header || ev.kind == Event::Kind::bad_data) {
        if (strike("too many errors")) return false;
        send(ask);
      }
    }
  }

  // Handles a ZFILE and its data; gives the answer to repeat while the sender has not seen it.
  Header receive_file(const Header& header) {
    Event ev;
    const Got got = subpacket(ev);
    if (got == Got::cancel) {
      operator_cancel();
      return zrinit();
    }
    if (got == Got::timeout || ev.kind != Event::Kind::data) {
      if (got == Got::event && ev.kind == Event::Kind::cancel) {
        peer_cancel();
      } else if (!strike(got == Got::timeout ? "no answer from the sender" : "too many errors")) {
        send(Header::at(Type::znak, 0));
      }
      return zrinit();
    }
    const transfer::Offer offer = parse_offer(header, decoder_.data());
    const Sink::PrefixCheck check = [this](std::uint64_t length, std::uint32_t crc) {
      return prefix_matches(length, crc);
    };
    Sink::Placement place = sink_.open(offer, &check);
    const bool placed =
        place.verdict == Sink::Verdict::write || place.verdict == Sink::Verdict::resume;
    if (place.verdict != Sink::Verdict::resume) place.offset = 0;
    const std::string shown = place.shown_name.empty() ? printable(offer.name) : place.shown_name;
    screen_.file_begins(shown, offer.size, place.offset);
    file_open_ = placed;
    write_ok_ = true;
    file_errors_ = 0;
    pending_.clear();
    if (ended_) {
      // Cancelled or given up while asking about the kept bytes.
      if (placed) {
        end_file(false, outcome_.why.c_str());
      } else {
        screen_.file_ends(false, outcome_.why);
      }
      return zrinit();
    }
    if (!placed) {
      // sz offers a file again after ZFERR, for ever; ZSKIP moves it on to the next one.
      if (place.verdict == Sink::Verdict::fail) {
        ++outcome_.files_failed;
        screen_.file_ends(false, place.reason.empty() ? "cannot be created" : place.reason);
      } else {
        screen_.file_ends(false, "");
      }
      const Header skip = Header::at(Type::zskip, 0);
      send(skip);
      return skip;
    }
    strikes_ = 0;
    return receive_data(place.offset);
  }

  // The file's data from offset on, until its ZEOF.
  Header receive_data(std::uint64_t offset) {
    std::uint64_t position = offset;
    bool in_frame = false;
    bool may_repeat = false;  // a ZRPOS goes out once until a header comes or a time-out
    const auto ask_from = [&] {
      send(Header::at(Type::zrpos, static_cast<std::uint32_t>(position)));
      may_repeat = false;
      in_frame = false;
      decoder_.reset();
    };
    const auto damaged = [&] {
      ++file_errors_;
      screen_.progress(position, file_errors_);
      if (strike("too many errors")) return;
      if (may_repeat) {
        ask_from();
      } else {
        in_frame = false;
        decoder_.reset();
      }
    };
    ask_from();
    while (!ended_) {
      Event ev;
      const Got got = next(ev);
      if (got == Got::cancel) {
        operator_cancel();
        break;
      }
      if (got == Got::timeout) {
        ++file_errors_;
        if (strike("no answer from the sender")) break;
        ask_from();
        continue;
      }
      switch (ev.kind) {
        case Event::Kind::cancel:
          peer_cancel();
          break;
        case Event::Kind::bad_header:
        case Event::Kind::bad_data:
          damaged();
          break;
        case Event::Kind::data: {
          if (!in_frame) break;
          const auto data = decoder_.data();
          pending_.insert(pending_.end(), data.begin(), data.end());
          if (pending_.size() >= write_size && !flush()) {
            // sz goes on with the next file after ZSKIP (after ZFERR it would stall).
            end_file(false, "the disk failed");
            const Header skip = Header::at(Type::zskip, 0);
            send(skip);
            return skip;
          }
          position += data.size();
          strikes_ = 0;
          screen_.progress(position, file_errors_);
          if (ev.end == End::crcq || ev.end == End::crcw) {
            send(Header::at(Type::zack, static_cast<std::uint32_t>(position)));
          }
          if (ev.end == End::crce || ev.end == End::crcw) in_frame = false;
          break;
        }
        case Event::Kind::header: {
          may_repeat = true;
          const Header& h = ev.header;
          const bool here = h.position() == static_cast<std::uint32_t>(position);
          switch (h.type) {
            case Type::zdata:
              if (here) {
                in_frame = true;
              } else {
                damaged();
              }
              break;
            case Type::zeof:
              // One at another place went out before our ZRPOS arrived; sz sends it again.
              if (here) {
                end_file(true, "");
                const Header next_file = zrinit();
                send(next_file);
                return next_file;
              }
              break;
            case Type::zfile:
              // Our ZRPOS was lost: its subpacket goes unread, and we ask again.
              ask_from();
              break;
            case Type::zfin:
              end_file(false, "the sender ended the batch");
              finish();
              break;
            case Type::zrqinit:
              end_file(false, "the sender began again");
              send(zrinit());
              return zrinit();
            default:
              break;
          }
          break;
        }
      }
    }
    return zrinit();
  }

  // Answers ZFIN and waits briefly for the sender's "OO".
  void finish() {
    ended_ = true;
    const Header fin = Header::at(Type::zfin, 0);
    const std::int64_t round_trip = heard_us_ - sent_us_;
    send(fin);
    const std::int64_t deadline = port_.now_us() + std::clamp(2 * round_trip + oo_wait_extra_us,
                                                              oo_wait_extra_us, oo_wait_max_us);
    int os = 0;
    for (;;) {
      while (in_at_ < in_len_) {
        os = in_[in_at_++] == 'O' ? os + 1 : 0;
        if (os == 2) return;
      }
      if (port_.cancel_requested() || port_.now_us() >= deadline) return;
      in_at_ = 0;
      in_len_ = std::min(port_.receive(in_.data(), in_.size(), deadline), in_.size());
    }
  }

  transfer::Port& port_;
  Sink& sink_;
  transfer::Screen& screen_;
  Decoder decoder_;
  Escaper escaper_;
  Outcome outcome_;
  std::vector<std::uint8_t> in_;
  std::size_t in_at_ = 0, in_len_ = 0;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> pending_;
  std::int64_t heard_us_ = 0;   // the last byte arrived
  std::int64_t sensed_us_ = 0;  // the last event was found
  std::int64_t sent_us_ = 0;    // our last header went
  int strikes_ = 0;             // errors and time-outs in a row
  std::uint32_t file_errors_ = 0;
  bool file_open_ = false;
  bool write_ok_ = true;
  bool ended_ = false;
};

}  // namespace

Outcome receive(transfer::Port& port, Sink& sink, transfer::Screen& screen,
                const ReceiveOptions& options) {
  // Whether or not the terminal saw the ZRQINIT, our ZRINIT goes out at once; a ZRQINIT that
  // comes later is answered again.
  (void)options.started_by_peer;
  Receiver receiver(port, sink, screen);
  return receiver.run();
}

}  // namespace zmodem
