// Link conventions: the block transfer of file data in receiver-paced 1024-byte buffers with
// a checksum after every 255 bytes, aborts and the progress display.
#include <algorithm>
#include <string>
#include <string_view>

#include "core/program.h"
#include "link/link.h"

namespace link_protocol {

namespace {

constexpr std::uint32_t link_pause_counts = 200;
constexpr std::uint8_t run_length = 255;
constexpr std::uint8_t error_limit = 10;
// The progress text after a file's total is rewritten in place over this many columns.
constexpr std::size_t progress_width = 32;

void count_block_error(core::Program& p) {
  if (p.totals.block_error() >= error_limit) abort_transfer(p, too_many_errors_message);
}

}  // namespace

bool operator_aborts(core::Program& p) {
  int key = p.con.poll_keyboard();
  if (key == platform::no_key) return false;
  p.input.interrupt();
  return key == ctrl_z;
}

void link_pause(core::Program& p) {
  p.pause_counts(link_pause_counts);
}

void abort_transfer(core::Program& p, const char* message) {
  p.serial.drop_output();
  abort_after_notice(p, message);
}

void abort_after_notice(core::Program& p, const char* message) {
  p.exchange_broken(false);
  p.con.print_message(message);
  close_abandoned_file(p);  // it flushes what it closes
  p.input.report_failure();
  p.enter_command_mode();
}

void send_file_data(core::Program& p) {
  auto& l = p.link;
  l.bytes_sent = 0;
  l.record_number = 0;
  for (;;) {
    if (operator_aborts(p)) abort_transfer(p, ctrl_z_aborted_message);
    platform::RecordResult read =
        p.plat.drives.read_record(l.file, l.record_number, l.transfer_buffer.data());
    // A record that cannot be read is not sent as if it were data, nor one that the file, cut
    // short since it was opened, holds only in part.
    if (read != platform::RecordResult::ok && read != platform::RecordResult::partial) {
      abort_transfer(p, read_failed_message);
    }
    ++l.record_number;
    show_bytes_sent(p);
    for (;;) {
      int ch = receive_with_timeout(p);
      if (ch == dc1) break;
      if (ch == 'A') abort_transfer(p, ctrl_z_aborted_message);
    }
    l.run_count = 0;
    l.run_sum = 0;
    std::size_t position = 0;
    for (;;) {
      if (l.run_count == run_length) {
        // Checksum exchange: the receiver answers "Y" or "N"; anything else asks again.
        p.serial.send_char(l.run_sum);
        for (;;) {
          int reply = receive_with_timeout(p);
          if (reply == 'Y') break;
          if (reply == 'N') {
            p.con.print_message(checksum_error_message);
            position -= run_length;
            l.bytes_sent -= run_length;
            l.run_count = 0;
            l.run_sum = 0;
            count_block_error(p);
            break;
          }
          p.serial.send_char(l.run_sum);
        }
        l.run_count = 0;
        l.run_sum = 0;
      }
      if (position == buffer_size) break;
      std::uint8_t byte = l.transfer_buffer[position++];
      p.serial.send_char(byte);
      l.run_sum = static_cast<std::uint8_t>(l.run_sum + byte);
      ++l.run_count;
      if (++l.bytes_sent == l.file_size) return;
    }
  }
}

void write_transfer_buffer(core::Program& p) {
  auto& l = p.link;
  if (operator_aborts(p)) {
    p.serial.drop_output();
    p.serial.send_char('A');
    abort_after_notice(p, ctrl_z_aborted_message);
  }
  if (!p.plat.drives.write_record(l.file, l.record_number, l.transfer_buffer.data())) {
    // Disk full or an I/O error: the sender is told as at a Ctrl-Z, and no "C" follows.
    p.serial.drop_output();
    p.serial.send_char('A');
    abort_after_notice(p, write_failed_message);
  }
  ++l.record_number;
  if (!p.terminal.terminal_mode_active) show_bytes_to_come(p);
}

void receive_file_data(core::Program& p) {
  auto& l = p.link;
  l.bytes_remaining = l.file_size;
  l.record_number = 0;
  // An empty file has no data to wait for.
  if (l.bytes_remaining == 0) return;
  for (;;) {
    std::size_t position = 0;
    l.run_count = 0;
    l.run_sum = 0;
    p.serial.send_char(dc1);
    for (;;) {
      auto byte = static_cast<std::uint8_t>(receive_with_timeout(p));
      l.transfer_buffer[position++] = byte;
      l.run_sum = static_cast<std::uint8_t>(l.run_sum + byte);
      if (--l.bytes_remaining == 0) {
        write_transfer_buffer(p);
        return;
      }
      if (++l.run_count == run_length) {
        auto checksum = static_cast<std::uint8_t>(receive_with_timeout(p));
        if (checksum == l.run_sum) {
          p.serial.send_char('Y');
        } else {
          p.con.print_message(checksum_error_message);
          l.bytes_remaining += run_length;
          position -= run_length;
          p.serial.send_char('N');
          count_block_error(p);
        }
        l.run_count = 0;
        l.run_sum = 0;
      }
      if (position == buffer_size) {
        write_transfer_buffer(p);
        break;
      }
    }
  }
}

void print_file_name(core::Program& p) {
  p.con.write(platform::spaced_name(p.link.file_name.name) + "    ");
}

void show_file_line(core::Program& p) {
  p.con.new_line();
  print_file_name(p);
  p.con.write(total_bytes_text(p.link.file_size));
}

std::size_t number_width(std::uint64_t size) {
  return std::max<std::size_t>(8, std::to_string(size).size());
}

std::string format_wide(std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() >= width) return digits;
  return std::string(width - digits.size(), ' ') + digits;
}

