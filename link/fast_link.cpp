// The extended link: the probe and its reply, then file data in CRC-checked frames that the
// sender streams within a window sized from the measured delivery rate and round trip; the
// receiver writes only checked data at the offset it expects (holding sound frames that come
// after a gap), acknowledges as it goes and asks for the frame missing; the sender sends that
// one again. A whole-file hash ends every file.
#include "link/fast_link.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <vector>

#include "core/program.h"
#include "link/frames.h"
#include "link/link.h"

namespace link_protocol {

namespace {

using frames::Event;

constexpr std::size_t smallest_frame = 256;
// The control frame after the probe letter.
constexpr char probe_frame_type = 'q';
// The progress line is rewritten at most four times a second.
constexpr std::int64_t progress_every_us = 250'000;
// The sender keeps at most this much of its own output queued (or two frames, when they are
// larger): the window, not the queue, decides what is on its way, so a repeat request is not
// answered behind a long backlog.
constexpr std::size_t queue_limit = 16 * 1024;
constexpr std::uint64_t largest_window = 64u << 20;
constexpr int failure_limit = 10;
// Checked frames beyond a gap that the receiver holds until the gap is filled.
constexpr std::size_t ahead_limit = 8u << 20;

constexpr const char* file_check_failed =
    "\n\r\x07"
    "File check failed: transfer aborted.";

// Bits of one character on the line, at most (start, 8 data, parity, 2 stop).
constexpr unsigned bits_per_char = 12;

std::int64_t now_us(core::Program& p) {
  return p.plat.clock.monotonic_us();
}

// Bytes per second the settings give each way (the line may be faster: a pseudo-terminal or
// a network carries what it can).
double send_rate(core::Program& p) {
  return serial::speeds_for(p.settings.record.baud_index).tx_bps / double(bits_per_char);
}
double receive_rate(core::Program& p) {
  return serial::speeds_for(p.settings.record.baud_index).rx_bps / double(bits_per_char);
}

std::int64_t timeout_us(core::Program& p) {
  return static_cast<std::int64_t>(p.settings.record.timeout_seconds) * 1'000'000;
}

void send_control(core::Program& p, char type, std::span<const std::uint8_t> body = {}) {
  std::vector<std::uint8_t> out;
  frames::encode_control(out, type, body);
  p.serial.send_bytes(out.data(), out.size());
}

// Ends the transfer after telling the other side with a control frame of type, so that it
// stops at once instead of at its time-out; nothing queued before the frame goes out.
[[noreturn]] void abort_telling(core::Program& p, char type, const char* message) {
  p.serial.drop_output();
  send_control(p, type);
  abort_after_notice(p, message);
}

void send_offset(core::Program& p, char type, std::uint64_t offset) {
  std::vector<std::uint8_t> body;
  frames::put_u64(body, offset);
  send_control(p, type, body);
}

// Feeds what has arrived to the decoder; true when anything came.
bool read_line(core::Program& p, frames::Decoder& decoder) {
  std::array<std::uint8_t, 64 * 1024> buffer;
  bool any = false;
  // Bounded, so that a sender keeps sending while acknowledgements pour in.
  for (std::size_t taken = 0; taken < 256 * 1024;) {
    const std::size_t n = p.serial.poll_bytes(buffer.data(), buffer.size());
    if (n == 0) break;
    decoder.feed(std::span<const std::uint8_t>(buffer.data(), n));
    taken += n;
    any = true;
  }
  return any;
}

void wait_until(core::Program& p, std::int64_t deadline) {
  if (now_us(p) >= deadline) return;
  p.wake_by(deadline);
  p.idle_for_line();
}

// Aborts after the other side's message about the data.
void abort_for(core::Program& p, char type) {
  if (type == frames::error_limit) abort_transfer(p, too_many_errors_message);
  if (type == frames::file_bad) abort_transfer(p, file_check_failed);
  abort_transfer(p, ctrl_z_aborted_message);
}

// The progress line: the figure where the classic link shows it, then the rate over the last
// few seconds and the time to go, as far as the row has room; the classic text at the end.
class Progress {
 public:
  Progress(core::Program& p, bool sender) : p_(p), sender_(sender) {}
  void show() {
    const std::int64_t now = now_us(p_);
    if (shown_ && now - shown_at_ < progress_every_us) return;
    shown_ = true;
    shown_at_ = now;
    const std::uint64_t size = p_.link.file_size;
    const std::uint64_t left = sender_ ? size - p_.link.bytes_sent : p_.link.bytes_remaining;
    samples_.push_back({now, size - left});
    while (samples_.size() > 1 && samples_[1].at <= now - rate_span_us) samples_.pop_front();
    const std::int64_t span = now - samples_.front().at;
    if (span < 1'000'000) {
      finish();  // no figures for a rate yet
      return;
    }
    const double rate = double(size - left - samples_.front().moved) * 1e6 / double(span);
    // A stalled line, or one that would take days, has no time to go worth showing.
    const double seconds_to_go = rate > 0 ? double(left) / rate + 0.5 : longest_to_go;
    if (seconds_to_go >= longest_to_go) {
      finish();
      return;
    }
    const std::string to_go = duration_text(static_cast<std::uint64_t>(seconds_to_go));
    const std::string words = sender_ ? " Bytes transmitted" : " Bytes to come";
    const std::string word = sender_ ? " sent" : " to come";
    const std::string figures = ", " + rate_text(rate) + ", " + to_go + " to go";
    // The fullest text the row has room for; the classic one when none has.
    const std::size_t room = progress_text_room(size);
    for (const std::string& text :
         {words + figures, word + figures, word + ", " + to_go + " to go"}) {
      if (text.size() <= room) {
        show_progress_text(p_, sender_ ? p_.link.bytes_sent : left, text, covered_);
        covered_ = text.size();
        return;
      }
    }
    finish();
  }
  // The classic text, with what a longer one left blanked.
  void finish() {
    if (sender_) {
      show_bytes_sent(p_);
    } else {
      show_bytes_to_come(p_);
    }
    if (covered_ > classic_columns) {
      const std::size_t n = covered_ - classic_columns;
      p_.con.write(std::string(n, ' ') + std::string(n, '\x08'));
    }
    covered_ = classic_columns;
  }

