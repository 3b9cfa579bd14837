// One running copy of the program: every subsystem's state, reached through one object so
// that two copies can run side by side in one test process.
#pragma once

#include <cstdint>
#include <string>

#include "config/settings.h"
#include "core/console_io.h"
#include "core/control.h"
#include "link/link.h"
#include "platform/platform.h"
#include "script/input_source.h"
#include "serial/serial_port.h"

namespace core {

struct Options {
  std::string command_file;  // the one optional argument
  int dos_version = 3;       // 1 behaves as a system older than version 2
};

struct CommandLine {
  char line_text[85];
  std::uint16_t line_length = 0;
  char previous_text[75];
  std::uint16_t previous_length = 0;
  CommandLine();
};

struct TransferTotals {
  std::uint32_t listed_bytes = 0;
  std::uint16_t listed_files = 0;
  std::uint16_t files_received = 0;
  std::uint16_t files_sent = 0;
  bool received_some = false;
  bool sent_some = false;
  std::uint8_t block_errors = 0;
  bool source_not_found = false;
  bool date_option = false;
};

// The shared seconds timer: counts whole seconds of the time of day since it was started.
struct SecondsTimer {
  std::uint8_t timer_limit = 1;
  int start_minute = 0;
  int start_second = 0;
};

class Program {
 public:
  Program(platform::Platform& platform, Options options);

  // start_up through shut_down; returns the exit status.
  int run();

  // Never return: they unwind to the command-mode loop's top, or out of run().
  [[noreturn]] void enter_command_mode();
  [[noreturn]] void shut_down();

  void reset_transfer_state();
  void drain_received();

  // Old busy-wait counts as real pauses (one count is about 3.3 microseconds).
  void pause_counts(std::uint32_t counts);
  // A polling pass found nothing: flush output and wait for a key, a line character or the
  // earliest deadline asked for with wake_by since the last idle.
  void idle();
  // The same for a loop that reads keys only and leaves the line alone.
  void idle_for_keys();
  void wake_by(std::int64_t deadline_us);
  // Break and end requests of the console, served at console calls and idle waits.
  void check_console_requests();

  void start_seconds_timer();
  bool seconds_timer_expired();

  platform::Platform& plat;
  Options options;

  config::Settings settings;
  ConsoleIo con;
  serial::SerialPort serial;
  script::InputSource input;
  link_protocol::LinkState link;

  CommandLine cmd;
  TransferTotals totals;
  SecondsTimer timer;
  std::uint8_t& timer_limit = timer.timer_limit;

  bool operator_command = false;
  bool verify_overwrite = true;
  bool link_file_open = false;
  bool terminal_mode_active = false;
  bool xmodem_file_open = false;
  bool last_command_failed = false;
  bool viewdata_active = false;  // Viewdata mode is on
  bool graphics_layout = false;  // Viewdata's full-screen graphics layout is on
  platform::FcbName destination_pattern;
  std::uint8_t target_drive = 0;
  char channel_letter = 'A';

 private:
  void start_up();
  void command_mode_loop_top();
  void poll_loop();
  void edit_line(int key);
  void show_totals();
  void serve_request(int ch);
  void wait_idle(bool line_too);
  [[noreturn]] void ctrl_break_handler();

  bool break_installed_ = false;
  bool ending_ = false;
  std::int64_t next_wake_us_ = platform::wait_forever;
};

}  // namespace core
