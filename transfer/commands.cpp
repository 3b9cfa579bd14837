// F1 R, F1 Y and the ZMODEM auto-start: the protocol key, the names, and one session on the
// program's line, drives and console.
#include "transfer/commands.h"

#include <cctype>

#include "core/program.h"
#include "transfer/console_screen.h"
#include "transfer/drive_files.h"
#include "transfer/program_port.h"
#include "xmodem/batch.h"
#include "zmodem/codec.h"
#include "zmodem/session.h"

namespace transfer {

namespace {

enum class Protocol : std::uint8_t { none, zmodem, ymodem, xmodem_crc, xmodem_1k };

constexpr const char* no_transfer_message = "\n\rNo transfer.\n\r";
constexpr const char* cancel_hint = "Press ESC (or Ctrl-X five times) to cancel.";
constexpr std::uint8_t names_capacity = 255;

const char* protocol_name(Protocol protocol) {
  switch (protocol) {
    case Protocol::zmodem:
      return "ZMODEM";
    case Protocol::ymodem:
      return "YMODEM";
    case Protocol::xmodem_crc:
      return "XMODEM-CRC";
    case Protocol::xmodem_1k:
      return "XMODEM-1K";
    case Protocol::none:
      break;
  }
  return "";
}

// One key: its letter among allowed (upper case), or none (ESC, anything else).
Protocol protocol_key(core::Program& p, const char* question, std::string_view allowed) {
  p.con.print_message(question);
  const int key = p.con.wait_key();
  if (key == platform::no_key) return Protocol::none;
  if (key >= 0x20 && key < 0x7F) p.con.put_char(static_cast<std::uint8_t>(key));
  // The range check comes first because toupper is defined only for unsigned char values and EOF.
  // A key outside 0 to 127 becomes 0, which the next test refuses.
  const int letter = key >= 0 && key < 0x80 ? std::toupper(key) : 0;
  if (letter == 0 || allowed.find(static_cast<char>(letter)) == std::string_view::npos) {
    return Protocol::none;
  }
  switch (letter) {
    case 'Z':
      return Protocol::zmodem;
    case 'Y':
      return Protocol::ymodem;
    case 'C':
      return Protocol::xmodem_crc;
    case 'K':
      return Protocol::xmodem_1k;
    default:
      return Protocol::none;
  }
}

// Builds the string from the count, so it does not depend on a terminator. A bare RET gives an
// empty string, which the callers find through words_of and treat as no transfer.
std::string read_names(core::Program& p, const char* prompt) {
  p.con.print_message(prompt);
  core::LineInput in;
  in.capacity = names_capacity;
  p.con.read_line(in);
  p.con.new_line();
  return std::string(in.text, in.count);
}

// Ends every session that ran. The open progress line is ended first, or the outcome would be
// written onto it, and the drives are flushed before success or failure is passed to p.input.
void report(core::Program& p, ConsoleScreen& screen, const Outcome& outcome, bool sending) {
  screen.end_line();
  p.con.write(outcome_text(outcome, sending));
  p.con.new_line();
  p.plat.drives.flush_all();
  if (outcome.ok()) {
    p.input.report_success();
  } else {
    p.input.report_failure();
  }
}

void begin(core::Program& p, const char* what, Protocol protocol) {
  p.con.new_line();
  p.con.write(std::string(what) + " with " + protocol_name(protocol) + ". " + cancel_hint);
  p.con.new_line();
  // A pause the terminal loop asked of the host must not hold the transfer.
  p.serial.pay_owed_xon();
}

void receive_with(core::Program& p, Protocol protocol, const std::string& name,
                  bool started_by_peer) {
  // Announced before the port and the screen exist, so the heading stands above anything the
  // session draws.
  begin(p, "Receiving", protocol);
  ProgramPort port(p);
  ConsoleScreen screen(p, false);
  DriveSink sink(p, screen);
  Outcome outcome;
  switch (protocol) {
    case Protocol::zmodem: {
      zmodem::ReceiveOptions options;
      options.started_by_peer = started_by_peer;
      outcome = zmodem::receive(port, sink, screen, options);
      break;
    }
    case Protocol::ymodem:
      outcome = xmodem::batch_receive(port, sink, screen, xmodem::Batch::ymodem);
      break;
    case Protocol::xmodem_crc:
      outcome = xmodem::batch_receive(port, sink, screen, xmodem::Batch::xmodem_crc, name);
      break;
    // The receive question does not offer these two, so neither starts a session here or reports
    // an outcome.
    case Protocol::xmodem_1k:
    case Protocol::none:
      return;
  }
  // Does nothing if the session closed its last file. Otherwise the file is kept as incomplete,
  // and its note must come before the summary that report writes.
  sink.close(false);
  report(p, screen, outcome, false);
}

void send_with(core::Program& p, Protocol protocol, DriveSource& source, bool receiver_waiting) {
  begin(p, "Sending", protocol);
  ProgramPort port(p);
  ConsoleScreen screen(p, true);
  Outcome outcome;
  switch (protocol) {
    case Protocol::zmodem: {
      zmodem::SendOptions options;
      options.receiver_waiting = receiver_waiting;
      outcome = zmodem::send(port, source, screen, options);
      break;
    }
    case Protocol::ymodem:
      outcome = xmodem::batch_send(port, source, screen, xmodem::Batch::ymodem);
      break;
    case Protocol::xmodem_crc:
      outcome = xmodem::batch_send(port, source, screen, xmodem::Batch::xmodem_crc);
      break;
    case Protocol::xmodem_1k:
      outcome = xmodem::batch_send(port, source, screen, xmodem::Batch::xmodem_1k);
      break;
    case Protocol::none:
      return;
  }
  // Harmless when the session already closed its file; it comes before report, which flushes the
  // drives.
  source.close();
  report(p, screen, outcome, true);
}

// The files the names find; false (the operator told) when there is none to send or a
// single-file protocol was given a wildcard or more than one name.
bool find_files(core::Program& p, Protocol protocol, const std::string& line, DriveSource& source) {
  const auto names = words_of(line);
  const bool batch = protocol == Protocol::zmodem || protocol == Protocol::ymodem;
  // An empty line is the operator declining, so nothing is printed here: send_files and
  // peer_receives each follow a false result with their own message.
  if (names.empty()) return false;
  if (!batch) {
    platform::FcbName parsed;
    // Anything but a plain parse is refused, which takes in wild cards. The count is tested first,
    // so a second name is enough to refuse the line without parsing.
    if (names.size() > 1 ||
        p.plat.drives.parse_file_name(names[0], parsed) != platform::parse_plain) {
      p.con.print_message("\x07One file, without wild cards, for XMODEM.\n\r");
      return false;
    }
  }
  for (const auto& name : names) {
    // A name that finds nothing is only mentioned and the others still go. With A.TXT present and
    // B.TXT missing, one file is sent; the transfer is given up only when the whole list stays
    // empty.
    if (!source.add(name)) p.con.print_message(name + ": no such file.\n\r");
  }
  if (source.count() > 0) return true;
  p.con.print_message("\x07No file to send.\n\r");
  // Failure is reported here because without a session report is not reached.
  p.input.report_failure();
  return false;
}

}  // namespace

// Runs of blanks and tabs count as one separator, and those at either end give no empty words. For
// " A  B" the first word is found at 1 to 2, the second at 4 to 5, and the loop ends at the line's
// size.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // The last word has no separator after it: find_first_of then gives npos, the largest value,
    // and min brings it back to the line's end.
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.emplace_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

void receive_files(core::Program& p) {
  const Protocol protocol = protocol_key(
      p, "\n\rReceive with Z = ZMODEM, Y = YMODEM, C = XMODEM-CRC (ESC: none)? ", "ZYC");
  if (protocol == Protocol::none) {
    p.con.print_message(no_transfer_message);
    return;
  }
  std::string name;
  // XMODEM carries no file name, so the operator gives one. ZMODEM and YMODEM senders offer their
  // own, and name stays empty for them.
  if (protocol == Protocol::xmodem_crc) {
    name = read_names(p, "\n\rReceive file name? (or RET): ");
    if (words_of(name).empty()) {
      p.con.print_message(no_transfer_message);
      return;
    }
    // Only the first word counts; further words on the line are dropped.
    name = words_of(name)[0];
  }
  receive_with(p, protocol, name, false);
}

void send_files(core::Program& p) {
  const Protocol protocol = protocol_key(
      p, "\n\rSend with Z = ZMODEM, Y = YMODEM, K = XMODEM-1K, C = XMODEM-CRC (ESC: none)? ",
      "ZYKC");
  if (protocol == Protocol::none) {
    p.con.print_message(no_transfer_message);
    return;
  }
  // Chooses the prompt only. find_files applies the same division again and refuses wild cards for
  // the two XMODEM forms.
  const bool batch = protocol == Protocol::zmodem || protocol == Protocol::ymodem;
  const std::string line = read_names(p, batch ? "\n\rSend file(s)? (wild cards allowed, or RET): "
                                               : "\n\rSend file name? (or RET): ");
  DriveSource source(p);
  if (!find_files(p, protocol, line, source)) {
    p.con.print_message(no_transfer_message);
    return;
  }
  send_with(p, protocol, source, false);
}

void peer_sends(core::Program& p) {
  p.con.new_line();
  p.con.print_message("The host sends with ZMODEM.");
  receive_with(p, Protocol::zmodem, "", true);
}

void peer_receives(core::Program& p) {
  p.con.new_line();
  const std::string line = read_names(
      p, "The host receives with ZMODEM. Send file(s)? (wild cards allowed, ESC: none): ");
  DriveSource source(p);
  if (!find_files(p, Protocol::zmodem, line, source)) {
    // The board's receiver is told at once, so that it goes on.
    std::vector<std::uint8_t> cancel;
    zmodem::append_cancel(cancel);
    p.serial.send_bytes(cancel.data(), cancel.size());
    p.con.print_message("ZMODEM upload cancelled.\n\r");
    return;
  }
  // The receiver has already announced itself, which receiver_waiting passes on to the session;
  // send_files passes false.
  send_with(p, Protocol::zmodem, source, true);
}

// Works from p.transfer alone, which DriveSink::open and DriveSource::open fill in, so it needs
// neither object. With no file open it does nothing, and a second call is harmless.
void abandon(core::Program& p) {
  auto& t = p.transfer;
  if (!t.file_open) return;
  // Cleared before any closing, so that nothing that runs meanwhile closes the same file again.
  t.file_open = false;
  auto& f = t.file;
  if (!t.receiving) {
    p.plat.drives.close(f);
    return;
  }
  f.wide = true;
  if (t.size && f.full_size > *t.size) f.full_size = *t.size;
  // Taken after the cut to the offered size and before the close, so the line shown gives the
  // length that is kept.
  const std::uint64_t on_disk = f.full_size;
  p.plat.drives.close(f);
  p.plat.drives.flush_all();
  p.con.write("\n\r" + kept_text(t.shown_name, on_disk, t.size));
}

}  // namespace transfer
