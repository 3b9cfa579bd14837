// The program's entry: options, the real machine's console, line, clock, drives and printer,
// then one run of the program.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/program.h"
#include "platform/posix/fd_line.h"
#include "platform/posix/poll_waiter.h"
#include "platform/posix/printers.h"
#include "platform/posix/system_clock.h"
#include "platform/posix/terminal_console.h"
#include "terminal/host_charset.h"
#include "viewdata/picture.h"

namespace {

constexpr const char* usage_text =
    "Usage: quorlink [OPTIONS] [COMMANDFILE]\n"
    "       quorlink --page-to-png PAGEFILE PREFIX [--png-scale N]\n"
    "A communications program: file transfer between two copies, terminal, XMODEM, Viewdata.\n"
    "COMMANDFILE, when given, is a command file run at start-up: an 8.3 name in the start\n"
    "directory (drive A), or on a mapped drive as X:NAME.EXT.\n"
    "\n"
    "  --line SPEC         the serial line: pty (default: a new pseudo-terminal, its path is\n"
    "                      shown), a device path such as /dev/ttyUSB0, tcp:HOST:PORT to\n"
    "                      connect, telnet:HOST[:PORT] to connect to a telnet server (port\n"
    "                      23 unless given; binary mode; $TERM is sent as the terminal\n"
    "                      type), listen:PORT to wait for one connection, or modem: a\n"
    "                      built-in Hayes-style modem that answers AT commands (ATZ, ATE0/1,\n"
    "                      ATH, ATI, ATO) and dials telnet servers with ATDT HOST[:PORT]\n"
    "                      (port 23 unless given; a T or P after the D is always the\n"
    "                      modifier), giving CONNECT, BUSY or NO CARRIER; +++ with a second\n"
    "                      of silence on each side returns to commands, going offline hangs\n"
    "                      up\n"
    "  --drive X=DIR[,label=NAME]\n"
    "                      map drive letter X (B to Z) to directory DIR, optionally with a\n"
    "                      volume label; drive A is the directory the program starts in\n"
    "  --printer FILE      printer output is appended to FILE (default: QUORLINK.PRN in the\n"
    "                      start directory)\n"
    "  --printer '|CMD'    printer output is piped to the shell command CMD\n"
    "  --dos-version N     behave as on an MS-DOS of major version N (1: before 2.0)\n"
    "  --keep-serving      an \"X\" from the line (the other copy's X command) ends only the\n"
    "                      other copy's session: this copy shows it and goes on serving,\n"
    "                      so a stray byte on a noisy line cannot end an unattended server\n"
    "  --no-pacing         terminal mode sends no XOFF/XON of its own (for a full-screen host\n"
    "                      program that would read them as keys); the host's XOFF still\n"
    "                      pauses an upload\n"
    "  --link classic      G and S between two copies of this program use the classic link only:\n"
    "                      the extended one (streamed frames with CRC-32, resume, files of 4\n"
    "                      GiB and more) is neither asked for nor answered\n"
    "  --host-charset SET  how a host's 8-bit characters are shown in terminal mode: utf8\n"
    "                      (default: bytes pass untouched), cp437 (old PC bulletin boards) or\n"
    "                      latin1; capture files always hold the bytes as received\n"
    "  --page-to-png PAGEFILE PREFIX\n"
    "                      write each whole page of the Viewdata page file PAGEFILE as a\n"
    "                      picture, PREFIX-1.png, PREFIX-2.png, ..., print their names and exit\n"
    "  --png-scale N       with --page-to-png: enlarge the pictures N times (1 to 10; 320 x 200\n"
    "                      pixels at 1)\n"
    "  --no-colour         Viewdata pages without colour (also when the NO_COLOR\n"
    "                      environment variable is set); output that is not a terminal\n"
    "                      never gets colour\n"
    "  --separated-sextants\n"
    "                      separated Viewdata mosaics as the separated sextants of Unicode\n"
    "                      16 (for a font that has them); otherwise they are shown as\n"
    "                      contiguous ones\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n";

struct DriveOption {
  char letter;
  std::string dir;
  std::string label;
};

struct CommandLineOptions {
  std::string line = "pty";
  std::string printer = platform::posix::default_printer_file;
  std::vector<DriveOption> drives;
  core::Options program;
  std::string page_file;  // --page-to-png: the page file and the pictures' prefix
  std::string png_prefix;
  int png_scale = 0;  // 0: not given
  bool no_colour = false;
  bool separated_sextants = false;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "quorlink: %s\n", message.c_str());
  return 2;
}

bool parse_drive(const std::string& text, DriveOption& out, std::string& error) {
  if (text.size() < 3 || text[1] != '=') {
    error = "bad --drive '" + text + "': expected X=DIR";
    return false;
  }
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (letter < 'B' || letter > 'Z') {
    error = "bad --drive '" + text + "': the letter must be B to Z (A is the start directory)";
    return false;
  }
  out.letter = letter;
  std::string rest = text.substr(2);
  std::size_t comma = rest.find(",label=");
  if (comma != std::string::npos) {
    out.label = rest.substr(comma + 7);
    rest = rest.substr(0, comma);
    if (out.label.size() > 11) {
      error = "bad --drive '" + text + "': a label has at most 11 characters";
      return false;
    }
  }
  out.dir = rest;
  return true;
}

