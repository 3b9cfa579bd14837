// Start-up, the command-mode loop (the operator's prompt and the server for the other copy),
// the totals shown at each prompt, the break handler and shutdown.
#include "core/program.h"

#include <algorithm>
#include <cstring>

#include "core/dispatcher.h"
#include "link/fast_link.h"
#include "link/link.h"
#include "transfer/commands.h"

namespace core {

namespace {

// At the end, output the line has not taken yet gets this long, looked at this often.
constexpr std::int64_t end_grace_us = 1'000'000;
constexpr std::int64_t end_look_us = 5'000;

// After a broken exchange the line must be quiet this long before the prompt serves again;
// a line that never goes quiet is given up on after the bound.
constexpr std::int64_t settle_quiet_us = 500'000;
constexpr std::int64_t settle_bound_us = 10'000'000;
// Line characters the prompt takes in one go before it looks at the keys and the screen.
constexpr int prompt_batch = 1024;

constexpr const char* banner =
    "\n\n\n\n\n\n\n\n\n\r"
    "                  QUORLINK (Version 3.4) configured for Sirius 1"
    "\n\n\r"
    "                   Enter a question mark (?) for the help screen"
    "\n\n\n\n\n\n\n\n\n\r";

// Lower-case form stored for a typed character: 0x40..0x5F but "_" and "\\" get 0x20 added.
char stored_form(int key) {
  if (key >= 0x40 && key <= 0x5F && key != '_' && key != '\\') return static_cast<char>(key + 0x20);
  return static_cast<char>(key);
}

// The request letters of the other copy, served at the prompt.
struct ServedRequest {
  char letter;
  void (*serve)(Program&);
};
constexpr ServedRequest served_requests[] = {
    {'R', link_protocol::receive_files},
    {'P', link_protocol::serve_get_request},
    {'D', link_protocol::serve_directory_request},
    {'E', link_protocol::serve_change_directory},
};
// Letters served at the prompt: the requests above and the X that ends the session.
constexpr char request_letters[] = {'R', 'P', 'D', 'E', 'X'};

}  // namespace

CommandLine::CommandLine() {
  std::memset(line_text, ' ', sizeof(line_text));
  std::memset(previous_text, ' ', sizeof(previous_text));
}

Program::Program(platform::Platform& platform, Options opts)
    : plat(platform),
      options(std::move(opts)),
      settings(*this),
      con(*this),
      serial(*this),
      input(*this) {}

int Program::run() {
  try {
    try {
      start_up();
    } catch (const EnterCommandMode&) {
    }
    for (;;) {
      try {
        command_mode_loop_top();
      } catch (const EnterCommandMode&) {
        abandon_operations();
      } catch (const BackToTerminal&) {
        // Only the terminal loop throws this while it runs; outside it the prompt is the
        // place to go back to.
        abandon_operations();
      }
    }
  } catch (const ShutDown& s) {
    plat.console.flush();
    finish_line_output();
    return s.exit_code;
  }
}

void Program::finish_line_output() {
  // What the line has not taken gets a short grace, none once the line was found stalled;
  // then it is dropped, so that a peer that stopped reading cannot hold the program's end.
  const std::int64_t start = plat.clock.monotonic_us();
  const std::int64_t end = serial.output_stalled() ? start : start + end_grace_us;
  for (;;) {
    plat.line.flush();
    if (!plat.line.output_in_flight()) break;
    const std::int64_t now = plat.clock.monotonic_us();
    if (now >= end) break;
    plat.waiter.sleep_until(std::min(end, now + end_look_us));
  }
  plat.line.discard_output();
}

void Program::start_up() {
  settings.load_settings();
  serial.speed_option_bps = options.line_speed_bps;
  serial.program_port();
  // What an earlier user left on the line (a dead copy's frames) is not for this copy.
  plat.line.discard_input();
  serial.empty_ring();
  serial.hook_serial_interrupt();
  con.print_message(banner);
  std::string line = plat.line.description();
  if (!options.serve_requests) {
    line = line.empty() ? "Not serving requests" : line + " (not serving requests)";
  }
  if (!line.empty()) con.print_message(line);
  if (const std::string warning = options.serve_requests ? plat.line.warning() : "";
      !warning.empty()) {
    con.new_line();
    con.print_message(warning);
    line = warning;
  }
  // Found by the settings load; shown last before the prompt, where the operator looks.
  std::string notice = settings.defaults_notice();
  if (!notice.empty()) {
    if (!line.empty()) con.new_line();
    con.print_message(notice);
  }
  // What the line has to say from its opening (a listener waiting for its caller) comes
  // before the first prompt.
  report_line_events();
  break_installed_ = true;
  // A break typed before the handler was in place is not kept for later.
  plat.console.take_break();
}

void Program::enter_command_mode() {
  throw EnterCommandMode{};
}

void Program::shut_down() {
  end_run(0);
}

void Program::end_run(int signal) {
  ending_ = true;
  // A signal that cuts a transfer or a capture short is no success: what was open is closed
  // (a file being received is kept, and said so) and stays on the screen, and the status is
  // the one a shell gives for the signal. Idle, it is an ordinary end.
  const bool interrupted = signal != 0 && work_open();
  abandon_operations();
  serial.unhook_serial_interrupt();
  if (interrupted) {
    con.new_line();
    throw ShutDown{128 + signal};
  }
  con.clear_screen();
  throw ShutDown{0};
}

bool Program::work_open() const {
  return link.transfer_running || link.link_file_open || xmodem.xmodem_file_open ||
         transfer.file_open || terminal.download_open;
}

void Program::reset_transfer_state() {
  totals = TransferTotals{};
}

void Program::abandon_transfers() {
  link_protocol::abandon(*this);
  xmodem::abandon(*this);
  transfer::abandon(*this);
}

void Program::abandon_operations() {
  abandon_transfers();
  viewdata::abandon(*this);
  terminal::abandon(*this);
}

void Program::pause_counts(std::uint32_t counts) {
  plat.console.flush();
  plat.line.flush();
  std::int64_t us = (static_cast<std::int64_t>(counts) * 33 + 9) / 10;
  plat.waiter.sleep_until(plat.clock.monotonic_us() + us);
  check_console_requests();
}

std::int64_t Program::deadline_in_seconds(unsigned seconds) {
  return plat.clock.monotonic_us() + static_cast<std::int64_t>(seconds) * 1'000'000;
}

void Program::wake_by(std::int64_t deadline_us) {
  if (next_wake_us_ == platform::wait_forever || deadline_us < next_wake_us_) {
    next_wake_us_ = deadline_us;
  }
}

void Program::idle() {
  wait_idle(WaitFor::keys_and_line);
}

void Program::idle_for_keys() {
  wait_idle(WaitFor::keys);
}

void Program::idle_for_line() {
  wait_idle(WaitFor::line);
}

void Program::wait_idle(WaitFor what) {
  plat.line.flush();
  if (serial.output_stall_found(plat.clock.monotonic_us())) report_line_event("Line stalled");
  plat.console.flush();
  std::int64_t deadline = platform::earlier_deadline(next_wake_us_, serial.output_watch_deadline());
  next_wake_us_ = platform::wait_forever;
  // Line data wakes the wait only while the port takes it: offline it stays with the line,
  // and a wait woken by it would come straight back, the clock standing still. Likewise keys
  // wake only a wait whose loop reads them.
  const bool line_too = serial.takes_from_line();
  switch (what) {
    case WaitFor::keys_and_line:
      if (line_too) {
        plat.waiter.wait_for_input(deadline);
      } else {
        plat.waiter.wait_for_keys(deadline);
      }
      break;
    case WaitFor::keys:
      plat.waiter.wait_for_keys(deadline);
      break;
    case WaitFor::line:
      plat.waiter.wait_for_requests(deadline, line_too);
      break;
  }
  report_line_events();
  check_console_requests();
}

void Program::report_line_events() {
  for (std::string event; !(event = plat.line.take_event()).empty();) report_line_event(event);
  // The console's own notices (a terminal too small for the screens) take the same place.
  for (std::string notice; !(notice = plat.console.take_notice()).empty();) {
    con.new_line();
    con.print_message(notice);
    con.new_line();
  }
}

void Program::report_line_event(const std::string& event) {
  link_protocol::line_changed(*this);
  // Reported once, on a line of its own; the operation in progress goes on.
  con.new_line();
  con.print_message("* " + event + " *");
  con.new_line();
}

void Program::check_console_requests() {
  if (ending_) return;
  if (const int signal = plat.console.termination_signal(); signal != 0) end_run(signal);
  if (break_installed_ && plat.console.take_break()) ctrl_break_handler();
}

void Program::exchange_begins() {
  exchange_running_ = true;
  traffic_at_start_ = serial.traffic();
}

void Program::exchange_broken(bool drop_unsent) {
  if (drop_unsent) serial.drop_output();
  // Terminal mode shows what the host goes on sending: it has no prompt to protect.
  if (!terminal.terminal_mode_active) mode.line_unsettled = true;
}

void Program::ctrl_break_handler() {
  // Only an operation that used the line can have left the other side talking.
  if (exchange_running_ && serial.traffic() != traffic_at_start_) exchange_broken();
  abandon_operations();
  reset_transfer_state();
  enter_command_mode();
}

void Program::command_mode_loop_top() {
  exchange_running_ = false;
  con.new_line();
  if (serial.drain_received() > 0) mode.last_line_char_us = plat.clock.monotonic_us();
  show_totals();
  reset_transfer_state();
  if (mode.line_unsettled) settle_line();
  std::memset(cmd.line_text, ' ', sizeof(cmd.line_text));
  link_protocol::clear_transfer_names(*this);
  std::string prompt(1, mode.channel_letter);
  prompt += "=>";
  con.print_message(prompt);
  cmd.line_length = 0;
  mode.operator_command = false;
  poll_loop();
}

void Program::show_totals() {
  if (totals.received_some) {
    con.print_message(format_decimal(totals.files_received) + " File(s) received.");
    con.new_line();
  } else if (totals.sent_some) {
    con.print_message(format_decimal(totals.files_sent) + " File(s) sent.");
    con.new_line();
  }
  show_listing_totals();
}

void Program::show_listing_totals() {
  if (totals.listed_files == 0) return;
  const bool remote = totals.listing == Listing::remote;
  const bool local = totals.listing == Listing::local;
  // Remote figures are fetched one at a time, each just before it is shown.
  auto fetched = [&](char request) {
    return link_protocol::fetch_remote_total(*this, request, totals.wide_figures);
  };
  // Eight columns as ever; a figure past eight digits takes the columns it needs.
  auto figure = [](std::uint64_t value) { return link_protocol::format_wide(value, 8); };
  std::string text = figure(remote ? fetched('!') : totals.listed_bytes);
  text += " bytes in";
  text += format_decimal(totals.listed_files);
  text += " Files ";
  text +=
      figure(local ? link_protocol::listing_free_space(*this, totals.listed_drive) : fetched('!'));
  text += " bytes free ";
  text +=
      figure(local ? link_protocol::listing_total_space(*this, totals.listed_drive) : fetched('='));
  text += " bytes total.";
  con.print_message(text);
  con.new_line();
}

void Program::settle_line() {
  const std::int64_t start = plat.clock.monotonic_us();
  std::int64_t last = start;
  std::uint64_t dropped = 0;
  for (;;) {
    const std::size_t got = serial.drain_received();
    const std::int64_t now = plat.clock.monotonic_us();
    if (got > 0) {
      dropped += got;
      last = now;
    }
    if (now - last >= settle_quiet_us) break;
    if (now - start >= settle_bound_us) {
      con.new_line();
      con.print_message("* Line not quiet: " + std::to_string(dropped) + " bytes dropped *");
      con.new_line();
      break;
    }
    // Keys typed meanwhile wait for the prompt; a break or an end request is served.
    wake_by(std::min(last + settle_quiet_us, start + settle_bound_us));
    idle_for_line();
  }
  if (dropped > 0) mode.last_line_char_us = plat.clock.monotonic_us();
  mode.line_unsettled = false;
}

void Program::poll_loop() {
  for (;;) {
    int key = input.next_input_key();
    if (key != platform::no_key) {
      edit_line(key);
      continue;
    }
    int ch = serial.poll_char();
    if (ch == serial::no_char) {
      idle();
      continue;
    }
    // A line that never pauses must not starve the keys or the screen: one batch of what it
    // brought, then the keyboard and the console again.
    for (int taken = 1;; ++taken) {
      line_char_at_prompt(ch);
      if (taken == prompt_batch || (ch = serial.poll_char()) == serial::no_char) break;
    }
    plat.line.flush();
    plat.console.flush();
    check_console_requests();
  }
}

void Program::line_char_at_prompt(int ch) {
  const std::int64_t now = plat.clock.monotonic_us();
  const std::int64_t guard = serial.quiet_guard_us();
  const bool quiet_before = now - mode.last_line_char_us >= guard;
  mode.last_line_char_us = now;
  if (!options.serve_requests || !quiet_before) return;
  const bool probe = ch == link_protocol::probe_letter && !options.classic_link;
  if (!probe && std::none_of(std::begin(request_letters), std::end(request_letters),
                             [ch](char letter) { return letter == ch; })) {
    return;
  }
  // The other copy waits for an answer after every request: a letter followed by more is
  // inside a stream (file data, a host's text) and no request. The extended probe is the one
  // letter followed by more: its checked frame, which no stream holds by chance.
  int next = serial.poll_char();
  if (next == serial::no_char) next = serial.wait_for_char(now + guard);
  if (next != serial::no_char && probe) {
    const std::vector<std::uint8_t>& frame = link_protocol::probe_frame();
    std::size_t matched = 0;
    while (next == frame[matched] && ++matched < frame.size()) {
      next = serial.poll_char();
      if (next == serial::no_char) next = serial.wait_for_char(plat.clock.monotonic_us() + guard);
    }
    if (matched == frame.size()) next = serial::no_char;
  }
  if (next != serial::no_char) {
    mode.last_line_char_us = plat.clock.monotonic_us();
    return;
  }
  exchange_begins();
  serve_request(ch);
}

void Program::serve_request(int ch) {
  if (ch == 'X') {
    if (!options.keep_serving) shut_down();
    // A copy that serves for good: the other side is done, this one goes on serving.
    con.new_line();
    con.print_message("Remote session ended (X).");
    enter_command_mode();
  }
  if (ch == link_protocol::probe_letter && !options.classic_link) {
    link_protocol::serve_probe(*this);
    enter_command_mode();
  }
  for (const auto& request : served_requests) {
    if (request.letter != ch) continue;
    request.serve(*this);
    enter_command_mode();
  }
}

void Program::edit_line(int key) {
  auto& c = cmd;
  if (key == 0x08) {
    if (c.line_length == 0) return;
    --c.line_length;
    con.write("\x08 \x08");
    c.line_text[c.line_length] = ' ';
  } else if (key == 0x09) {
    for (; c.line_length < c.previous_length; ++c.line_length) {
      char ch = c.previous_text[c.line_length];
      con.put_char(static_cast<std::uint8_t>(ch));
      c.line_text[c.line_length] = ch;
    }
  } else if (key == 0x0D) {
    if (c.line_length == 0) enter_command_mode();
    exchange_begins();
    con.new_line();
    Dispatcher(*this).dispatch_command();
    enter_command_mode();
  } else if (key >= 0x20 && key <= 0x7E) {
    if (c.line_length >= longest_line) return;
    c.line_text[c.line_length] = stored_form(key);
    con.put_char(static_cast<std::uint8_t>(key));
    ++c.line_length;
  }
}

}  // namespace core
