// The function commands of terminal mode: the letter after the function-command key, as a
// table, and the help screen.
#include <string>

#include "config/dialog.h"
#include "core/program.h"
#include "dial/numbers.h"
#include "dial/services.h"
#include "editor/editor.h"
#include "link/link.h"
#include "terminal/terminal.h"
#include "transfer/commands.h"
#include "viewdata/hooks.h"
#include "xmodem/xmodem.h"

namespace terminal {

namespace {

// The 16 spaces match the 16 characters of "Command letter? ", so the caret lands right under the
// echoed key. That holds only if a command prints nothing before it returns false; keep the two
// texts the same width.
constexpr const char* bad_command = "                ^ Bad command.\n\r";
// The longest line the L, M and F commands read.
constexpr std::uint8_t argument_capacity = 65;

// Kept apart from the commands table, so a new command needs its text added here too. The empty
// last entry leaves the cursor at the start of a fresh line, because show_help_screen puts a line
// feed after each entry but the last.
constexpr const char* help_lines[] = {
    "                       QUORLINK terminal mode functions:",
    "                 Press F1 or HELP followed by the command letter.",
    "",
    "     U = Upload a file (XON/XOFF)              D = Download a file (XON/XOFF).",
    "     C = Configure Port parameters.            Z = Finish (close) download",
    "     E = Echo on/off (local)                   Q = Quit to command mode",
    "     N = Load AUTODIAL numbers file.           T = Telephone Nos. display",
    "     L = Local disk directory display.         B = Baud rate etc. display",
    "     P = Printer on/off                        M = Move sub-directory",
    "     A = Autodial                              ? = This help screen",
    "     F = Start command file                    V = Viewdata (PRESTEL) mode",
    "     S = Send file (XMODEM PROTOCOL)           G = Get file (XMODEM PROTOCOL)",
    "     W = Word editor                           I = Instant Function menu",
    "     1 = Online (Raise DTR)                    0 = Offline (Drop DTR)",
    "     R = Receive (ZMODEM/YMODEM/XMODEM)        Y = Send (ZMODEM/YMODEM/XMODEM)",
    "",
};

// Reads the argument line of L, M and F (a text may type it).
std::string read_argument(core::Program& p) {
  core::LineInput in;
  in.capacity = argument_capacity;
  p.con.read_line(in);
  return std::string(in.text, in.count);
}

// Each returns false when the key is a bad command in the present state.
bool help(core::Program& p) {
  p.con.clear_screen();
  show_help_screen(p);
  return true;
}

bool online(core::Program& p) {
  p.con.print_message("\nGoing back online (Raising DTR)\n\r");
  p.serial.go_online();
  return true;
}

bool offline(core::Program& p) {
  p.con.print_message("\nGoing offline (Lowering DTR)\n\r");
  // From here on send_char stores its character in loopback_char and poll_char hands it back, so
  // nothing sent reaches the line until go_online.
  p.serial.go_offline();
  return true;
}

bool upload(core::Program& p) {
  // The refusal has its own message, hence the true: false would add the bad-command line to it.
  if (p.terminal.download_open) {
    p.con.new_line();
    p.con.print_message("Close the download file before uploading!");
    p.con.new_line();
    return true;
  }
  ascii_upload(p);
  return true;
}

bool download(core::Program& p) {
  // Tested before anything is printed, so that the bad-command caret still points at the key.
  if (p.terminal.download_open) return false;
  p.con.new_line();
  open_download(p);
  return true;
}

bool finish_download(core::Program& p) {
  if (!p.terminal.download_open) return false;
  p.con.print_message("\n\rDownload file closed.\n\r");
  close_download(p);
  return true;
}

bool configure(core::Program& p) {
  config::configuration_dialog(p);
  // The line takes speed and framing from the settings record only when it is programmed, so this
  // has to follow the dialog.
  p.serial.program_port();
  p.con.new_line();
  return true;
}

bool echo(core::Program& p) {
  auto& t = p.terminal;
  t.local_echo = !t.local_echo;
  p.con.print_message(t.local_echo ? "\nLocal echo is ON\n\r" : "\nLocal echo is OFF\n\r");
  return true;
}

bool quit(core::Program& p) {
  // There is no return statement, so leave_terminal_mode must not come back: running off the end
  // of a bool function is undefined.
  leave_terminal_mode(p);
}

bool local_listing(core::Program& p) {
  p.con.print_message("Local directory for? =>");
  std::string argument = read_argument(p);
  // The /D option, as the command line takes it.
  bool date_option = false;
  // Only the first slash counts. With "b:/d" the slash is at 2, the next character sets the option
  // in either case, and both are blanked, giving "b:  ". Another letter after the slash is blanked
  // too but sets nothing. A slash that ends the text has no letter to test, and the min keeps the
  // replacement inside the string.
  if (const auto slash = argument.find('/'); slash != std::string::npos) {
    if (slash + 1 < argument.size() && (argument[slash + 1] | 0x20) == 'd') date_option = true;
    argument.replace(slash, std::min<std::size_t>(2, argument.size() - slash), "  ");
  }
  p.con.new_line();
  link_protocol::list_local_directory(p, "l " + argument, date_option);
  p.con.new_line();
  p.show_listing_totals();
  p.con.new_line();
  p.reset_transfer_state();
  return true;
}

bool settings_display(core::Program& p) {
  p.con.new_line();
  config::show_settings_lines(p, "BAUD RATE: ");
  p.con.new_line();
  return true;
}

bool printer(core::Program& p) {
  auto& t = p.terminal;
  t.printer_echo = !t.printer_echo;
  // Off, what the line holds is printed now, not left for a flush that may never come.
  if (!t.printer_echo && t.printer_fill > 0) {
    // XOFF holds the host back while the printer works. pause_sender also marks an XON as owed,
    // which pay_owed_xon sends once no received characters are waiting.
    if (!p.options.no_pacing) p.serial.pause_sender();
    print_held_printer_line(p);
  }
  p.con.print_message(t.printer_echo ? "\n\rPRINTER ON\n\r" : "\n\rPRINTER OFF\n\r");
  return true;
}

bool move_directory(core::Program& p) {
  p.con.print_message("New sub-directory =>");
  const std::string argument = read_argument(p);
  p.con.new_line();
  link_protocol::change_local_directory(p, "d " + argument);
  p.con.new_line();
  return true;
}

bool command_file(core::Program& p) {
  p.con.print_message("\nCommand file name? (or RET)");
  const std::string name = read_argument(p);
  if (name.empty()) {
    p.con.print_message("\nNo command file name given.\n\r");
    return true;
  }
  p.con.new_line();
  p.input.start_command_file(name);
  p.con.new_line();
  return true;
}

bool kontinue(core::Program& p) {
  // The result of resume is the command's own: when it is false, the operator sees the bad-command
  // line.
  return p.input.resume();
}

bool send_xmodem(core::Program& p) {
  // The framing comes first because it can refuse; it has then told the operator why, so the
  // command still counts as handled.
  if (eight_bit_framing(p, "XMODEM")) xmodem::xmodem_send(p);
  return true;
}

bool receive_xmodem(core::Program& p) {
  if (eight_bit_framing(p, "XMODEM")) xmodem::xmodem_receive(p);
  return true;
}

constexpr const char* batch_protocols = "ZMODEM, YMODEM and XMODEM";

bool receive_batch(core::Program& p) {
  if (eight_bit_framing(p, batch_protocols)) transfer::receive_files(p);
  return true;
}

bool send_batch(core::Program& p) {
  if (eight_bit_framing(p, batch_protocols)) transfer::send_files(p);
  return true;
}

bool viewdata(core::Program& p) {
  viewdata::enter_viewdata(p);
  return true;
}

bool load_numbers(core::Program& p) {
  dial::load_numbers(p);
  return true;
}

bool show_numbers(core::Program& p) {
  dial::show_numbers(p);
  return true;
}

bool autodial(core::Program& p) {
  dial::dial_by_code(p);
  return true;
}

bool editor(core::Program& p) {
  // Terminal mode starts again after the editor with an empty printer line; what it holds is
  // printed before the editor's own printing.
  print_held_printer_line(p);
  editor::run_editor(p);
  start_again(p);
  return true;
}

bool instant_menu(core::Program& p) {
  dial::instant_menu(p);
  return true;
}

// The key must be a value command_key can return, or the entry is never reached.
struct FunctionCommand {
  char key;  // "?", "1", "0", or an upper-case letter
  bool (*run)(core::Program&);
};

// The first entry with a matching key is the one tried, so keys must stay unique. H, J, O and X
// have no entry and end as bad commands.
constexpr FunctionCommand commands[] = {
    {'?', help},           {'1', online},           {'0', offline},      {'U', upload},
    {'D', download},       {'Z', finish_download},  {'C', configure},    {'E', echo},
    {'Q', quit},           {'N', load_numbers},     {'T', show_numbers}, {'A', autodial},
    {'L', local_listing},  {'B', settings_display}, {'P', printer},      {'M', move_directory},
    {'F', command_file},   {'K', kontinue},         {'V', viewdata},     {'S', send_xmodem},
    {'G', receive_xmodem}, {'W', editor},           {'I', instant_menu}, {'R', receive_batch},
    {'Y', send_batch},
};

// ?, 1 and 0 are themselves; any other key is a letter by its low five bits, in either case.
char command_key(int key) {
  // These must be caught before the masking: the low five bits of '1' are 17 and those of '0' are
  // 16, which would run Q and P.
  if (key == '?' || key == '1' || key == '0') return static_cast<char>(key);
  // For example 'u' (0x75), 'U' (0x55) and ^U (0x15) all give 21, and so 'U'.
  const int letter = key & 0x1F;
  // Space gives 0 and Esc gives 27; neither is a letter, and the 0 returned matches no command.
  if (letter < 1 || letter > 26) return 0;
  return static_cast<char>('A' - 1 + letter);
}

}  // namespace

bool eight_bit_framing(core::Program& p, std::string_view protocols) {
  // Checked before the settings are touched, so a refusal leaves the port as it was.
  if (p.terminal.download_open) {
    p.con.print_message("Close the download file before " + std::string(protocols) +
                        " transfers!\x07\n\r");
    return false;
  }
  auto& rec = p.settings.record;
  // This changes the settings record itself and nothing here puts the old framing back, so 8N1
  // stays in force after the transfer. The speed is left alone. All three fields must be set
  // before program_port, which reads them from the record.
  rec.data_bits = 8;
  rec.stop_bits = 1;
  rec.parity = 'N';
  p.serial.program_port();
  p.con.print_message("\nAutomatically setting port to 8 bits, 1 stop, no parity, required for " +
                      std::string(protocols));
  return true;
}

void show_help_screen(core::Program& p) {
  std::string text;
  const std::size_t count = std::size(help_lines);
  for (std::size_t i = 0; i < count; ++i) {
    text += '\r';
    text += help_lines[i];
    if (i + 1 < count) text += '\n';
  }
  p.con.write(text);
}

void function_command(core::Program& p) {
  p.con.print_message("\n\rCommand letter? ");
  const int key = p.con.wait_key();
  if (key == platform::no_key) return;
  p.con.put_char(static_cast<std::uint8_t>(key));
  p.con.new_line();
  const char wanted = command_key(key);
  for (const auto& command : commands) {
    if (command.key != wanted || wanted == 0) continue;
    // False means the key is not valid in the present state, and it ends in the same message as an
    // unknown key.
    if (command.run(p)) return;
    break;
  }
  p.con.print_message(bad_command);
}

}  // namespace terminal
