// The link protocol between two copies: the conventions and block transfer, sending files,
// receiving files, and what the command-mode loop needs of it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/drives.h"

namespace core {
class Program;
}

namespace link_protocol {

inline constexpr std::size_t buffer_size = 1024;
inline constexpr std::uint8_t dc1 = 0x11;
inline constexpr std::uint8_t ctrl_z = 0x1A;

// Shown on both sides when the receiver cannot use the destination drive or name.
inline constexpr const char* invalid_destination_message =
    "\x07Invalid destination drive specification.      ";

// State of the one transfer in progress.
struct LinkState {
  // The link transfer file: its name (drive and 8 + 3 characters) and its open handle.
  platform::FcbName file_name;
  platform::DosFile file;
  std::array<std::uint8_t, buffer_size> transfer_buffer{};
  std::uint32_t record_number = 0;
  std::uint32_t file_size = 0;
  std::uint32_t bytes_sent = 0;
  std::uint32_t bytes_remaining = 0;
  std::uint8_t run_count = 0;
  std::uint8_t run_sum = 0;

  // Sending side.
  std::array<char, 14> source_text{};
  platform::FcbName source_pattern;
  bool source_has_wildcards = false;
  std::uint32_t match_index = 0;  // wider than the old 16 bits: no wrap in huge directories
  std::uint16_t entry_date = 0;
  std::uint16_t entry_time = 0;

  // Receiving side.
  std::uint16_t incoming_date = 0;
  std::uint16_t incoming_time = 0;
  std::uint32_t announced_size = 0;
  bool file_exists = false;
  bool overwrite_confirmed = false;
  bool same_date_time = false;
  bool drive_invalid = false;

  // Directories: the built path (drive letter, ":", "\\", up to 63 characters ended by a zero,
  // three more zeros), the drive worked on, and its volume text (ended by "$").
  std::array<char, 70> path_text{};
  char drive_letter = 'A';
  std::array<char, 21> volume_text{};
  // The drive of the last free-space query, for the total-space figure (0: none made).
  std::uint8_t space_drive = 0;
};

enum class PathMode { listing, changing };

// Servers of the request letters "R", "P", "D" and "E".
void receive_files(core::Program& p);
void serve_get_request(core::Program& p);
void serve_directory_request(core::Program& p);
void serve_change_directory(core::Program& p);

// The G and S commands.
void get_files(core::Program& p);
void send_files(core::Program& p);

// A figure of the other copy's listing totals, asked for with "!" or "=".
std::uint32_t fetch_remote_total(core::Program& p, char request);

// Closes a link or XMODEM file left open by an abandoned transfer, so that what was written
// stays on the disk.
void close_transfer_files(core::Program& p);
// Forgets the names of the last transfer (at every prompt).
void clear_transfer_names(core::Program& p);

// Conventions and block transfer.
int receive_with_timeout(core::Program& p);
void await_char(core::Program& p, std::uint8_t wanted);
[[noreturn]] void time_out(core::Program& p);
void link_pause(core::Program& p);
void send_file_data(core::Program& p);
void receive_file_data(core::Program& p);
// Writes the transfer buffer as the next record, after the operator's Ctrl-Z check.
void write_transfer_buffer(core::Program& p);
[[noreturn]] void abort_transfer(core::Program& p, const char* message);
void print_file_name(core::Program& p);
void show_file_line(core::Program& p);
void show_bytes_sent(core::Program& p);
void show_bytes_to_come(core::Program& p);
// 54 backspaces: back over a file line's totals text to the column after its name.
void back_over_totals(core::Program& p);

// Directories. build_path fills path_text and drive_letter from an argument; false when the
// path would not fit (nothing is cut into another path).
bool build_path(core::Program& p, PathMode mode, const char* argument, std::size_t length);
// path_text as text, up to its terminating zero.
std::string path_string(const std::array<char, 70>& path);
// The letter of the current drive.
char current_letter(core::Program& p);
void read_volume_label(core::Program& p);
void show_volume_line(core::Program& p);
void show_path(core::Program& p);
void list_local_directory(core::Program& p);
void list_remote_directory(core::Program& p);
std::uint32_t total_space(core::Program& p);
void change_local_directory(core::Program& p);
void change_remote_directory(core::Program& p);

// Receiving side, also used by terminal mode's download file.
void prepare_destination(core::Program& p);
std::uint32_t query_free_space(core::Program& p, std::uint8_t drive);

}  // namespace link_protocol