 private:
  // The classic progress texts' width.
  static constexpr std::size_t classic_columns = 24;
  static constexpr std::int64_t rate_span_us = 5'000'000;
  static constexpr double longest_to_go = 100 * 3600;
  struct Sample {
    std::int64_t at;
    std::uint64_t moved;
  };
  core::Program& p_;
  bool sender_;
  bool shown_ = false;
  std::int64_t shown_at_ = 0;
  std::size_t covered_ = 0;
  std::deque<Sample> samples_;
};

// How long the receiver waits for the frame it expects before asking again: a second more
// than the largest frame seen takes twice at the line's speed, within a third of the time-out
// so that the sender hears it in time.
std::int64_t retry_us(core::Program& p, std::size_t largest_frame) {
  const double frame_s = (largest_frame + frames::data_overhead) / receive_rate(p);
  const auto wanted = static_cast<std::int64_t>(1'000'000 + 2e6 * frame_s);
  return std::min(wanted, timeout_us(p) / 3);
}

// The least window for frames of frame bytes: four frames, but on a slow line no more than a
// second of its data (and two frames at least), so that what follows a damaged frame and is
// sent again costs a fraction of the time-out.
std::uint64_t least_window(double rate, std::size_t frame) {
  const auto second = static_cast<std::uint64_t>(rate);
  return std::max<std::uint64_t>(2 * frame, std::min<std::uint64_t>(4 * frame, second));
}

// Frame size of a line at rate bytes per second: about two seconds of data, a power of two.
std::size_t frame_for_rate(double rate) {
  std::size_t size = smallest_frame;
  while (size * 2 <= frames::max_payload && size * 2 <= rate * 2.5) size *= 2;
  return size;
}

}  // namespace

// --- The conversation ---

namespace {

// How long a message waits for its acknowledgement before it goes again: a second more than a
// frame of 1 KiB takes twice (the other side may be taking data), within a third of the
// time-out.
std::int64_t message_retry_us(core::Program& p) {
  return retry_us(p, 1024);
}

// Sends what the conversation owes: acknowledgements, and messages due again.
void pump(core::Program& p) {
  std::vector<std::uint8_t> out;
  p.link.channel.service(now_us(p), message_retry_us(p), out);
  if (!out.empty()) p.serial.send_bytes(out.data(), out.size());
}

// wake, or sooner when a message of the conversation is due again.
std::int64_t with_repeats(core::Program& p, std::int64_t wake) {
  const std::int64_t repeat = p.link.channel.next_repeat_at(message_retry_us(p));
  return repeat < 0 ? wake : std::min(wake, std::max(repeat, now_us(p) + 1));
}

// A checked frame of the conversation (a message or an acknowledgement): given to the channel.
bool take_conversation(core::Program& p, const Event& e) {
  return p.link.channel.take(e, now_us(p));
}

// Waits, reading frames, until done(); every event is shown to on_event first (true ends the
// wait). A time-out from the last frame heard ends the transfer.
template <typename Done, typename OnEvent>
void converse(core::Program& p, Done done, OnEvent on_event) {
  std::int64_t deadline = now_us(p) + timeout_us(p);
  bool ended = false;
  p.link.decoder.set_sink([&](const Event& e) {
    if (on_event(e)) ended = true;
    if (e.kind == Event::Kind::stray) return;
    deadline = now_us(p) + timeout_us(p);
    if (e.kind != Event::Kind::control || take_conversation(p, e)) return;
    if (e.type == frames::abort_ctrl_z || e.type == frames::error_limit ||
        e.type == frames::file_bad) {
      abort_for(p, e.type);
    }
  });
  for (;;) {
    if (done() || ended) break;
    if (operator_aborts(p)) abort_telling(p, frames::abort_ctrl_z, ctrl_z_aborted_message);
    const bool any = read_line(p, p.link.decoder);
    pump(p);
    if (any) continue;
    if (done() || ended) break;
    const std::int64_t now = now_us(p);
    if (now >= deadline) serial::time_out(p);
    wait_until(p, with_repeats(p, deadline));
  }
  pump(p);
  p.link.decoder.set_sink([](const Event&) {});
}

bool no_end(const Event&) {
  return false;
}

// A file confirmation that arrived: the file counts as sent.
void confirmations_arrived(core::Program& p) {
  auto& inbox = p.link.channel.inbox;
  for (auto it = inbox.begin(); it != inbox.end();) {
    if (it->kind != said::file_confirmed) {
      ++it;
      continue;
    }
    it = inbox.erase(it);
    if (p.link.unconfirmed_files > 0) {
      --p.link.unconfirmed_files;
      p.totals.file_sent();
    }
  }
}

}  // namespace

void start_conversation(core::Program& p) {
  p.link.channel.reset();
  p.link.decoder.reset();
  p.link.decoder.set_sink([](const Event&) {});
  p.link.unconfirmed_files = 0;
}

void say(core::Program& p, char kind, std::span<const std::uint8_t> fields) {
  std::vector<std::uint8_t> out;
  p.link.channel.send(kind, fields, now_us(p), out);
  p.serial.send_bytes(out.data(), out.size());
}

conversation::Message hear(core::Program& p, std::string_view kinds) {
  auto& inbox = p.link.channel.inbox;
  conversation::Message found;
  bool have = false;
  auto look = [&]() {
    confirmations_arrived(p);
    while (!have && !inbox.empty()) {
      conversation::Message m = std::move(inbox.front());
      inbox.pop_front();
      if (kinds.find(m.kind) != std::string_view::npos) {
        found = std::move(m);
        have = true;
      }
    }
    return have;
  };
  converse(p, look, no_end);
  return found;
}

void await_confirmations(core::Program& p) {
  converse(
      p,
      [&]() {
        confirmations_arrived(p);
        return p.link.unconfirmed_files == 0;
      },
      no_end);
  let_conversation_end(p);
}

void let_conversation_end(core::Program& p) {
  auto& channel = p.link.channel;
  // Two repeats at most. A byte outside the frames is the other side at its prompt again; its
  // probe (the letter and its frame) is served as the prompt would serve it.
  const std::int64_t bound = now_us(p) + std::min(5 * message_retry_us(p) / 2, timeout_us(p) - 1);
  bool probe = false;
  converse(
      p,
      [&]() {
        p.wake_by(bound);
        return channel.all_acknowledged() || now_us(p) >= bound;
      },
      [&](const Event& e) {
        if (e.kind == Event::Kind::control && e.type == probe_frame_type) probe = true;
        return probe || (e.kind == Event::Kind::stray && e.byte != probe_letter);
      });
  channel.acknowledge_all();
  if (probe && p.options.serve_requests) {
    p.exchange_begins();
    p.serve_request(probe_letter);
  }
}

// --- Finding a partner ---

std::int64_t probe_wait_us(core::Program& p) {
  // The probe out and the reply back, at the settings' speeds.
  const double line_s = 1 / send_rate(p) + probe_reply.size() / receive_rate(p);
  const auto line_us = static_cast<std::int64_t>(line_s * 1e6);
  return std::max(std::min<std::int64_t>(1'000'000, 500'000 + 2 * line_us), 250'000 + 3 * line_us);
}

const std::vector<std::uint8_t>& probe_frame() {
  static const std::vector<std::uint8_t> frame = [] {
    // The first body whose frame holds no byte a classic copy at its prompt would serve.
    for (std::uint8_t nonce = 0;; ++nonce) {
      std::vector<std::uint8_t> out;
      const std::uint8_t body[] = {1, nonce};
      frames::encode_control(out, probe_frame_type, body);
      if (std::none_of(out.begin(), out.end(), [](std::uint8_t b) {
            return std::string_view("PRDEXQ").find(static_cast<char>(b)) != std::string_view::npos;
          })) {
        return out;
      }
    }
  }();
  return frame;
}

bool partner_confirms(core::Program& p) {
  auto& l = p.link;
  l.extended = false;
  if (p.options.classic_link || l.partner_silent || p.settings.record.data_bits != 8) {
    return false;
  }
  // Nothing that came before the probe can pass for its reply.
  p.serial.drain_received();
  std::vector<std::uint8_t> probe{probe_letter};
  probe.insert(probe.end(), probe_frame().begin(), probe_frame().end());
  p.serial.send_bytes(probe.data(), probe.size());
  const std::int64_t deadline = now_us(p) + probe_wait_us(p);
  std::size_t matched = 0;
  for (;;) {
    int ch = p.serial.poll_char();
    if (ch == serial::no_char) ch = p.serial.wait_for_char(deadline);
    if (ch == serial::no_char) {
      l.partner_silent = true;
      return false;
    }
    if (ch == probe_reply[matched]) {
      if (++matched == probe_reply.size()) {
        l.extended = true;
        start_conversation(p);
        // The probe and its reply are the conversation's first round trip.
        l.channel.seed_round_trip(now_us(p) - (deadline - probe_wait_us(p)));
        return true;
      }
    } else {
      matched = ch == probe_reply[0] ? 1 : 0;
    }
  }
}

void line_changed(core::Program& p) {
  p.link.partner_silent = false;
}

void serve_probe(core::Program& p) {
  if (p.options.classic_link) return;
  const auto* reply = reinterpret_cast<const std::uint8_t*>(probe_reply.data());
  start_conversation(p);
  p.serial.send_bytes(reply, probe_reply.size());
  std::int64_t replied = now_us(p);
  auto& inbox = p.link.channel.inbox;
  const std::int64_t guard = p.serial.quiet_guard_us();
  for (;;) {
    int letter = -1;
    bool request = false;
    // The operator side asks again (its reply was lost), asks for a listing, sends a classic
    // request after all, or sends the extended request as a message. A letter counts only
    // alone, with the line quiet around it: a damaged frame's bytes are no request.
    int candidate = -1;
    std::int64_t candidate_at = 0;
    std::int64_t last_event = now_us(p);
    converse(
        p,
        [&]() {
          while (!inbox.empty() && inbox.front().kind != said::get_request &&
                 inbox.front().kind != said::send_request &&
                 inbox.front().kind != static_cast<char>(extended_directory)) {
            inbox.pop_front();
          }
          request = !inbox.empty();
          if (request) return true;
          if (candidate < 0) return false;
          if (now_us(p) - candidate_at >= guard) {
            letter = candidate;
            return true;
          }
          p.wake_by(candidate_at + guard);
          return false;
        },
        [&](const Event& e) {
          const std::int64_t now = now_us(p);
          candidate = -1;
          if (e.kind == Event::Kind::stray && now - last_event >= guard &&
              std::string_view("QPRDEX").find(static_cast<char>(e.byte)) !=
                  std::string_view::npos) {
            candidate = e.byte;
            candidate_at = now;
          }
          last_event = now;
          return false;
        });
    if (request) {
      p.link.extended = true;
      // The reply and the request after it: about a round trip.
      p.link.channel.seed_round_trip(now_us(p) - replied);
      const conversation::Message m = std::move(inbox.front());
      inbox.pop_front();
      if (m.kind == said::get_request) {
        serve_extended_get(p, m.fields);
      } else if (m.kind == said::send_request) {
        receive_files(p);
      } else {
        serve_directory_request(p);
      }
      return;
    }
    if (letter == probe_letter) {
      start_conversation(p);
      p.serial.send_bytes(reply, probe_reply.size());
      replied = now_us(p);
      continue;
    }
    // A classic request after all: served as the classic link serves it.
    p.serve_request(letter);
    return;
  }
}

// --- Sending ---

namespace {

// The whole-file check of a sent file: the receiver compares its hash with its own and
// confirms the file while the next one is offered.
void send_file_check(core::Program& p, FileHash& hash) {
  const Digest digest = hash.digest();
  say(p, said::file_hash, digest);
  ++p.link.unconfirmed_files;
}

}  // namespace

void send_frames(core::Program& p, FileHash& hash) {
  auto& l = p.link;
  auto& line = p.plat.line;
  const std::uint64_t size = l.file_size;
  std::uint64_t acked = l.resume_from;
  std::uint64_t next = acked;
  std::uint64_t sent_high = acked;
  std::uint64_t hashed_to = acked;
  l.bytes_sent = acked;

  const double nominal = send_rate(p);
  std::size_t frame = std::min<std::size_t>(frame_for_rate(nominal), 1024);
  // Until round trips are measured: what a fast line needs, no more than two seconds of a
  // slow one.
  std::uint64_t window = std::min<std::uint64_t>(
      std::max<std::uint64_t>(4 * frames::max_payload, static_cast<std::uint64_t>(nominal / 2)),
      std::max<std::uint64_t>(2 * frame, static_cast<std::uint64_t>(2 * nominal)));
  // Per frame on its way: where it starts and ends, when it left, what was acknowledged then,
  // and whether it was sent again (its acknowledgement then times no round trip).
  struct InFlight {
    std::uint64_t start;
    std::uint64_t end;
    std::int64_t at;
    std::uint64_t acked_then;
    bool resent = false;
  };
  std::deque<InFlight> in_flight;
  std::int64_t min_rtt = -1;
  std::array<double, 16> rates{};
  std::size_t rate_slot = 0;
  int good_run = 0;
  int failures = 0;
  bool done = false;
  // The frame a repeat asked for, sent again before anything new.
  bool resend_pending = false;
  std::uint64_t resend_at = 0;
  std::int64_t deadline = now_us(p) + timeout_us(p);
  Progress progress(p, true);
  std::vector<std::uint8_t> data(frames::max_payload);
  std::vector<std::uint8_t> out;
  auto send_data = [&](std::uint64_t offset, std::size_t n) {
    const std::int64_t got = p.plat.drives.read_at(l.file, offset, data.data(), n);
    // A file that cannot be read, or shrank, is not sent as if it held data.
    if (got != static_cast<std::int64_t>(n)) abort_transfer(p, read_failed_message);
    if (offset <= hashed_to && hashed_to < offset + n) {
      hash.update(data.data() + (hashed_to - offset),
                  static_cast<std::size_t>(offset + n - hashed_to));
      hashed_to = offset + n;
    }
    out.clear();
    frames::encode_data(out, offset, std::span<const std::uint8_t>(data.data(), n));
    p.serial.send_bytes(out.data(), out.size());
  };

  auto& decoder = p.link.decoder;
  decoder.set_sink([&](const Event& e) {
    if (e.kind != Event::Kind::control || take_conversation(p, e)) return;
    const std::int64_t now = now_us(p);
    if (e.type == frames::ack || e.type == frames::repeat) {
      if (e.payload.size() != 8) return;
      const std::uint64_t at = frames::get_u64(e.payload.data());
      if (at < acked || at > sent_high) return;  // nothing this side sent
      deadline = now + timeout_us(p);
      if (e.type == frames::ack) {
        if (at > acked) {
          acked = at;
          failures = 0;
          while (!in_flight.empty() && in_flight.front().end <= acked) {
            const InFlight f = in_flight.front();
            in_flight.pop_front();
            const std::int64_t rtt = now - f.at;
            if (rtt <= 0 || f.resent) continue;
            if (min_rtt < 0 || rtt < min_rtt) min_rtt = rtt;
            rates[rate_slot++ % rates.size()] = (acked - f.acked_then) * 1e6 / rtt;
            if (++good_run >= 16 && frame < frames::max_payload) {
              good_run = 0;
              const double best = *std::max_element(rates.begin(), rates.end());
              if (frame * 2 <= frame_for_rate(std::max(nominal, best))) frame *= 2;
            }
          }
          if (min_rtt > 0) {
            // Twice what the line delivers in one round trip: full, without a long queue.
            const double best = *std::max_element(rates.begin(), rates.end());
            const auto w = static_cast<std::uint64_t>(2 * best * min_rtt / 1e6) + 2 * frame;
            window = std::clamp<std::uint64_t>(w, least_window(nominal, frame), largest_window);
          }
        }
        if (acked == size) done = true;
        return;
      }
      // A repeat: the first frame the receiver did not take is sent again. The receiver keeps
      // the frames that came after it, so the stream goes on where it was instead of sending
      // them all again (on a slow noisy line that would cost seconds per damaged frame). The
      // receiver asks only on new evidence (a damaged frame where it expects one, a gap, its
      // retry timer).
      p.con.print_message(checksum_error_message);
      if (++failures >= failure_limit) abort_transfer(p, too_many_errors_message);
      if (at < next) {
        resend_pending = true;
        resend_at = at;
      }
      frame = std::max(smallest_frame, frame / 2);
      good_run = 0;
      return;
    }
    if (e.type == frames::keep_alive) {
      deadline = now + timeout_us(p);
      return;
    }
    if (e.type == frames::abort_ctrl_z || e.type == frames::error_limit) abort_for(p, e.type);
  });

  while (!done) {
    // The operator's Ctrl-Z is looked for between bursts; the receiver is told, so that it
    // stops too and the line goes quiet.
    if (operator_aborts(p)) abort_telling(p, frames::abort_ctrl_z, ctrl_z_aborted_message);
    bool busy = false;
    const std::size_t queue_room = std::max(queue_limit, 2 * (frame + frames::data_overhead));
    if (resend_pending) {
      resend_pending = false;
      if (resend_at >= acked && resend_at < next) {
        // The same frame as before, so that it fills the receiver's gap exactly.
        auto f = std::find_if(in_flight.begin(), in_flight.end(),
                              [&](const InFlight& i) { return i.start == resend_at; });
        const std::uint64_t end =
            f != in_flight.end() ? f->end : std::min<std::uint64_t>(resend_at + frame, next);
        if (f != in_flight.end()) f->resent = true;
        send_data(resend_at, static_cast<std::size_t>(end - resend_at));
        busy = true;
      }
    }
    while (next < size && next - acked < window && line.output_queued() < queue_room) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frame, size - next));
      send_data(next, n);
      in_flight.push_back({next, next + n, now_us(p), acked});
      next += n;
      sent_high = std::max(sent_high, next);
      busy = true;
    }
    if (read_line(p, decoder)) busy = true;
    pump(p);
    l.bytes_sent = acked;
    progress.show();
    if (done) break;
    if (now_us(p) >= deadline) serial::time_out(p);
    if (!busy) {
      // Waits for an answer; a queue that drains is looked at again soon.
      const std::int64_t soon = line.output_queued() > 0 ? now_us(p) + 2'000 : deadline;
      wait_until(p, with_repeats(p, std::min(soon, deadline)));
    }
  }

  decoder.set_sink([](const Event&) {});
  progress.finish();
  send_file_check(p, hash);
  l.bytes_sent = size;
}

