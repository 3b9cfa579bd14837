// The link protocol between two copies: the conventions and block transfer, sending files,
// receiving files, directories, and what the command-mode loop needs of it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "link/conversation.h"
#include "link/frames.h"
#include "platform/drives.h"
#include "serial/line_waits.h"

namespace core {
class Program;
}

namespace link_protocol {

// Every wait of the link is for a character with the time-out setting.
using serial::await_char;
using serial::receive_with_timeout;

inline constexpr std::size_t buffer_size = 1024;
inline constexpr std::uint8_t dc1 = 0x11;
inline constexpr std::uint8_t ctrl_z = 0x1A;

// Fixed fields of the conversation.
inline constexpr std::size_t name_size = 11;          // 8 name and 3 extension characters
inline constexpr std::size_t header_name_bytes = 12;  // target drive and name, "*" ends
inline constexpr std::size_t source_text_size = 14;   // of the get request
inline constexpr std::size_t directory_request_size = 64;
inline constexpr std::size_t change_request_size = 70;
inline constexpr std::size_t path_text_size = 70;
inline constexpr std::size_t path_capacity = 63;  // characters after "X:\\"
inline constexpr std::size_t volume_text_size = 21;

// Texts both sides print.
inline constexpr const char* invalid_destination_message =
    "\x07Invalid destination drive specification.      ";
inline constexpr const char* zero_bytes_message = "    ... File has 0 (Zero) bytes.";
inline constexpr const char* no_space_message = "\x07\n\rNot enough space on destination drive.";
inline constexpr const char* same_date_message =
    "\n\rFile not transmitted, because the date & time in both directorys are the same.";

inline constexpr const char* checksum_error_message =
    "\n\r\x07"
    "CHECKSUM ERROR!                                                       ";
inline constexpr const char* too_many_errors_message =
    "\x07\x07"
    "Aborted owing to too many errors!";
inline constexpr const char* close_failed_message =
    "\n\r\x07The received file could not be completed on the destination drive.";
inline constexpr const char* ctrl_z_aborted_message = "\n\r\x07^Z Aborted.";
inline constexpr const char* read_failed_message = "\n\r\x07Read error: transfer aborted.";
inline constexpr const char* write_failed_message =
    "\n\r\x07Write error on the destination drive: transfer aborted.";

// The receiver's question about an existing file that may be resumed (the batch transfers
// ask it too).
inline constexpr const char* local_exists_resumable_question =
    "    ... Local file exists: resume, overwrite, skip? (r/o/s)  ";

// What happens to a file that exists at the receiving end.
enum class ExistingFile { overwrite, skip, resume };

// One key of the operator's answer about an existing file (echoed, with a backspace after it
// when back_after): y/n, or r/o/s when it may be resumed. False after a bell for any other key.
bool ask_existing_file(core::Program& p, bool resumable, bool back_after, ExistingFile& choice);

using PathText = std::array<char, path_text_size>;

// State of the one transfer in progress.
struct LinkState {
  // The link transfer file: its name (drive and 8 + 3 characters) and its open handle, open
  // while link_file_open.
  platform::FcbName file_name;
  platform::DosFile file;
  bool link_file_open = false;
  // The open link file is being received (not a source being sent): an abandoned transfer
  // keeps it and says how much of it arrived.
  bool receiving_file = false;
  // A transfer runs, from its request to its end (between its files too).
  bool transfer_running = false;
  // This command runs on the extended link: the other copy confirmed it.
  bool extended = false;
  // The other copy stayed silent at a probe: G and S go straight to the classic request
  // until the line closes.
  bool partner_silent = false;
  // Extended link: the conversation's messages, and the one decoder of what the line brings
  // for the whole command (a frame that arrives across two steps is not lost between them).
  conversation::Channel channel;
  frames::Decoder decoder;
  // Files sent whose receiver has not yet confirmed them (the confirmation travels while the
  // next file is offered).
  unsigned unconfirmed_files = 0;
  // Files received and checked whose confirmation waits for them to reach the disk.
  unsigned unsynced_files = 0;
  // Extended link: where the data of this file starts (a kept part is resumed).
  std::uint64_t resume_from = 0;
  std::array<std::uint8_t, buffer_size> transfer_buffer{};
  std::uint32_t record_number = 0;
  // 64-bit: the extended link carries files of 4 GiB and more (the classic one refuses them).
  std::uint64_t file_size = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_remaining = 0;
  std::uint8_t run_count = 0;
  std::uint8_t run_sum = 0;
  // The pattern the receiver applies to each name (sent in every header).
  platform::FcbName destination_pattern;

  // Sending side.
  std::array<char, source_text_size> source_text{};
  platform::FcbName source_pattern;
  bool source_has_wildcards = false;
  // The matches of the source pattern, listed once for the whole command and walked file by
  // file: searching again for each next file would make a batch cost the square of its count.
  platform::DirSearch source_search;
  std::uint16_t entry_date = 0;
  std::uint16_t entry_time = 0;

  // Receiving side.
  std::uint16_t incoming_date = 0;
  std::uint16_t incoming_time = 0;
  std::uint64_t announced_size = 0;
  bool overwrite_confirmed = false;
  bool same_date_time = false;

