// XMODEM send: the file name, the remote prompt, the wait for the receiver's first NAK, the
// blocks with their answers, and the end of transmission.
#include <string>

#include "core/program.h"
#include "xmodem/block_codec.h"
#include "xmodem/transfer.h"

namespace xmodem {

namespace {

constexpr std::uint8_t eot_tries = 5;
constexpr std::int64_t first_nak_us = 59 * second_us;
constexpr std::int64_t answer_us = 5 * second_us;
constexpr std::int64_t eot_answer_us = 10 * second_us;

constexpr const char* counters_label = " Blocks sent,     ";
constexpr const char* remote_prompt_tail =
    " Total blocks in this file.\n\r"
    "Remote file is open, ready to send.\n\n\r"
    "      *********************\n\r"
    "      *                   *\n\r"
    "      *  XMODEM TRANSFER  *\n\r"
    "      *    ME ---> YOU    *\n\r"
    "      *                   *\n\r"
    "      *********************\n\n\r"
    "Awaiting initial 'NAK' ... \n\r";
constexpr const char* too_large_message =
    "    ... is too large for the link (4 GiB or more): not sent.";

// Ends the transfer with a message.
void fail(core::Program& p, std::string_view message) {
  p.con.print_message(message);
  close_file(p);
}

// Steps 3 to 7: a file to send, opened; false when the operator gave none.
bool open_send_file(core::Program& p) {
  auto& x = p.xmodem;
  for (;;) {
    if (ask_file_name(p, "\n\rSend file name? (or RET): ", x.file_name) == NameResult::none) {
      return false;
    }
    x.file = platform::DosFile{};
    x.file.record_size = static_cast<std::uint16_t>(block_data_size);
    if (!p.plat.drives.open(x.file_name, x.file)) {
      p.con.print_message("\n\rFile not found.");
      continue;
    }
    if (x.file.too_large) {
      p.plat.drives.close(x.file);
      p.con.new_line();
      p.con.write(platform::spaced_name(x.file_name.name) + "    " + too_large_message);
      continue;
    }
    x.xmodem_file_open = true;
    return true;
  }
}

// Reads record block_count into the buffer; false when the file cannot be read.
bool read_block(core::Program& p) {
  auto& x = p.xmodem;
  switch (p.plat.drives.read_record(x.file, x.block_count, x.block_buffer.data())) {
    case platform::RecordResult::ok:
      x.last_block = false;
      return true;
    case platform::RecordResult::partial:
      x.last_block = true;
      return true;
    case platform::RecordResult::end_of_file:
      x.last_block = true;
      x.transfer_done = true;
      return true;
    case platform::RecordResult::failed:
      break;
  }
  return false;
}

enum class Sent : std::uint8_t { acknowledged, failed };

// Sends the block in the buffer until it is acknowledged (steps 13 to 18).
Sent send_block(core::Program& p) {
  auto& x = p.xmodem;
  for (;;) {
    const auto block = build_block(expected_number(x.block_count), x.block_buffer);
    for (std::size_t i = 0; i + 1 < block.size(); ++i) p.serial.send_char(block[i]);
    x.block_checksum = block.back();
    if (p.con.poll_keyboard() == esc) {
      fail(p, local_abort_message);
      return Sent::failed;
    }
    // The checksum joins the block in the output queue before the drain: the drain sends the
    // queue only once it has found the line empty, so what the receiver sent while the block
    // went out is thrown away as before, its answer cannot be, and the block leaves whole.
    p.serial.send_char(x.block_checksum);
    // The drain found the line empty (and sent the block): straight to the wait for the answer.
    p.serial.drain_received();
    if (p.serial.wait_for_char(p.plat.clock.monotonic_us() + answer_us) == ack) {
      return Sent::acknowledged;
    }
    p.con.print_message(checksum_error_line());
    ++x.repeat_count;
    if (++x.error_run == error_limit) {
      x.error_run = 0;
      fail(p, too_many_errors_message);
      return Sent::failed;
    }
  }
}

// Steps 19 to 22: EOT until it is acknowledged, at most five times.
bool end_transmission(core::Program& p) {
  auto& x = p.xmodem;
  for (x.wait_count = eot_tries; x.wait_count > 0; --x.wait_count) {
    p.con.print_message("\n\rSending 'End Of Transmission' ... ");
    p.serial.send_char(eot);
    const std::int64_t deadline = p.plat.clock.monotonic_us() + eot_answer_us;
    // Anything but ACK, a NAK too, waits out the ten seconds.
    for (;;) {
      int ch = p.serial.poll_char();
      if (ch == serial::no_char) ch = p.serial.wait_for_char(deadline);
      if (ch == serial::no_char) break;
      if (ch == ack) return true;
    }
  }
  fail(p, "\x07\n\r'EOT' not acknowledged, file closed, returning to terminal mode.\n\r");
  return false;
}

}  // namespace

void xmodem_send(core::Program& p) {
  auto& x = p.xmodem;
  p.input.report_failure();
  x.error_run = 0;
  x.repeat_count = 0;
  x.last_block = false;
  x.transfer_done = false;
  p.con.print_message("\n\n\rXMODEM FILE TRANSFER\n\r\n\r");
  if (!open_send_file(p)) return;
  const std::uint32_t total = static_cast<std::uint32_t>(
      (static_cast<std::uint64_t>(x.file.size) + block_data_size - 1) / block_data_size);
  p.con.print_message("\n\r" + core::format_decimal(total) + " Total blocks.");
  p.con.print_message(remote_prompt_question);
  const int key = answer_key(p);
  if (key != platform::no_key) p.con.put_char(static_cast<std::uint8_t>(key));
  if (key == 'y' || key == 'Y') {
    send_line_text(p, "\n\r" + core::format_decimal(total) + remote_prompt_tail);
  }
  p.serial.drain_received();

  x.block_count = 0;
  if (!read_block(p)) {
    fail(p, "\x07\n\rRead error: transfer aborted.\n\r");
    return;
  }
  p.con.print_message("\n\rWaiting for 'NAK' (Press ESC to Abort) ....");
  const std::int64_t deadline = p.plat.clock.monotonic_us() + first_nak_us;
  for (;;) {
    const int ch = receive_or_escape(p, deadline);
    if (ch == nak) break;
    if (ch == esc_pressed) return fail(p, local_abort_message);
    if (ch == -1) return fail(p, "\x07\n\rAborting, due to no 'NAK'\n\r");
  }
  p.con.print_message("\n\rNow sending file ... \n\r");
  // An empty file has no block: a block of padding would give the receiver bytes that were
  // never in the file.
  while (!x.transfer_done) {
    if (send_block(p) == Sent::failed) return;
    x.error_run = 0;
    ++x.block_count;
    if (x.last_block) {
      x.transfer_done = true;
    } else if (!read_block(p)) {
      fail(p, "\x07\n\rRead error: transfer aborted.\n\r");
      return;
    }
    p.con.print_message(counters_line(x.block_count, counters_label, x.repeat_count));
  }
  if (!end_transmission(p)) return;
  p.con.print_message(success_message);
  close_file(p);
  p.input.report_success();
}

}  // namespace xmodem