namespace {

// A file line: the name's 16 columns, the size, " (Total bytes)", then the progress: its figure
// as wide as the size and its 24-column text.
constexpr std::size_t name_columns = 16;
constexpr std::size_t total_words_size = 14;
constexpr std::size_t progress_text_size = 24;
// Backspaces cannot climb back onto a line the console wrapped.
constexpr std::size_t last_column = 79;

// Past eight digits a blank parts the progress figure from the words before it, while both
// figures fit on the line; wider sizes have their progress on the next line, under the size.
bool progress_on_file_line(std::size_t width) {
  return width <= 8 ||
         name_columns + total_words_size + 1 + 2 * width + progress_text_size <= last_column;
}

// The columns the progress is written in (backspaced over each time).
std::size_t progress_columns(std::size_t width) {
  if (width <= 8) return progress_width;
  return (progress_on_file_line(width) ? 1 : 0) + width + progress_text_size;
}

void show_progress(core::Program& p, std::uint64_t value, const char* text) {
  const std::size_t width = number_width(p.link.file_size);
  const char* parting = width > 8 && progress_on_file_line(width) ? " " : "";
  p.con.write(std::string(progress_columns(width), '\x08') + parting + format_wide(value, width) +
              text);
}

}  // namespace

std::string total_bytes_text(std::uint64_t size) {
  const std::size_t width = number_width(size);
  std::string text = format_wide(size, width) + " (Total bytes)";
  if (!progress_on_file_line(width)) text += "\n\r" + std::string(name_columns, ' ');
  return text + std::string(progress_columns(width), ' ');
}

std::size_t progress_text_room(std::uint64_t size) {
  const std::size_t width = number_width(size);
  // Where the classic progress text ends on its row.
  const std::size_t end = name_columns + progress_columns(width) +
                          (progress_on_file_line(width) ? width + total_words_size : 0);
  // A checksum error message leaves the cursor at its own width: the progress then ends there.
  const std::string_view error(checksum_error_message);
  std::size_t error_end = 0;
  for (char c : error.substr(error.rfind('\r') + 1)) error_end += c == '\x07' ? 0 : 1;
  return progress_text_size + last_column - std::min(last_column, std::max(end, error_end));
}

void show_progress_text(core::Program& p, std::uint64_t value, std::string_view text,
                        std::size_t covered) {
  const std::size_t width = number_width(p.link.file_size);
  const char* parting = width > 8 && progress_on_file_line(width) ? " " : "";
  const std::size_t columns = std::max({progress_text_size, text.size(), covered});
  p.con.write(std::string(progress_columns(width), '\x08') + parting + format_wide(value, width) +
              std::string(text) + std::string(columns - text.size(), ' ') +
              std::string(columns - progress_text_size, '\x08'));
}

void show_bytes_sent(core::Program& p) {
  show_progress(p, p.link.bytes_sent, " Bytes transmitted ...  ");
}

void show_bytes_to_come(core::Program& p) {
  show_progress(p, p.link.bytes_remaining, " Bytes to come ...      ");
}

void back_over_totals(core::Program& p) {
  // To the column after the name: on the file line, or under it where the progress went.
  const std::size_t width = number_width(p.link.file_size);
  const std::size_t back = progress_on_file_line(width) ? total_bytes_text(p.link.file_size).size()
                                                        : progress_columns(width);
  p.con.write(std::string(back, '\x08'));
}

}  // namespace link_protocol
