// One running copy of the program: the state structs of its subsystems and the command-mode
// loop, reached through one object so that two copies can run side by side in one test
// process.
#pragma once

#include <cstdint>
#include <string>

#include "config/settings.h"
#include "core/command_mode.h"
#include "core/console_io.h"
#include "core/control.h"
#include "dial/autodial.h"
#include "dial/numbers.h"
#include "dial/services.h"
#include "editor/editor.h"
#include "link/link.h"
#include "platform/platform.h"
#include "script/input_source.h"
#include "serial/serial_port.h"
#include "terminal/terminal.h"
#include "transfer/state.h"
#include "viewdata/hooks.h"
#include "xmodem/xmodem.h"

namespace core {

struct Options {
  std::string command_file;   // the one optional argument
  int dos_version = 3;        // 1 behaves as a system older than version 2
  bool keep_serving = false;  // "X" from the line ends the other copy's session, not this one
  // The terminal loop sends no XOFF/XON of its own: a host program that reads them as keys,
  // and lines with flow control of their own (all but serial devices, unless asked).
  bool no_pacing = false;
  // Request letters from the line are served at the prompt: on lines between copies, not on
  // lines to hosts (a bulletin board must not read or write the drives) unless asked.
  bool serve_requests = true;
  // --link classic: G and S never ask for the extended link, and its probe is not answered.
  bool classic_link = false;
  terminal::HostCharset host_charset = terminal::HostCharset::utf8;
  // The line's speed in bits a second until the settings choose one (0: the settings' own).
  unsigned line_speed_bps = 0;
  // The line is a serial device, whose speed is what the settings set (a pseudo-terminal or a
  // network line takes what it is given at once).
  bool line_is_device = true;
  // A ZMODEM sender's start among the host's bytes in terminal mode begins a receive at once
  // (--no-auto-zmodem: it is shown as any other bytes).
  bool auto_zmodem = true;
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
  // The link and XMODEM close what an abandoned transfer left open (files stay on the disk
  // with what was written) and forget it; terminal mode's capture is not touched.
  void abandon_transfers();
  // Everything is abandoned for the prompt or the end: the transfers, and terminal mode's
  // capture and upload.
  void abandon_operations();
  // The totals line after a local listing (bytes and files listed, free and total space).
  void show_listing_totals();

  // Old busy-wait counts as real pauses (one count is about 3.3 microseconds).
  void pause_counts(std::uint32_t counts);
  // A polling pass found nothing: flush output (what the line does not take leaves during
  // the wait) and wait for a key, a line character or the earliest deadline asked for with
  // wake_by since the last idle. Output the line has left waiting too long is reported once
  // as a stalled line.
  void idle();
  // The same for a loop that reads keys only and leaves the line alone.
  void idle_for_keys();
  // The same for a loop that waits on the line alone: keys typed meanwhile wait for later.
  void idle_for_line();
  // Asks the next idle wait to end by this monotonic time. Each wait asks for its own
  // deadline on every pass, so waits running at once never cut each other short.
  void wake_by(std::int64_t deadline_us);
  // The monotonic time seconds from now.
  std::int64_t deadline_in_seconds(unsigned seconds);
  // A request letter of the other copy, received at the prompt (or where a transfer's end
  // meets the other copy's next probe): exchange_begins first.
  void exchange_begins();
  void serve_request(int ch);
  // The exchange on the line is abandoned (an abort, a time-out, a break): what waits to be
  // sent goes no further (unless it is the notice that tells the other side), and the prompt
  // lets the line go quiet before it serves again.
  void exchange_broken(bool drop_unsent = true);
  // Break and end requests of the console, served at console calls and idle waits.
  void check_console_requests();

  platform::Platform& plat;
  Options options;

  config::Settings settings;
  ConsoleIo con;
  serial::SerialPort serial;
  script::InputSource input;
  link_protocol::LinkState link;
  terminal::TerminalState terminal;
  xmodem::XmodemState xmodem;
  transfer::TransferState transfer;
  viewdata::ViewdataState viewdata;
  dial::DialState dial;
  dial::NumbersState numbers;
  dial::ServicesState services;
  editor::EditorState editor;

  CommandLine cmd;
  TransferTotals totals;
  CommandModeState mode;

 private:
  void start_up();
  void command_mode_loop_top();
  void poll_loop();
  void edit_line(int key);
  void show_totals();
  // Throws away what arrives until the line has been quiet for a while (bounded).
  void settle_line();
  // A character taken at the prompt: a request letter with the line quiet around it is served,
  // anything else is text and dropped.
  void line_char_at_prompt(int ch);
  enum class WaitFor : std::uint8_t { keys, keys_and_line, line };
  void wait_idle(WaitFor what);
  void report_line_event(const std::string& event);
  // Every event the line has waiting, in order, then the console's own notices.
  void report_line_events();
  // The end of the program: output still on its way gets its grace, then is dropped.
  void finish_line_output();
  [[noreturn]] void ctrl_break_handler();
  // Shutdown; signal is the one that asked for the end (0: none).
  [[noreturn]] void end_run(int signal);
  // A transfer or a capture is in progress.
  bool work_open() const;

  bool break_installed_ = false;
  // A command typed here or a request of the other copy runs (not the idle prompt), and the
  // line's traffic when it began.
  bool exchange_running_ = false;
  std::uint64_t traffic_at_start_ = 0;
  bool ending_ = false;
  std::int64_t next_wake_us_ = platform::wait_forever;
};

}  // namespace core
