// The program's entry: options, the real machine's console, line, clock, drives and printer,
// then one run of the program.
#include <errno.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/manual_path.h"
#include "core/program.h"
#include "platform/posix/fd_line.h"
#include "platform/posix/poll_waiter.h"
#include "platform/posix/printers.h"
#include "platform/posix/system_clock.h"
#include "platform/posix/terminal_console.h"
#include "terminal/host_charset.h"
#include "viewdata/picture.h"

namespace {

// One line per option; the forms of --line after them, the manual's place at the end.
constexpr const char* usage_text =
    "Usage: quorlink [OPTIONS] [COMMANDFILE]\n"
    "       quorlink --page-to-png PAGEFILE PREFIX [--png-scale N]\n"
    "A communications program: files between two copies, terminal, XMODEM, Viewdata.\n"
    "COMMANDFILE, a command file run at start-up: an 8.3 name in the start directory\n"
    "(drive A), or X:NAME.EXT on a mapped drive.\n"
    "\n"
    "  --line LINE           the line (default: pty); the forms of LINE are below\n"
    "  --speed N             a serial device's speed in bit/s, any it supports\n"
    "  --lock-dir DIR        device lock LCK..NAME in DIR (not /var/lock, /run/lock)\n"
    "  --link classic        no extended link with another copy: classic transfers\n"
    "  --drive X=DIR[,label=NAME]  map drive X (B to Z) to DIR; A: start directory\n"
    "  --printer FILE        append printer output to FILE (default: A:QUORLINK.PRN)\n"
    "  --printer '|CMD'      pipe printer output to the shell command CMD\n"
    "  --dos-version N       behave as on MS-DOS of major version N (1: before 2.0)\n"
    "  --keep-serving        an \"X\" from the line ends its session, not this copy\n"
    "  --serve               serve the other copy's requests on any kind of line\n"
    "  --no-serve            serve no requests (the default on telnet: and modem)\n"
    "  --pacing              terminal mode paces the host with XOFF/XON on any line\n"
    "  --no-pacing           no XOFF/XON of its own (default on all but devices)\n"
    "  --no-auto-zmodem      a host's ZMODEM does not start a transfer by itself\n"
    "  --host-charset SET    a host's 8-bit bytes: utf8 (default), cp437, latin1\n"
    "  --no-colour           Viewdata without colour (also --no-color; NO_COLOR set)\n"
    "  --separated-sextants  separated mosaics as Unicode 16's separated sextants\n"
    "  --page-to-png PAGEFILE PREFIX  pictures PREFIX-1.png, ... of the pages; exit\n"
    "  --png-scale N         with --page-to-png: N times 320 x 200 pixels (1 to 10)\n"
    "  --help                show this help and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "Forms of --line LINE:\n"
    "  pty                   a new pseudo-terminal, its path shown (the default)\n"
    "  /dev/ttyUSB0          a serial device by its path (or /dev/serial/by-id/...)\n"
    "  tcp:HOST:PORT         connect over TCP ([ADDRESS]:PORT for IPv6)\n"
    "  listen:[ADDRESS:]PORT wait for one TCP connection on loopback (or ADDRESS)\n"
    "  telnet:HOST[:PORT]    a telnet server (port 23 unless given; $TERM sent)\n"
    "  modem                 a built-in Hayes modem: ATDT HOST[:PORT] dials telnet\n"
    "\n";

// One --drive option as parse_drive leaves it: the letter already upper case and within B to Z,
// the label empty when none was given. The directory is not looked at until run() hands it to
// map_drive.
struct DriveOption {
  char letter;
  std::string dir;
  std::string label;
};

// Filled by parse_options and used up by run(). The initial values are what a start without
// options gets, and filling it opens no line, printer or drive, so a bad option ends the program
// before any of them is touched.
struct CommandLineOptions {
  std::string line = "pty";
  platform::posix::LineOptions line_options;
  std::string printer = platform::posix::default_printer_file;
  std::vector<DriveOption> drives;
  core::Options program;
  // --serve and --no-serve, --pacing and --no-pacing: the last one given; unset, the kind of
  // line decides.
  int serve = -1;
  int pacing = -1;
  std::string page_file;  // --page-to-png: the page file and the pictures' prefix
  std::string png_prefix;
  // Zero stays distinct from a typed 1, so that even --png-scale 1 is refused without
  // --page-to-png; run() turns zero into 1 when it draws.
  int png_scale = 0;  // 0: not given
  bool no_colour = false;
  bool separated_sextants = false;
};

// Returns the exit status 2 so that parse_options, run() and main can report and leave in one
// statement. Being non-negative, it also makes main stop when it comes from parse_options.
int fail(const std::string& message) {
  std::fprintf(stderr, "quorlink: %s\n", message.c_str());
  return 2;
}

// Splits X=DIR[,label=NAME]: "c=/data,label=WORK" gives letter C, directory /data and label WORK.
// On false, error holds the whole message and out may be half filled, so the caller must drop it.
bool parse_drive(const std::string& text, DriveOption& out, std::string& error) {
  // The length test comes first because it guards the look at text[1]; it also demands at least
  // one character after the equals sign.
  if (text.size() < 3 || text[1] != '=') {
    error = "bad --drive '" + text + "': expected X=DIR";
    return false;
  }
  // toupper is defined only for unsigned char values and EOF, so a byte from 0x80 must not reach
  // it as a negative char.
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (letter < 'B' || letter > 'Z') {
    error = "bad --drive '" + text + "': the letter must be B to Z (A is the start directory)";
    return false;
  }
  out.letter = letter;
  std::string rest = text.substr(2);
  // Only the full text ",label=" separates, so a directory name may hold plain commas. The first
  // occurrence counts.
  std::size_t comma = rest.find(",label=");
  if (comma != std::string::npos) {
    // 7 is the length of ",label=". With "/data,label=WORK" the separator is at 5, the label
    // starts at 12 and the directory is the first 5 characters.
    out.label = rest.substr(comma + 7);
    rest = rest.substr(0, comma);
    // The limit counts bytes, so a character that UTF-8 writes in two bytes takes two of the
    // eleven.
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
  // Arguments are handled strictly from left to right, and --help and --version return at once: a
  // bad option before them is reported, one after them is never seen. Every option's branch ends
  // in continue or return, so what reaches the bottom of the loop is the command file or an
  // unknown option.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it again as an option. Whatever stands there is taken, even a word that starts with a dash.
    // At the end of the arguments it returns null and leaves the message in error.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        error = std::string("option ") + name + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "--help") {
      std::fputs(usage_text, stdout);
      std::printf("The manual: %s (and man quorlink)\n",
                  core::manual_path(core::running_program_path()).c_str());
      return 0;
    }
    if (arg == "--keep-serving") {
      opts.program.keep_serving = true;
      continue;
    }
    if (arg == "--serve" || arg == "--no-serve") {
      opts.serve = arg == "--serve" ? 1 : 0;
      continue;
    }
    if (arg == "--pacing" || arg == "--no-pacing") {
      opts.pacing = arg == "--pacing" ? 1 : 0;
      continue;
    }
    if (arg == "--no-auto-zmodem") {
      opts.program.auto_zmodem = false;
      continue;
    }
    if (arg == "--link") {
      const char* v = value(arg.c_str());
      if (!v) return fail(error);
      if (std::string(v) != "classic")
        return fail("bad --link '" + std::string(v) + "': the one form is --link classic");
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
      // The prefix is asked for only when the file was there. Either one missing leaves prefix
      // null, and the message below, which names both, replaces the one value() made.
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
      // An empty text fails on *v and trailing characters such as "2x" on *end. A number too large
      // for long needs no errno test, since strtol returns the limit of long and the range check
      // refuses it.
      if (!*v || *end || n < 1 || n > viewdata::max_png_scale)
        return fail("bad --png-scale '" + std::string(v) + "': a whole number from 1 to " +
                    std::to_string(viewdata::max_png_scale));
      opts.png_scale = static_cast<int>(n);
      continue;
    }
    if (arg == "--version") {
      std::puts("QUORLINK " QUORLINK_VERSION);
      return 0;
    }
    if (arg == "--speed") {
      const char* v = value(arg.c_str());
      if (!v) return fail(error);
      char* end = nullptr;
      // strtoul sets errno on overflow but never clears it, so an old value would look like an
      // error here.
      errno = 0;
      const unsigned long n = std::strtoul(v, &end, 10);
      // The first character must be 1 to 9 because strtoul would accept blanks and a sign, and
      // turn "-1" into a huge value. This refuses zero and leading zeros as well: "9600" passes,
      // "09600" does not. The UINT_MAX test matters where unsigned long is wider than unsigned, as
      // the cast below would cut the number.
      if (*v < '1' || *v > '9' || *end || errno != 0 || n > UINT_MAX)
        return fail("bad --speed '" + std::string(v) + "': a number of bits a second");
      opts.line_options.speed_bps = static_cast<unsigned>(n);
      // The speed is kept twice: the line options go to open_line, the program's options to
      // core::Program, and the two must agree.
      opts.program.line_speed_bps = opts.line_options.speed_bps;
      continue;
    }
    if (arg == "--lock-dir") {
      const char* v = value(arg.c_str());
      if (!v) return fail(error);
      opts.line_options.lock_dir = v;
      continue;
    }
    // These four share the fetching of their value. The line and printer texts are stored as
    // typed; open_line and open_printer judge them in run().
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
        // The order of the command line is kept, and run() maps the drives in that order.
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
    // A lone "-" is not an option and falls through as the command file's name.
    if (arg.size() > 1 && arg[0] == '-') return fail("unknown option '" + arg + "' (see --help)");
    if (!opts.program.command_file.empty()) return fail("only one command file may be named");
    opts.program.command_file = arg;
  }
  // Tested after the loop so that the two options may come in either order.
  if (opts.png_scale != 0 && opts.page_file.empty())
    return fail("--png-scale goes with --page-to-png");
  return -1;
}