// --- Receiving ---

namespace {

// The whole-file check of a received file: the sender's hash against this side's. Until it
// comes, the acknowledgement of the whole file is repeated (the sender waits for it before it
// tells the hash); failures goes on counting the data's failed frames.
void receive_file_check(core::Program& p, FileHash& hash, int& failures) {
  const std::uint64_t size = p.link.file_size;
  const Digest mine = hash.digest();
  auto& inbox = p.link.channel.inbox;
  std::int64_t asked = now_us(p);
  std::vector<std::uint8_t> theirs;
  converse(
      p,
      [&]() {
        for (auto it = inbox.begin(); it != inbox.end(); ++it) {
          if (it->kind == said::file_hash) {
            theirs = it->fields;
            inbox.erase(it);
            return true;
          }
        }
        const std::int64_t now = now_us(p);
        if (now - asked >= retry_us(p, frames::max_body)) {
          p.con.print_message(checksum_error_message);
          if (++failures >= failure_limit) {
            abort_telling(p, frames::error_limit, too_many_errors_message);
          }
          send_offset(p, frames::ack, size);
          asked = now;
        }
        p.wake_by(asked + retry_us(p, frames::max_body));
        return false;
      },
      no_end);
  if (theirs.size() != mine.size() || !std::equal(mine.begin(), mine.end(), theirs.begin())) {
    abort_telling(p, frames::file_bad, file_check_failed);
  }
}

}  // namespace

