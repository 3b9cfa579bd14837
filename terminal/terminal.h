// Terminal mode: its state (echo, printer line, download capture, ASCII upload) and the
// operations the rest of the program calls.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/console.h"
#include "platform/drives.h"
#include "zmodem/autostart.h"

namespace core {
class Program;
}

namespace terminal {

inline constexpr std::size_t printer_line_size = 80;
inline constexpr std::size_t download_record_size = 1024;
inline constexpr std::size_t upload_record_size = 128;
// After the last character shown, the download's XON waits this long for a quiet line.
inline constexpr std::int64_t download_xon_quiet_us = 50'000;

// How the 8-bit characters a host sends are shown on the user's terminal.
enum class HostCharset : std::uint8_t { utf8, cp437, latin1 };

struct TerminalState {
  // Set while the terminal loop runs: link operations then stay quiet, and a time-out goes
  // back to the terminal loop instead of the prompt.
  bool terminal_mode_active = false;
  bool local_echo = false;

  bool printer_echo = false;
  std::array<std::uint8_t, printer_line_size> printer_line = blank_printer_line();
  std::size_t printer_fill = 0;

  // The download capture: one file, written in 1024-byte records.
  bool download_open = false;
  platform::FcbName download_name;
  platform::DosFile download_file;
  std::array<std::uint8_t, download_record_size> download_buffer{};
  std::size_t download_fill = 0;
  std::uint32_t download_record = 0;
  std::uint32_t download_count = 0;
  bool download_xon_pending = false;
  // Monotonic: when the loop last showed a character; -1 until the clock is read for it, once
  // the line has nothing more.
  std::int64_t last_shown_us = 0;
  // A key the capture's keyboard check took that was not its ^Z: the loop's next key.
  int held_key = platform::no_key;

  std::uint16_t received_since_xoff = 0;

  // ZMODEM's start among the host's bytes (its sender's ZRQINIT, its receiver's ZRINIT): every
  // byte the loop takes is shown to it.
  zmodem::AutoStart zmodem_start;

  // ASCII upload.
  bool upload_echo = false;
  bool suppress_line_feeds = false;
  bool wait_for_echo = false;
  bool upload_paused = false;
  bool upload_open = false;
  platform::DosFile upload_file;
  std::array<std::uint8_t, upload_record_size> upload_buffer{};
  std::size_t upload_position = 0;
  std::uint32_t upload_record = 0;
  std::uint32_t upload_remaining = 0;

  static constexpr std::array<std::uint8_t, printer_line_size> blank_printer_line() {
    std::array<std::uint8_t, printer_line_size> line{};
    line.fill(' ');
    return line;
  }
};

// The T command: the terminal loop; it leaves only by unwinding (Q goes to the prompt).
[[noreturn]] void terminal_mode(core::Program& p);
// The loop goes on as from its entry (screen cleared, printer echo off, the help screen), as
// after a subsystem that took the whole screen.
void start_again(core::Program& p);
// The function command after the function-command key.
void function_command(core::Program& p);
void show_help_screen(core::Program& p);
// The transfers need 8 data bits, 1 stop bit and no parity: set (and said, naming the
// protocols), the framing staying so afterwards; false, and said, while a download is open.
bool eight_bit_framing(core::Program& p, std::string_view protocols);

void open_download(core::Program& p);
void close_download(core::Program& p);
void flush_printer_line(core::Program& p);
// The characters the printer line holds, without the blanks after them.
void print_held_printer_line(core::Program& p);
[[noreturn]] void leave_terminal_mode(core::Program& p);
void ascii_upload(core::Program& p);

// A character from the host, shown on the user's terminal as the host charset says.
void show_host_char(core::Program& p, std::uint8_t ch);

// A break, a return to the prompt or the program's end: the printer line's characters are
// printed, the capture is written as far as it came and closed, an upload file closed, and the
// keyboard is the prompt's again.
void abandon(core::Program& p);

}  // namespace terminal
