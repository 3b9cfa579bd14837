// XMODEM's shared parts: messages, the name prompt, the waits, closing the file, and what an
// abandoned transfer leaves behind.
#include "xmodem/xmodem.h"

#include "core/program.h"
#include "xmodem/transfer.h"

namespace xmodem {

// Built by appending: GCC 12 at -O3 warns falsely about a literal added to a string.
std::string checksum_error_line() {
  // BEL sounds the bell and the carriage return goes back to the start of the row; the 32 spaces
  // wipe what a longer line left there.
  std::string line = "\x07\rChecksum error, repeating a block ...";
  line.append(32, ' ');
  return line;
}

// The closing carriage return leaves the cursor at the row's start, so the next text overwrites
// this line.
std::string counters_line(std::uint32_t blocks, const char* label, std::uint16_t repeated) {
  std::string line = "\r";
  line += core::format_decimal(blocks);
  line += label;
  line += core::format_decimal(repeated);
  line += " block(s) repeated.             \r";
  return line;
}

// Asks again until the name parses as plain; only an empty line ends the loop without one.
NameResult ask_file_name(core::Program& p, const char* prompt, platform::FcbName& name) {
  for (;;) {
    p.con.print_message(prompt);
    core::LineInput in;
    in.capacity = 15;
    p.con.read_line(in);
    if (in.count == 0) {
      p.con.print_message(aborted_message);
      return NameResult::none;
    }
    if (p.plat.drives.parse_file_name(std::string_view(in.text, in.count), name) ==
        platform::parse_plain) {
      return NameResult::named;
    }
    p.con.print_message(wild_cards_message);
  }
}

int answer_key(core::Program& p) {
  return p.con.wait_key();
}

// `us` is a span, but wait_for_char takes a point on the monotonic clock, hence the sum.
int receive_within(core::Program& p, std::int64_t us) {
  const int ch = p.serial.poll_char();
  if (ch != serial::no_char) return ch;
  return p.serial.wait_for_char(p.plat.clock.monotonic_us() + us);
}

// The line is polled first, so a character already received wins over Esc and over a deadline that
// has passed. Other keys are ignored.
int receive_or_escape(core::Program& p, std::int64_t deadline_us) {
  for (;;) {
    const int ch = p.serial.poll_char();
    if (ch != serial::no_char) return ch;
    if (p.con.poll_keyboard() == esc) return esc_pressed;
    if (p.plat.clock.monotonic_us() >= deadline_us) return -1;
    p.wake_by(deadline_us);
    p.idle();
  }
}

void send_line_text(core::Program& p, std::string_view text) {
  // Where char is signed, the cast keeps high bytes positive: 0xE9 goes out as 233, not -23.
  for (char c : text) p.serial.send_char(static_cast<std::uint8_t>(c));
}

void close_file(core::Program& p) {
  auto& x = p.xmodem;
  if (!x.xmodem_file_open) return;
  x.xmodem_file_open = false;
  p.plat.drives.close(x.file);
  p.plat.drives.flush_all();
}

void abandon(core::Program& p) {
  close_file(p);
  // Runs even when no file was open, since close_file then just returns.
  p.xmodem.file_name = platform::FcbName{};
}

}  // namespace xmodem