void receive_frames(core::Program& p, FileHash& hash) {
  auto& l = p.link;
  const std::uint64_t size = l.file_size;
  std::uint64_t expected = l.resume_from;
  l.bytes_remaining = size - expected;
  int failures = 0;
  bool repeat_pending = false;
  bool ack_owed = false;
  std::size_t largest = 1024;
  std::int64_t last_move = now_us(p);
  // When the last sound frame came: frames still on their way show that the sender is there.
  std::int64_t last_heard = last_move;
  std::int64_t deadline = last_move + timeout_us(p);
  Progress progress(p, false);
  auto heard = [&]() {
    last_heard = now_us(p);
    deadline = last_heard + timeout_us(p);
  };

  auto fail = [&]() {
    p.con.print_message(checksum_error_message);
    if (++failures >= failure_limit) {
      abort_telling(p, frames::error_limit, too_many_errors_message);
    }
  };
  auto ask_repeat = [&]() {
    send_offset(p, frames::repeat, expected);
    repeat_pending = true;
    last_move = now_us(p);
  };

  // The offset of the last frame seen: a lower one starts the sender's next pass.
  std::uint64_t last_seen = 0;
  auto new_pass = [&](std::uint64_t offset) {
    const bool again = offset < last_seen;
    last_seen = offset;
    return again;
  };

  // Checked frames that came after a gap, by offset: written in order once it is filled.
  std::map<std::uint64_t, std::vector<std::uint8_t>> ahead;
  std::size_t ahead_bytes = 0;
  auto write_next = [&](std::span<const std::uint8_t> payload) {
    largest = std::max(largest, payload.size());
    if (!p.plat.drives.write_at(l.file, expected, payload.data(), payload.size())) {
      abort_telling(p, frames::abort_ctrl_z, write_failed_message);
    }
    hash.update(payload.data(), payload.size());
    expected += payload.size();
  };

  auto& decoder = p.link.decoder;
  decoder.set_sink([&](const Event& e) {
    switch (e.kind) {
      case Event::Kind::data: {
        heard();
        // Data shows that the sender has this side's decision and all said before it.
        l.channel.acknowledge_all();
        const bool again = new_pass(e.offset);
        const std::uint64_t room = size - expected;
        if (e.offset == expected && !e.payload.empty() && e.payload.size() <= room) {
          write_next(e.payload);
          while (!ahead.empty() && ahead.begin()->first <= expected) {
            auto held = ahead.extract(ahead.begin());
            ahead_bytes -= held.mapped().size();
            if (held.key() == expected) write_next(held.mapped());
          }
          l.bytes_remaining = size - expected;
          failures = 0;
          repeat_pending = false;
          ack_owed = true;
          last_move = now_us(p);
          // Frames held beyond another gap: the frame missing there is asked for at once.
          if (!ahead.empty()) {
            fail();
            ask_repeat();
          }
        } else if (e.offset > expected) {
          if (!e.payload.empty() && e.offset < size && e.payload.size() <= size - e.offset &&
              ahead_bytes + e.payload.size() <= ahead_limit && !ahead.contains(e.offset)) {
            ahead.emplace(e.offset, std::vector<std::uint8_t>(e.payload.begin(), e.payload.end()));
            ahead_bytes += e.payload.size();
          }
          // A frame went missing (also the first of a pass that went back for it).
          if (!repeat_pending || again) {
            fail();
            ask_repeat();
          }
        }
        return;
      }
      case Event::Kind::damaged:
        heard();
        // Its header was sound: a damaged frame at the offset expected, or the first of a
        // stream that now runs ahead, is asked for again.
        if (new_pass(e.offset) || e.offset == expected || !repeat_pending) {
          fail();
          ask_repeat();
        }
        return;
      case Event::Kind::control:
        if (take_conversation(p, e)) return;
        if (e.type == frames::keep_alive) deadline = now_us(p) + timeout_us(p);
        // The sending operator's Ctrl-Z: this side stops too, instead of at its time-out.
        if (e.type == frames::abort_ctrl_z) abort_transfer(p, ctrl_z_aborted_message);
        return;
      case Event::Kind::stray:
        return;
    }
  });

  while (expected < size) {
    if (operator_aborts(p)) {
      abort_telling(p, frames::abort_ctrl_z, ctrl_z_aborted_message);
    }
    const bool any = read_line(p, decoder);
    if (ack_owed) {
      send_offset(p, frames::ack, expected);
      ack_owed = false;
    }
    pump(p);
    progress.show();
    if (expected == size) break;
    if (now_us(p) >= deadline) serial::time_out(p);
    const std::int64_t retry_at = last_move + retry_us(p, largest);
    if (now_us(p) >= retry_at) {
      fail();
      ask_repeat();
      continue;
    }
    if (!any) wait_until(p, with_repeats(p, std::min(deadline, retry_at)));
  }

  decoder.set_sink([](const Event&) {});
  progress.finish();
  receive_file_check(p, hash, failures);
  l.bytes_remaining = 0;
}