// Returns -1 when the program is to run, or the exit status.
int parse_options(int argc, char** argv, CommandLineOptions& opts) {
  std::string error;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        error = std::string("option ") + name + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "--help") {
      std::fputs(usage_text, stdout);
      return 0;
    }
    if (arg == "--keep-serving") {
      opts.program.keep_serving = true;
      continue;
    }
    if (arg == "--no-pacing") {
      opts.program.no_pacing = true;
      continue;
    }
    if (arg == "--link") {
      const char* v = value(arg.c_str());
      if (!v) return fail(error);
      if (std::string(v) != "classic") return fail("bad --link '" + std::string(v) + "': classic");
      opts.program.classic_link = true;
      continue;
    }
    if (arg == "--no-colour" || arg == "--no-color") {
      opts.no_colour = true;
      continue;
    }
    if (arg == "--separated-sextants") {
      opts.separated_sextants = true;
      continue;
    }
    if (arg == "--host-charset") {
      const char* v = value(arg.c_str());
      if (!v) return fail(error);
      if (!terminal::parse_host_charset(v, opts.program.host_charset)) {
        return fail("bad --host-charset '" + std::string(v) + "': utf8, cp437 or latin1");
      }
      continue;
    }
    if (arg == "--page-to-png") {
      const char* file = value(arg.c_str());
      const char* prefix = file ? value(arg.c_str()) : nullptr;
      if (!prefix) return fail("option --page-to-png needs a page file and a prefix");
      opts.page_file = file;
      opts.png_prefix = prefix;
      continue;
    }
    if (arg == "--png-scale") {
      const char* v = value(arg.c_str());
      if (!v) return fail(error);
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      if (!*v || *end || n < 1 || n > viewdata::max_png_scale)
        return fail("bad --png-scale '" + std::string(v) + "': a whole number from 1 to " +
                    std::to_string(viewdata::max_png_scale));
      opts.png_scale = static_cast<int>(n);
      continue;
    }
    if (arg == "--version") {
      std::puts("QUORLINK 3.4");
      return 0;
    }
    if (arg == "--line" || arg == "--printer" || arg == "--drive" || arg == "--dos-version") {
      const char* v = value(arg.c_str());
      if (!v) return fail(error);
      if (arg == "--line") {
        opts.line = v;
      } else if (arg == "--printer") {
        opts.printer = v;
      } else if (arg == "--drive") {
        DriveOption d;
        if (!parse_drive(v, d, error)) return fail(error);
        opts.drives.push_back(d);
      } else {
        char* end = nullptr;
        long n = std::strtol(v, &end, 10);
        if (!*v || *end || n < 1 || n > 9)
          return fail("bad --dos-version '" + std::string(v) + "'");
        opts.program.dos_version = static_cast<int>(n);
      }
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') return fail("unknown option '" + arg + "' (see --help)");
    if (!opts.program.command_file.empty()) return fail("only one command file may be named");
    opts.program.command_file = arg;
  }
  if (opts.png_scale != 0 && opts.page_file.empty())
    return fail("--png-scale goes with --page-to-png");
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLineOptions opts;
  int status = parse_options(argc, argv, opts);
  if (status >= 0) return status;
  // Pictures of a page file need neither a console nor a line.
  if (!opts.page_file.empty()) {
    return viewdata::export_page_file(opts.page_file, opts.png_prefix,
                                      opts.png_scale == 0 ? 1 : opts.png_scale, std::cout,
                                      std::cerr);
  }

  char cwd[4096];
  if (!getcwd(cwd, sizeof(cwd))) return fail("cannot read the current directory");
  platform::Drives drives(cwd);
  std::string error;
  for (const auto& d : opts.drives) {
    if (!drives.map_drive(d.letter, d.dir, d.label, error)) return fail(error);
  }
  auto printer = platform::posix::open_printer(opts.printer, error);
  if (!printer) return fail(error);
  auto line = platform::posix::open_line(opts.line, error);
  if (!line) return fail(error);

  const platform::posix::AnsiOptions display{
      platform::posix::colour_wanted(opts.no_colour, std::getenv("NO_COLOR")),
      opts.separated_sextants};
  platform::posix::TerminalConsole console(0, 1, display);
  if (!console.start(error)) return fail(error);
  line->interrupt_waits_on(console.signal_fd());
  platform::posix::SystemClock clock;
  platform::posix::PollWaiter waiter(console, *line, clock);
  platform::Platform plat{console, *line, clock, waiter, drives, *printer};
  int code;
  {
    core::Program program(plat, opts.program);
    code = program.run();
  }
  line->finish();
  printer->flush();
  console.flush();
  console.restore();
  return code;
}