  // Directories: the built path (drive letter, ":", "\\", up to 63 characters ended by a zero,
  // three more zeros), the drive worked on, and its volume text (ended by "$").
  PathText path_text{};
  char drive_letter = 'A';
  std::array<char, volume_text_size> volume_text{};
};

enum class PathMode { listing, changing };

// Servers of the request letters "R", "P", "D" and "E".
void receive_files(core::Program& p);
void serve_get_request(core::Program& p);
// The extended get request's fields (source text, destination drive and name), after a probe.
void serve_extended_get(core::Program& p, std::span<const std::uint8_t> fields);
void serve_directory_request(core::Program& p);
void serve_change_directory(core::Program& p);

// The commands, given the whole command line (letter, blank, arguments).
void get_files(core::Program& p, std::string_view line,
               const platform::FcbName& destination_pattern);
void send_files(core::Program& p, std::string_view line,
                const platform::FcbName& destination_pattern);
void list_local_directory(core::Program& p, std::string_view line, bool date_option);
void list_remote_directory(core::Program& p, std::string_view line, bool date_option);
void change_local_directory(core::Program& p, std::string_view line);
void change_remote_directory(core::Program& p, std::string_view line);

// A figure of the other copy's listing totals, asked for with "!" or "=": in 64 bits after an
// extended listing (wide), else the classic 32.
std::uint64_t fetch_remote_total(core::Program& p, char request, bool wide);
// Free and total space of a drive (0 = the current one) for a listing's totals, not held at
// 32 bits; 0 on a system older than version 2.
std::uint64_t listing_free_space(core::Program& p, std::uint8_t drive);
std::uint64_t listing_total_space(core::Program& p, std::uint8_t drive);

// Closes a link file left open by an abandoned transfer, so that what was written stays on
// the disk (a file being received is reported as kept incomplete), and forgets its name and
// the transfer.
void abandon(core::Program& p);
// Closes the link file an abort or abandon leaves open; a file being received stays on the
// disk as far as it was written, and the line after the abort's message says so.
void close_abandoned_file(core::Program& p);
// Forgets the names of the last transfer (at every prompt).
void clear_transfer_names(core::Program& p);

// Conventions and block transfer.
void link_pause(core::Program& p);
// Operator check between buffers: a key stops a running command file; true for Ctrl-Z.
bool operator_aborts(core::Program& p);
void send_file_data(core::Program& p);
void receive_file_data(core::Program& p);
// Writes the transfer buffer as the next record, after the operator's Ctrl-Z check.
void write_transfer_buffer(core::Program& p);
// Ends a transfer that cannot go on: what waits to be sent is dropped, the message shown, the
// file kept as far as it came, and the failure recorded.
[[noreturn]] void abort_transfer(core::Program& p, const char* message);
// The same after the caller dropped what waited and sent the other side the notice that ends
// its part too (which is not dropped).
[[noreturn]] void abort_after_notice(core::Program& p, const char* message);
void print_file_name(core::Program& p);
void show_file_line(core::Program& p);
// A file's size, " (Total bytes)" and the blank columns its progress is written in (on the
// next line, under the size, when the line cannot hold both wide figures in 79 columns).
std::string total_bytes_text(std::uint64_t size);
// Columns of a file's size and progress figures: eight, more for a size past eight digits.
std::size_t number_width(std::uint64_t size);
std::string format_wide(std::uint64_t value, std::size_t width);
// Columns a progress text may take after its figure without passing column 79: the classic
// text's 24, more where the row (also one that a checksum error message began) has room.
std::size_t progress_text_room(std::uint64_t size);
// Writes value with text after it where show_bytes_sent writes its figure, blanking what a
// text of covered columns left; the cursor ends where the classic text would.
void show_progress_text(core::Program& p, std::uint64_t value, std::string_view text,
                        std::size_t covered);
void show_bytes_sent(core::Program& p);
void show_bytes_to_come(core::Program& p);
// Back over a file line's totals text to the column after its name (54 backspaces up to
// eight digits); where the progress went under the name, to that column of its line.
void back_over_totals(core::Program& p);

// A character that came over the line, as it may be shown: control characters become "?"
// (a peer must not move the cursor or clear the screen); backspaces stay where asked.
char shown_from_line(char c, bool keep_backspace = false);

// Directories. build_path fills path_text and drive_letter from an argument; false when the
// path would not fit (nothing is cut into another path).
bool build_path(core::Program& p, PathMode mode, std::string_view argument);
// path_text as text, up to its terminating zero.
std::string path_string(const PathText& path);
// The letter of the current drive.
char current_letter(core::Program& p);
void read_volume_label(core::Program& p);
void show_volume_line(core::Program& p);
void show_path(core::Program& p);

// Receiving side, also used by terminal mode's download file.
enum class Destination { created, exists, invalid };
// Applies the pattern and checks the drive (except in terminal mode, where the name is
// used as it is and nothing is shown), then creates the file unless it exists and no
// overwrite was confirmed.
Destination prepare_destination(core::Program& p);
// The quiet part of it, for a name as it stands (terminal mode's download file too): the
// file is created with the record size unless it exists and no overwrite was confirmed.
Destination create_file(core::Program& p, const platform::FcbName& name, bool overwrite_confirmed,
                        std::uint16_t record_size, platform::DosFile& file);
// Free space of a drive (0 = the current one) for the classic space check, in 32 bits.
std::uint32_t query_free_space(core::Program& p, std::uint8_t drive);

}  // namespace link_protocol