std::string rate_text(double bytes_per_second) {
  static constexpr const char* units[] = {"B/s", "kB/s", "MB/s"};
  double value = bytes_per_second;
  std::size_t unit = 0;
  while (unit + 1 < std::size(units) && value >= 999.5) {
    value /= 1000;
    ++unit;
  }
  std::array<char, 48> text{};
  // Below ten a decimal keeps the second significant figure.
  std::snprintf(text.data(), text.size(), unit > 0 && value < 9.95 ? "%.1f %s" : "%.0f %s", value,
                units[unit]);
  return text.data();
}

std::string duration_text(std::uint64_t seconds) {
  std::array<char, 48> text{};
  const auto s = static_cast<unsigned>(seconds % 60);
  const auto m = static_cast<unsigned>(seconds / 60 % 60);
  const std::uint64_t h = seconds / 3600;
  if (h == 0) {
    std::snprintf(text.data(), text.size(), "%u:%02u", m, s);
  } else {
    std::snprintf(text.data(), text.size(), "%llu:%02u:%02u", static_cast<unsigned long long>(h), m,
                  s);
  }
  return text.data();
}

// --- Resume ---

bool hash_prefix(core::Program& p, platform::DosFile& file, std::uint64_t size, FileHash& hash) {
  constexpr std::size_t chunk = 1 << 20;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size)));
  std::int64_t told = now_us(p);
  for (std::uint64_t at = 0; at < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - at));
    if (p.plat.drives.read_at(file, at, buffer.data(), n) != static_cast<std::int64_t>(n)) {
      return false;
    }
    hash.update(buffer.data(), n);
    at += n;
    // A large part takes a while: the other side hears that this one is busy.
    if (now_us(p) - told >= 500'000) {
      told = now_us(p);
      send_control(p, frames::keep_alive);
      p.plat.line.flush();
    }
  }
  return true;
}

