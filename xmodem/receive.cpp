// XMODEM receive: the file name, the remote prompt, the start phase of NAKs, then each
// block's data, checksum and answer, and the wait for the next header or the end.
#include <string>
#include <string_view>

#include "core/program.h"
#include "serial/line_waits.h"
#include "xmodem/block_codec.h"
#include "xmodem/transfer.h"

namespace xmodem {

namespace {

using namespace std::string_view_literals;

constexpr std::uint8_t start_naks = 9;
constexpr std::uint8_t header_waits = 5;
constexpr std::int64_t nak_interval_us = 10 * second_us;
constexpr std::int64_t data_byte_us = 2 * second_us;
constexpr std::int64_t header_byte_us = 5 * second_us;
constexpr std::int64_t header_wait_us = 5 * second_us;
// An EOT is the end only when the line then stays quiet this long: a 0x04 that is a block
// number or a data byte after a lost header is followed by more of its block at once.
constexpr std::int64_t eot_quiet_us = 100'000;

constexpr const char* remote_prompt =
    "\n\rRemote file is open, ready to receive.\n\n\r"
    "      *********************\n\r"
    "      *                   *\n\r"
    "      *  XMODEM TRANSFER  *\n\r"
    "      *    YOU ---> ME    *\n\r"
    "      *                   *\n\r"
    "      *********************\n\n\r"
    "Please send file now ... \n\r";
constexpr const char* counters_label = " Blocks received, ";
constexpr const char* no_soh_message = "\x07\n\rAborting, due to no 'SOH'\n\r";
// Its NUL is part of it: the second bell comes after it.
constexpr std::string_view phase_lost_message =
    "\x07\n\rPhase is lost. transfer aborted.\n\r\x00\x07"sv;
constexpr const char* disk_full_message = "\x07\n\rDisk full! File closed, transfer aborted.\n\r";
constexpr const char* hole_message =
    "\x07\n\rThe file ended before a block asked for again arrived: transfer failed.\n\r";

enum class Outcome : std::uint8_t { go_on, done, ended };

// Ends the transfer with a message; the file keeps what was written.
Outcome fail(core::Program& p, std::string_view message) {
  p.con.print_message(message);
  close_file(p);
  return Outcome::ended;
}

// ESC: a file that got no block is removed, for nothing of the sender's ever reached it.
Outcome abort_locally(core::Program& p) {
  const Outcome ended = fail(p, local_abort_message);
  if (p.xmodem.block_count == 0) p.plat.drives.remove(p.xmodem.file_name);
  return ended;
}

// After an EOT: no_char when the line stays quiet (the end), else what came next.
int after_eot(core::Program& p) {
  return receive_within(p, eot_quiet_us);
}

// Steps 3 to 7: a file to receive into, created; false when the operator gave none.
bool open_receive_file(core::Program& p) {
  auto& x = p.xmodem;
  auto& drives = p.plat.drives;
  for (;;) {
    if (ask_file_name(p, "\n\rReceive file name? (or RET): ", x.file_name) == NameResult::none) {
      return false;
    }
    platform::DirSearch search;
    if (drives.search_first(x.file_name, 0, search)) {
      p.con.print_message("\n\rFile exists, overwrite (y/n)? ");
      const int key = answer_key(p);
      if (key != 'y' && key != 'Y') continue;
    }
    x.file = platform::DosFile{};
    x.file.record_size = static_cast<std::uint16_t>(block_data_size);
    if (!drives.create(x.file_name, x.file)) {
      // Nothing has been said to the sender: the name can be given again.
      p.con.print_message("\x07\n\rThe file could not be created.");
      continue;
    }
    x.xmodem_file_open = true;
    return true;
  }
}

void offer_remote_prompt(core::Program& p) {
  p.con.print_message(remote_prompt_question);
  const int key = answer_key(p);
  if (key != platform::no_key) p.con.put_char(static_cast<std::uint8_t>(key));
  if (key == 'y' || key == 'Y') {
    send_line_text(p, remote_prompt);
    p.serial.drain_received();
  }
}

// The start phase: NAKs ten seconds apart until the first SOH.
Outcome start_phase(core::Program& p) {
  auto& x = p.xmodem;
  x.wait_count = start_naks;
  // An EOT here is an empty file only when the sender repeats it after our NAK, as senders
  // do with an EOT not acknowledged: one byte of noise, or the checksum of a first block that
  // lost its SOH, is not repeated alone.
  bool eot_answered = false;
  for (;;) {
    p.con.print_message("\n\rSending 'NAK' (Press ESC to Abort) ....");
    p.serial.send_char(nak);
    if (--x.wait_count == 0) return fail(p, no_soh_message);
    const std::int64_t deadline = p.plat.clock.monotonic_us() + nak_interval_us;
    int ch = receive_or_escape(p, deadline);
    for (;;) {
      if (ch == esc_pressed) return abort_locally(p);
      if (ch == -1) break;
      if (ch == soh) return Outcome::go_on;
      if (ch == eot) {
        ch = after_eot(p);
        if (ch == serial::no_char) {
          if (!eot_answered) {
            eot_answered = true;
            break;  // the NAK at once
          }
          p.serial.send_char(ack);
          return Outcome::done;
        }
      } else {
        ch = receive_or_escape(p, deadline);
      }
      eot_answered = false;
    }
  }
}

// One byte of a block's header within its five seconds; missing it counts as missing.
int header_byte(core::Program& p, int missing) {
  const int ch = receive_within(p, header_byte_us);
  return ch == serial::no_char ? missing : ch;
}

// Steps 23 to 25, after an SOH.
Outcome check_header(core::Program& p) {
  auto& x = p.xmodem;
  x.wrong_block = false;
  x.header_number = static_cast<std::uint8_t>(header_byte(p, 0));
  x.header_inverse = static_cast<std::uint8_t>(255 - header_byte(p, 255));
  switch (classify_header(x.header_number, x.header_inverse, x.block_count)) {
    case Header::expected:
      return Outcome::go_on;
    case Header::later:
      p.con.print_message("\x07\rWrong block number received ..." + std::string(38, ' '));
      return fail(p, phase_lost_message);
    case Header::repeat:
    case Header::inconsistent:
      p.con.print_message("\x07\rWrong block number received ..." + std::string(38, ' '));
      x.wrong_block = true;
      return Outcome::go_on;
  }
  return Outcome::go_on;
}

// The NAK that asks for a block again, and its counts; false when it was the error too many.
bool nak_again(core::Program& p) {
  auto& x = p.xmodem;
  p.con.print_message(checksum_error_line());
  p.serial.drain_received();
  p.serial.send_char(nak);
  ++x.repeat_count;
  x.wait_count = header_waits;
  return ++x.error_run != error_limit;
}

// Step 21 and 22: the wait for the next block.
Outcome wait_for_next_block(core::Program& p) {
  auto& x = p.xmodem;
  // Bytes since our answer that began no block: a sender ends with EOT straight after one.
  bool stray = false;
  int ch = receive_within(p, header_wait_us);
  for (;;) {
    if (ch == serial::no_char) {
      if (--x.wait_count == 0) return fail(p, too_many_errors_message);
      ch = receive_within(p, header_wait_us);
      continue;
    }
    if (ch == soh) return check_header(p);
    x.wait_count = header_waits;
    if (ch == eot) {
      ch = after_eot(p);
      if (ch != serial::no_char) {
        stray = true;
        continue;  // a 0x04 inside a block whose header was lost: what follows is looked at
      }
      if (!stray) {
        p.serial.send_char(ack);
        x.transfer_done = true;
        return Outcome::done;
      }
      // The checksum byte of a block whose SOH was lost, maybe: a real end is sent again.
      if (!nak_again(p)) return fail(p, too_many_errors_message);
      stray = false;
      ch = receive_within(p, header_wait_us);
      continue;
    }
    stray = true;
    ch = receive_within(p, header_wait_us);
  }
}

// A bad block (its checksum, a byte that never came, or a header that names no block we
// know) is asked for again.
Outcome ask_again(core::Program& p) {
  p.xmodem.block_owed = true;
  if (!nak_again(p)) return fail(p, too_many_errors_message);
  return wait_for_next_block(p);
}

Outcome accept_block(core::Program& p) {
  auto& x = p.xmodem;
  x.error_run = 0;
  x.disk_full = false;
  if (!x.wrong_block) {
    // Any failed write, not only a full disk, ends the transfer: the block is not counted.
    if (!p.plat.drives.write_record(x.file, x.block_count, x.block_buffer.data())) {
      x.disk_full = true;
      return fail(p, disk_full_message);
    }
    ++x.block_count;
    x.block_owed = false;
  }
  p.con.print_message(counters_line(x.block_count, counters_label, x.repeat_count));
  p.serial.drain_received();
  p.serial.send_char(ack);
  x.wait_count = header_waits;
  return wait_for_next_block(p);
}

// Steps 15 to 22: a block's data, its checksum and the answer, then the next header.
Outcome receive_block(core::Program& p) {
  auto& x = p.xmodem;
  x.block_checksum = 0;
  bool complete = true;
  for (auto& byte : x.block_buffer) {
    const int ch = receive_within(p, data_byte_us);
    if (ch == serial::no_char) {
      complete = false;
      break;
    }
    byte = static_cast<std::uint8_t>(ch);
    x.block_checksum = static_cast<std::uint8_t>(x.block_checksum + byte);
  }
  if (p.con.poll_keyboard() == esc) return abort_locally(p);
  if (!complete) return ask_again(p);
  const int sum = receive_within(p, header_byte_us);
  const bool good = sum != serial::no_char && sum == x.block_checksum;
  if (x.wrong_block) {
    // A repeat of a block already written is acknowledged; a header that names no block
    // we know is not, whatever its checksum.
    if (classify_header(x.header_number, x.header_inverse, x.block_count) == Header::repeat) {
      // A sound copy of the block written last: what was asked for again was this block,
      // so nothing is owed.
      if (good && x.header_number == static_cast<std::uint8_t>(x.block_count)) {
        x.block_owed = false;
      }
      return accept_block(p);
    }
    return ask_again(p);
  }
  if (!good) return ask_again(p);
  return accept_block(p);
}

}  // namespace

void xmodem_receive(core::Program& p) {
  auto& x = p.xmodem;
  p.input.report_failure();
  x.repeat_count = 0;
  x.transfer_done = false;
  x.block_owed = false;
  p.con.print_message("\n\n\rXMODEM FILE TRANSFER\n\r\n\r");
  if (!open_receive_file(p)) return;
  offer_remote_prompt(p);
  x.block_count = 0;
  Outcome outcome = start_phase(p);
  if (outcome == Outcome::go_on) {
    x.error_run = 0;
    x.wrong_block = false;
    // The first block is taken whatever its number says; a silent line here is the link's
    // time-out, which goes back to the terminal loop.
    serial::receive_with_timeout(p);
    serial::receive_with_timeout(p);
    p.con.print_message("\n\rNow receiving file ... \n\r");
    do {
      outcome = receive_block(p);
    } while (outcome == Outcome::go_on);
  }
  if (outcome != Outcome::done) return;
  close_file(p);
  if (x.block_owed) {
    p.con.print_message(hole_message);
    return;
  }
  p.con.print_message(success_message);
  p.input.report_success();
}

}  // namespace xmodem
