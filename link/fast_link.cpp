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
#include <optional>
#include <vector>

#include "core/program.h"
#include "link/frame_flow.h"
#include "link/frames.h"
#include "link/link.h"

namespace link_protocol {

namespace {

using frames::Event;

// The control frame after the probe letter.
constexpr char probe_frame_type = 'q';
// The progress line is rewritten at most four times a second.
constexpr std::int64_t progress_every_us = 250'000;
// The sender keeps at most this much of its own output queued (or two frames, when they are
// larger): the window, not the queue, decides what is on its way, so a repeat request is not
// answered behind a long backlog.
constexpr std::size_t queue_limit = 16 * 1024;
constexpr int failure_limit = 10;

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

}  // namespace

// --- The conversation ---

namespace {

// How long a message waits for its acknowledgement before it goes again: a second more than a
// frame of 1 KiB takes twice (the other side may be taking data), within a third of the
// time-out.
std::int64_t message_retry_us(core::Program& p) {
  return retry_us(p, 1024);
}

// Sends what the conversation owes: confirmations of files now on the disk, acknowledgements,
// and messages due again.
void pump(core::Program& p) {
  if (p.link.unsynced_files > 0) confirm_synced(p);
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
  // What an earlier, broken transfer left to sync is no business of this one.
  p.plat.drives.wait_for_syncs();
  bool failed = false;
  p.plat.drives.synced_since(failed);
  p.link.unsynced_files = 0;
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

void confirm_synced(core::Program& p) {
  auto& l = p.link;
  bool failed = false;
  std::size_t n = p.plat.drives.synced_since(failed);
  if (failed) {
    // Not confirmed: the sender ends through its time-out, nothing more counted.
    l.unsynced_files = 0;
    p.con.print_message(close_failed_message);
    p.exchange_broken();
    p.input.report_failure();
    p.enter_command_mode();
  }
  for (; n > 0 && l.unsynced_files > 0; --n) {
    --l.unsynced_files;
    say(p, said::file_confirmed);
  }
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

// The whole-file check of a sent file, told once its data has all gone: the receiver compares
// the hash with its own and confirms the file while the next one is offered.
void send_file_check(core::Program& p, FileHash& hash) {
  const Digest digest = hash.digest();
  say(p, said::file_hash, digest);
  ++p.link.unconfirmed_files;
}

}  // namespace

namespace {

// The sender's steps: a frame read from the file (hashed on its first pass) and sent, and the
// receiver's answers taken into the window.
class Outbound {
 public:
  Outbound(core::Program& p, FileHash& hash)
      : p_(p), hash_(hash), hashed_to_(p.link.resume_from), window(send_rate(p), hashed_to_) {}

  // Sends [offset, end) as one frame, read straight into the frame being built.
  void send(std::uint64_t offset, std::uint64_t end) {
    const auto n = static_cast<std::size_t>(end - offset);
    out_.resize(frames::data_header_size + n + 4);
    std::uint8_t* payload = out_.data() + frames::data_header_size;
    const std::int64_t got = p_.plat.drives.read_at(p_.link.file, offset, payload, n);
    // A file that cannot be read, or shrank, is not sent as if it held data.
    if (got != static_cast<std::int64_t>(n)) abort_transfer(p_, read_failed_message);
    if (offset <= hashed_to_ && hashed_to_ < end) {
      hash_.update(payload + (hashed_to_ - offset), static_cast<std::size_t>(end - hashed_to_));
      hashed_to_ = end;
    }
    frames::seal_data(out_.data(), offset, n);
    p_.serial.send_bytes(out_.data(), out_.size());
  }
  // New frames while the window and the sender's own queue have room; true when any went.
  bool fill(std::size_t queue_room) {
    bool any = false;
    const std::uint64_t size = p_.link.file_size;
    while (window.room(size) && p_.plat.line.output_queued() < queue_room) {
      const std::size_t n = window.next_length(size);
      send(window.next(), window.next() + n);
      window.sent(n, now_us(p_));
      any = true;
    }
    return any;
  }

 private:
  core::Program& p_;
  FileHash& hash_;
  std::uint64_t hashed_to_;
  std::vector<std::uint8_t> out_;

 public:
  flow::SendWindow window;
  // The frame a repeat asked for, sent again before anything new.
  std::optional<flow::SendWindow::Range> resend;
  int failures = 0;
};

}  // namespace

void send_frames(core::Program& p, FileHash& hash) {
  auto& l = p.link;
  const std::uint64_t size = l.file_size;
  l.bytes_sent = l.resume_from;
  Outbound out(p, hash);
  bool done = l.resume_from == size;
  bool hash_told = false;
  std::int64_t deadline = now_us(p) + timeout_us(p);
  Progress progress(p, true);

  auto& decoder = p.link.decoder;
  decoder.set_sink([&](const Event& e) {
    if (e.kind != Event::Kind::control || take_conversation(p, e)) return;
    if (e.type == frames::ack || e.type == frames::repeat) {
      if (e.payload.size() != 8) return;
      const std::uint64_t at = frames::get_u64(e.payload.data());
      if (!out.window.plausible(at)) return;  // nothing this side sent
      deadline = now_us(p) + timeout_us(p);
      if (e.type == frames::ack) {
        if (out.window.acknowledged(at, now_us(p))) out.failures = 0;
        if (out.window.acked() == size) done = true;
        return;
      }
      // A repeat: the first frame the receiver did not take is sent again. The receiver keeps
      // the frames that came after it, so the stream goes on where it was. It has everything
      // before that frame: an acknowledgement lost on the way must not keep the window shut.
      if (out.window.acknowledged(at, now_us(p))) out.failures = 0;
      p.con.print_message(checksum_error_message);
      if (++out.failures >= failure_limit) abort_transfer(p, too_many_errors_message);
      if (auto range = out.window.repeat(at)) out.resend = range;
      return;
    }
    if (e.type == frames::keep_alive) {
      deadline = now_us(p) + timeout_us(p);
      return;
    }
    // The receiver's operator, too many errors, or (the hash having gone with the data) a
    // whole-file check that failed.
    if (e.type == frames::abort_ctrl_z || e.type == frames::error_limit ||
        e.type == frames::file_bad) {
      abort_for(p, e.type);
    }
  });

  while (!done) {
    // The operator's Ctrl-Z is looked for between bursts; the receiver is told, so that it
    // stops too and the line goes quiet.
    if (operator_aborts(p)) abort_telling(p, frames::abort_ctrl_z, ctrl_z_aborted_message);
    bool busy = false;
    if (out.resend) {
      const auto range = *out.resend;
      out.resend.reset();
      // Still wanted: the receiver may have taken it since.
      if (range.start >= out.window.acked()) {
        out.send(range.start, range.end);
        busy = true;
      }
    }
    const std::size_t frame_bytes = out.window.frame() + frames::data_overhead;
    if (out.fill(std::max(queue_limit, 2 * frame_bytes))) busy = true;
    // The last frame sent once: the whole file's hash follows it at once, so that the receiver
    // checks the file as soon as its data is complete.
    if (!hash_told && out.window.next() == size) {
      send_file_check(p, hash);
      hash_told = true;
    }
    if (read_line(p, decoder)) busy = true;
    pump(p);
    // A confirmation of this file (after those of the files before it) says all its data came,
    // also when the acknowledgement of the last frame was lost.
    confirmations_arrived(p);
    if (hash_told && l.unconfirmed_files == 0) done = true;
    l.bytes_sent = done ? size : out.window.acked();
    progress.show();
    if (done) break;
    if (now_us(p) >= deadline) serial::time_out(p);
    if (!busy) {
      // Waits for an answer; a queue that drains is looked at again soon.
      const std::int64_t soon = p.plat.line.output_queued() > 0 ? now_us(p) + 2'000 : deadline;
      wait_until(p, with_repeats(p, std::min(soon, deadline)));
    }
  }

  decoder.set_sink([](const Event&) {});
  progress.finish();
  if (!hash_told) send_file_check(p, hash);
  l.bytes_sent = size;
}

// --- Receiving ---

namespace {

// The whole-file check of a received file: the sender's hash (which follows its last frame)
// against this side's. Until it comes, the acknowledgement of the whole file is repeated;
// failures goes on counting the data's failed frames.
void receive_file_check(core::Program& p, FileHash& hash, int& failures) {
  const std::uint64_t size = p.link.file_size;
  const Digest mine = hash.digest();
  auto& inbox = p.link.channel.inbox;
  std::int64_t asked = now_us(p);
  int repeats = 0;
  // As long as a message waits for its answer (the measured round trip, doubled each time).
  auto retry = [&]() { return p.link.channel.retry_us(retry_us(p, frames::max_body), repeats); };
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
        if (now - asked >= retry()) {
          p.con.print_message(checksum_error_message);
          if (++failures >= failure_limit) {
            abort_telling(p, frames::error_limit, too_many_errors_message);
          }
          send_offset(p, frames::ack, size);
          asked = now;
          ++repeats;
        }
        p.wake_by(asked + retry());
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
  flow::Reassembly in(l.resume_from, size);
  l.bytes_remaining = size - in.expected();
  int failures = 0;
  bool ack_owed = false;
  std::size_t largest = 1024;
  // When the data last moved on, and when the last frame came: frames still on their way show
  // that the sender is there, and the missing one is asked for on their evidence instead.
  std::int64_t last_move = now_us(p);
  std::int64_t last_heard = last_move;
  std::int64_t deadline = last_move + timeout_us(p);
  Progress progress(p, false);
  auto heard = [&]() {
    last_heard = now_us(p);
    deadline = last_heard + timeout_us(p);
  };
  auto ask_repeat = [&]() {
    p.con.print_message(checksum_error_message);
    if (++failures >= failure_limit) {
      abort_telling(p, frames::error_limit, too_many_errors_message);
    }
    send_offset(p, frames::repeat, in.expected());
    in.asked();
    last_move = now_us(p);
  };
  auto write = [&](std::span<const std::uint8_t> payload) {
    if (!p.plat.drives.write_at(l.file, size - l.bytes_remaining, payload.data(), payload.size())) {
      abort_telling(p, frames::abort_ctrl_z, write_failed_message);
    }
    hash.update(payload.data(), payload.size());
    l.bytes_remaining -= payload.size();
  };

  auto& decoder = p.link.decoder;
  decoder.set_sink([&](const Event& e) {
    switch (e.kind) {
      case Event::Kind::data: {
        heard();
        // Data shows that the sender has this side's decision and all said before it.
        l.channel.acknowledge_all();
        largest = std::max(largest, e.payload.size());
        const std::uint64_t before = in.expected();
        const bool ask = in.data(e.offset, e.payload, write);
        if (in.expected() != before) {
          failures = 0;
          ack_owed = true;
          last_move = now_us(p);
        }
        if (ask) ask_repeat();
        return;
      }
      case Event::Kind::damaged:
        heard();
        if (in.damaged(e.offset)) ask_repeat();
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

  while (!in.complete()) {
    if (operator_aborts(p)) {
      abort_telling(p, frames::abort_ctrl_z, ctrl_z_aborted_message);
    }
    const bool any = read_line(p, decoder);
    // Bytes coming in are the sender at work, also in the middle of a long frame on a slow
    // line: the missing frame is asked for again only once the line has gone quiet.
    if (any) last_heard = now_us(p);
    if (ack_owed) {
      send_offset(p, frames::ack, in.expected());
      ack_owed = false;
    }
    pump(p);
    progress.show();
    if (in.complete()) break;
    if (now_us(p) >= deadline) serial::time_out(p);
    // Asked again only once nothing came for a while: frames still arriving are evidence the
    // decoder's events weigh.
    const std::int64_t retry_at = std::max(last_move, last_heard) + retry_us(p, largest);
    if (now_us(p) >= retry_at) {
      decoder.give_up_frame();
      if (in.complete()) break;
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