bool prefix_matches(core::Program& p, std::uint64_t kept, const Digest& digest) {
  std::vector<std::uint8_t> fields;
  frames::put_u64(fields, kept);
  fields.insert(fields.end(), digest.begin(), digest.end());
  say(p, said::prefix_offer, fields);
  const conversation::Message answer = hear(p, std::string_view(&said::prefix_answer, 1));
  return answer.fields.size() == 1 && answer.fields[0] == 1;
}

char await_decision(core::Program& p, std::string_view letters, ResumeOffer& offer) {
  auto& l = p.link;
  const std::string kinds = std::string(letters) + said::prefix_offer;
  for (;;) {
    const conversation::Message m = hear(p, kinds);
    if (m.kind != said::prefix_offer) return m.kind;
    offer.kept = 0;
    offer.hash.reset();
    if (m.fields.size() != 8 + Digest{}.size()) {
      const std::uint8_t no = 0;
      say(p, said::prefix_answer, std::span<const std::uint8_t>(&no, 1));
      continue;
    }
    const std::uint64_t kept = frames::get_u64(m.fields.data());
    // A kept part as long as the file, or longer, is nothing to resume.
    bool match = kept > 0 && kept < l.file_size && hash_prefix(p, l.file, kept, offer.hash);
    if (match) {
      const Digest mine = offer.hash.digest();
      match = std::equal(mine.begin(), mine.end(), m.fields.begin() + 8);
    }
    if (match) offer.kept = kept;
    const std::uint8_t answer = match ? 1 : 0;
    say(p, said::prefix_answer, std::span<const std::uint8_t>(&answer, 1));
  }
}

void show_kept(core::Program& p, std::uint64_t kept) {
  p.con.print_message("\n\r    " + std::to_string(kept) + " bytes kept, the rest follows.");
  show_file_line(p);
}

}  // namespace link_protocol
