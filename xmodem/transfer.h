// What XMODEM's receive and send share: the messages, the name prompt, closing the file, and
// the waits for a character (the line alone, or the line and ESC).
#pragma once

#include <cstdint>
#include <string>

#include "platform/drives.h"
#include "xmodem/xmodem.h"

namespace core {
class Program;
}

namespace xmodem {

inline constexpr int esc = 0x1B;
// Both sides give up at the tenth error in a row.
inline constexpr std::uint8_t error_limit = 10;
inline constexpr std::int64_t second_us = 1'000'000;

inline constexpr const char* aborted_message =
    "\n\rReturning to terminal mode, XMODEM aborted.\n\r";
inline constexpr const char* wild_cards_message =
    "\x07\n\rWild cards: '*' and '?' are not permitted.";
inline constexpr const char* local_abort_message = "\n\rAborted locally\n\r";
inline constexpr const char* too_many_errors_message =
    "\x07\n\rToo many errors, transfer aborted.\x07\n\r";
inline constexpr const char* success_message = "\n\rTransfer successfully completed.\n\r";
inline constexpr const char* remote_prompt_question =
    "\n\rWould you like to display a prompt on the remote screen? (y/n): ";

// The checksum error line, padded so that the counters line overwrites all of it.
std::string checksum_error_line();
// "\r", the two counts in eight columns each around label, "block(s) repeated." and blanks.
std::string counters_line(std::uint32_t blocks, const char* label, std::uint16_t repeated);

enum class NameResult : std::uint8_t { none, named };
// Asks for a name with prompt until it is a plain 8.3 name on an existing drive; none when
// the line is left empty (the aborted message is shown).
NameResult ask_file_name(core::Program& p, const char* prompt, platform::FcbName& name);

// The next key from the input source (a running text answers too); no_key once the keyboard
// has ended and no text runs.
int answer_key(core::Program& p);

// A character from the line within the time from now, or -1.
int receive_within(core::Program& p, std::int64_t us);
// The same while ESC can abort: a character, -1 at the deadline, or esc_pressed.
inline constexpr int esc_pressed = -2;
int receive_or_escape(core::Program& p, std::int64_t deadline_us);

// Closes the file (its buffers reach the disk) and clears xmodem_file_open.
void close_file(core::Program& p);

}  // namespace xmodem
