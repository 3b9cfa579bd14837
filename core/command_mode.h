// The state of the command mode: the command line with its copy for TAB, the totals of the
// command that has just ended, and the flags of the prompt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace core {

inline constexpr std::size_t line_text_size = 85;
inline constexpr std::size_t previous_text_size = 75;
inline constexpr std::uint16_t longest_line = 70;
// Arguments start after the command letter and its blank.
inline constexpr std::size_t argument_position = 2;

struct CommandLine {
  char line_text[line_text_size];
  std::uint16_t line_length = 0;
  char previous_text[previous_text_size];
  std::uint16_t previous_length = 0;
  CommandLine();
  // The whole line, blanks included.
  std::string_view text() const { return std::string_view(line_text, line_text_size); }
};

// Which directory listing a command showed (its totals line depends on it).
enum class Listing : std::uint8_t { none, local, remote };

// What the command that has just ended did, shown at the next prompt. The commands report to
// it through these operations; the loop top reads it and clears it.
struct TransferTotals {
  // 64-bit: a local listing sums real sizes, files of 4 GiB and more too.
  std::uint64_t listed_bytes = 0;
  std::uint16_t listed_files = 0;
  std::uint16_t files_received = 0;
  std::uint16_t files_sent = 0;
  bool received_some = false;
  bool sent_some = false;
  std::uint8_t block_errors = 0;
  bool source_not_found = false;
  Listing listing = Listing::none;
  std::uint8_t listed_drive = 0;  // of a local listing: whose space the totals line shows
  // A remote listing on the extended link: its totals come in 64-bit fields.
  bool wide_figures = false;

  void receiving() { received_some = true; }
  void sending() { sent_some = true; }
  void file_received() { ++files_received; }
  void file_sent() { ++files_sent; }
  void source_missing(bool missing) { source_not_found = missing; }
  // Returns the errors counted so far in this command.
  std::uint8_t block_error() { return ++block_errors; }
  void listing_of(Listing which, std::uint8_t drive = 0, bool wide = false) {
    listing = which;
    listed_drive = drive;
    wide_figures = wide;
  }
  void entry_listed() { ++listed_files; }
  // Held at the largest value, never wrapped.
  void bytes_listed(std::uint64_t size) {
    listed_bytes = size > UINT64_MAX - listed_bytes ? UINT64_MAX : listed_bytes + size;
  }
};

// Flags of the prompt: who started the running operation, the overwrite verification and the
// letter of the serial channel.
struct CommandModeState {
  // The running operation was typed here, not requested by the other copy.
  bool operator_command = false;
  bool verify_overwrite = true;
  char channel_letter = 'A';
  // The last exchange on the line ended other than normally: before the prompt serves
  // requests again, what the other side still sends is thrown away until the line is quiet.
  bool line_unsettled = false;
  // When the prompt last took a character from the line (monotonic microseconds): a request
  // letter counts only when the line was silent before it.
  std::int64_t last_line_char_us = INT64_MIN / 2;
};

}  // namespace core