// One run of the program on the real machine. What it opened (the device's lock above all)
// is closed by its owners on every way out, an exception's too.
int run(CommandLineOptions& opts);

}  // namespace

int main(int argc, char** argv) {
  CommandLineOptions opts;
  // Zero after --help or --version and 2 after an error both end here; only -1 goes on to run().
  int status = parse_options(argc, argv, opts);
  if (status >= 0) return status;
  // Catching here makes sure the stack is unwound, so the destructors of run()'s objects do their
  // work; with no handler at all the language lets the program end without running them.
  try {
    return run(opts);
  } catch (const std::exception& e) {
    return fail(std::string("fatal error: ") + e.what());
  }
}

namespace {

// Opens drives, printer, line and console in that order and leaves with a message at the first
// failure. Each object is declared after those it is built from, so it is destroyed before them;
// keep that order when adding one.
int run(CommandLineOptions& opts) {  // Pictures of a page file need neither a console nor a line.
  if (!opts.page_file.empty()) {
    return viewdata::export_page_file(opts.page_file, opts.png_prefix,
                                      opts.png_scale == 0 ? 1 : opts.png_scale, std::cout,
                                      std::cerr);
  }

  char cwd[4096];
  // Also fails when the path does not fit the buffer. The start directory is drive A, so without
  // it there is nothing to run on.
  if (!getcwd(cwd, sizeof(cwd))) return fail("cannot read the current directory");
  platform::Drives drives(cwd);
  drives.defer_syncs(true);
  std::string error;
  for (const auto& d : opts.drives) {
    if (!drives.map_drive(d.letter, d.dir, d.label, error)) return fail(error);
  }
  // Opened before the line, so a bad printer option is reported before a device is opened or
  // locked.
  auto printer = platform::posix::open_printer(opts.printer, error);
  if (!printer) return fail(error);
  auto line = platform::posix::open_line(opts.line, opts.line_options, error);
  if (!line) return fail(error);
  using platform::posix::LineKind;
  // Asked of the opened line, not read from the option's text; the three defaults below depend on
  // it.
  const LineKind kind = line->kind();
  // A host at the other end must not reach the drives through request letters; and only a
  // serial device needs the terminal's own pacing (the others have flow control of theirs).
  const bool host_line = kind == LineKind::telnet || kind == LineKind::modem;
  // An option given wins over the kind of line: telnet serves nothing by default but does with
  // --serve, while a pty serves unless --no-serve is given.
  opts.program.serve_requests = opts.serve >= 0 ? opts.serve == 1 : !host_line;
  // The sense is reversed here: --pacing stores 1, which makes no_pacing false. With neither
  // option a serial device gets false and every other kind true.
  opts.program.no_pacing = opts.pacing >= 0 ? opts.pacing == 0 : kind != LineKind::device;
  opts.program.line_is_device = kind == LineKind::device;

  const platform::posix::AnsiOptions display{
      platform::posix::colour_wanted(opts.no_colour, std::getenv("NO_COLOR")),
      opts.separated_sextants};
  // Descriptors 0 and 1 are standard input and output. The console starts last, so the failures
  // above are printed while it has not yet touched the terminal.
  platform::posix::TerminalConsole console(0, 1, display);
  if (!console.start(error)) return fail(error);
  line->interrupt_waits_on(console.signal_fd());
  platform::posix::SystemClock clock;
  platform::posix::PollWaiter waiter(console, *line, clock);
  platform::Platform plat{console, *line, clock, waiter, drives, *printer};
  // Declared outside the block so that the exit status outlives the program object.
  int code;
  {
    // The block ends the program object's life before the closing calls below, so its destructor
    // still finds the line, printer and console in working order.
    core::Program program(plat, opts.program);
    code = program.run();
  }
  line->finish();
  printer->flush();
  // Flushed before restore, so that output still held back goes out before the terminal's state is
  // put back.
  console.flush();
  console.restore();
  return code;
}

}  // namespace
