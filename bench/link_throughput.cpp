// Prints the link's throughput between two copies of the program, each row against an anchor
// measured in the same run, the ratio beside its goal:
//   1. many files: 2000 files of 1 KiB by "g f*.dat" on a pty, beside lrzsz's sz batch into rz
//      on a socat pty pair, in files/s; ms a file at 250 and 2000 files;
//   2. a big file (64 MiB) on an unthrottled line simulator: ours beside the raw bytes pushed
//      through the same kind of pair and beside sz into rz;
//   3. the fixed cost of one G of 1 MiB beyond its data, beside sz's whole run for 1 MiB;
//   4. 150 KB at 9600 bit/s with 0, 20 and 100 ms delay each way, as a share of 960 bytes/s,
//      beside sz -w 8192 into rz on the same line;
//   5. at 9600 bit/s: the cost of one flipped byte in the data, ours and the classic link
//      (--link classic on both copies); and goodput at 1e-5 flips a byte each way;
//   6. flips of 1e-4 and 2e-4 a byte each way at 1 Mbit/s, 20 seeds: transfers intact,
//      reported failed, and confirmed but wrong;
//   7. 200 MB over TCP on loopback, listen:PORT to tcp:, beside socat moving the same bytes.
// "Ours" is the program with no option: the extended link between two copies. One copy serves
// the line, the other runs a command file that types the G and ends the program; every file
// is compared byte for byte. Ours is timed from the echo of the G's carriage return on the
// getter's console to its prompt after "File(s) received.": the whole command as its operator
// sees it.
//
// --quick: rows 1, 2, 3 and 7, smaller; --row N[,N...]: only those rows. Peers that are not
// installed (sz/rz of lrzsz, socat) are skipped. Figures are printed, never judged: only a
// broken run of ours on a clean line, or a run that could not be set up, fails the benchmark.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/process.h"
#include "tests/support.h"

namespace {

using namespace bench;

constexpr double slow_line_bytes_per_second = 960;  // 9600 bit/s, 8N1
constexpr std::size_t mib = 1 << 20;
// How long the server may take to show its prompt again once the getter has gone: its own
// time-out, if it was left waiting, and a margin.
constexpr int server_return_seconds = 30;
// Runs side by side on the paced lines: they wait on the line simulator, not on the CPU.
constexpr int paced_at_once = 20;

bool quick = false;

// ---------------------------------------------------------------------------------------------
// Figures

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// "median (min..max)" of values, scaled, or "none".
std::string spread(const std::vector<double>& v, double scale, const char* format = "%.2f") {
  if (v.empty()) return "none";
  char m[32], lo[32], hi[32], text[128];
  std::snprintf(m, sizeof m, format, median(v) / scale);
  std::snprintf(lo, sizeof lo, format, *std::min_element(v.begin(), v.end()) / scale);
  std::snprintf(hi, sizeof hi, format, *std::max_element(v.begin(), v.end()) / scale);
  std::snprintf(text, sizeof text, "%s (%s..%s, %zu runs)", m, lo, hi, v.size());
  return text;
}

std::string ratio_text(double ours, double anchor) {
  if (ours <= 0 || anchor <= 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ours / anchor);
  return text;
}

// A figure, or "n/a" for one that was not measured (negative).
std::string figure(double value, const char* format) {
  if (value < 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Runs the jobs, at most at_once of them at a time.
void run_all(std::vector<std::function<void()>>& jobs, int at_once) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < std::min<int>(at_once, int(jobs.size())); ++w) {
    workers.emplace_back([&] {
      for (std::size_t j; (j = next++) < jobs.size();) jobs[j]();
    });
  }
  for (auto& t : workers) t.join();
}

// ---------------------------------------------------------------------------------------------
// What is moved

// The files a G moves: the command typed, the server's files, the getter's check of them, and
// the same files as a peer's sender names them.
struct Transfer {
  std::string command;
  int files = 1;
  std::function<void(const test::TempDir&)> fill;
  std::function<bool(const test::TempDir&)> arrived;
  std::string peer_names;
  std::size_t bytes = 0;
};

// A received file in either case: the program writes upper case, rz keeps what it was sent.
std::string read_either(const test::TempDir& dir, const std::string& upper) {
  std::string lower = upper;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return dir.read(dir.exists(upper) ? upper : lower);
}

Transfer one_file(const std::string& data) {
  Transfer t;
  t.command = "g data.bin";
  t.fill = [&data](const test::TempDir& dir) { dir.write("DATA.BIN", data); };
  t.arrived = [&data](const test::TempDir& dir) { return read_either(dir, "DATA.BIN") == data; };
  t.peer_names = "DATA.BIN";
  t.bytes = data.size();
  return t;
}

constexpr std::size_t small_file_size = 1024;

std::string small_file_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%04d.DAT", i);
  return name;
}

Transfer many_files(int count) {
  Transfer t;
  t.command = "g f*.dat";
  t.files = count;
  t.fill = [count](const test::TempDir& dir) {
    for (int i = 0; i < count; ++i) {
      dir.write(small_file_name(i), make_data(small_file_size, std::uint64_t(i) + 100));
    }
  };
  t.arrived = [count](const test::TempDir& dir) {
    for (int i = 0; i < count; ++i) {
      if (read_either(dir, small_file_name(i)) !=
          make_data(small_file_size, std::uint64_t(i) + 100))
        return false;
    }
    return true;
  };
  t.peer_names = "F*.DAT";
  t.bytes = std::size_t(count) * small_file_size;
  return t;
}

// ---------------------------------------------------------------------------------------------
// Our program

// The options given to both copies.
struct Variant {
  const char* name;
  std::vector<std::string> options;
};
const Variant ours = {"ours", {}};
const Variant classic = {"classic", {"--link", "classic"}};

// When a text first showed in a growing output, and where.
class Mark {
 public:
  explicit Mark(std::string needle) : needle_(std::move(needle)) {}
  // from: where the text may begin at the earliest.
  void check(const std::string& out, double now, std::size_t from = 0) {
    if (at >= 0) return;
    from = std::max(from, scanned_ > needle_.size() ? scanned_ - needle_.size() : 0);
    if (std::size_t w = out.find(needle_, from); w != std::string::npos) {
      at = now;
      where = w + needle_.size();
    }
    scanned_ = out.size();
  }
  double at = -1;
  std::size_t where = std::string::npos;

 private:
  std::string needle_;
  std::size_t scanned_ = 0;
};

std::string failure_messages(const std::string& out) {
  std::string found;
  for (const char* m : {"Aborted owing to too many errors!", "* TIME-OUT *", "^Z Aborted."}) {
    if (out.find(m) != std::string::npos) found += std::string(found.empty() ? "" : ", ") + m;
  }
  return found;
}

// The --line values of the serving copy and of the getter ("pty" for the server: a new one,
// the getter on the path it shows), or the paths or the port a peer's two ends run on.
struct Ends {
  std::string a, b;
};

enum class Outcome { intact, failed, wrong, hung, broken };

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::intact:
      return "intact";
    case Outcome::failed:
      return "failed (reported)";
    case Outcome::wrong:
      return "WRONG: reported received, files differ";
    case Outcome::hung:
      return "HUNG";
    case Outcome::broken:
      return "not set up";
  }
  return "";
}

struct OurRun {
  Outcome outcome = Outcome::broken;
  bool worked = false;          // reported received, the files identical, status 0
  double command_seconds = 0;   // the G's carriage return echoed to the prompt again
  double to_receiving = 0;      // the carriage return to "Receiving file(s)"
  double transfer_seconds = 0;  // "Receiving file(s)" to "File(s) received."
  double to_prompt = 0;         // "File(s) received." to the prompt
  double until_gone = 0;        // the getter's start to its end (or its kill)
  long flips = 0;               // what the line simulator flipped, when there was one
  std::string shown;            // the failure messages the getter showed
  std::string problem;
};

// One G by a copy running a command file from a copy serving the line.
OurRun run_ours(const Variant& variant, const Ends& line, const Transfer& transfer,
                int guard_seconds) {
  OurRun r;
  test::TempDir dir_a, dir_b, locks;
  transfer.fill(dir_a);
  dir_b.write("RUN.CMD", transfer.command + "\r|s");
  auto command = [&](const std::string& line_name) {
    std::vector<std::string> args = {binary};
    args.insert(args.end(), variant.options.begin(), variant.options.end());
    args.insert(args.end(), {"--line", line_name});
    // A pty opened by its path is locked like a device: in a directory of the run's own.
    if (line_name.starts_with("/")) args.insert(args.end(), {"--lock-dir", locks.path()});
    return args;
  };
  auto a = spawn(command(line.a), dir_a.path());
  if (!a->wait_for_output("A=>")) {
    r.problem = "the server showed no prompt; it said: " + tail(a->out + a->err, 200);
    return r;
  }
  std::string getter_line = line.b;
  if (line.a == "pty") {
    std::smatch m;
    if (!std::regex_search(a->out, m, std::regex("Line: (/dev/pts/[0-9]+)"))) {
      r.problem = "the server showed no line: " + tail(a->out, 200);
      return r;
    }
    getter_line = m[1].str();
  }
  const std::size_t served_from = a->out.size();
  std::vector<std::string> getter = command(getter_line);
  getter.push_back("run.cmd");
  const double start = now_seconds();
  auto b = spawn(getter, dir_b.path());
  Mark typed(transfer.command + "\n"), begun("Receiving file(s)"),
      received(" " + std::to_string(transfer.files) + " File(s) received."), prompt("A=>");
  auto check = [&](double now) {
    typed.check(b->out, now);
    begun.check(b->out, now, typed.where == std::string::npos ? 0 : typed.where);
    received.check(b->out, now);
    if (received.where != std::string::npos) prompt.check(b->out, now, received.where);
  };
  bool hung = false;
  // Both consoles are read all along: a console nobody reads stalls its program.
  while (!b->poll_exit(20)) {
    a->poll_exit(0);
    double now = now_seconds();
    check(now);
    if (now - start > guard_seconds) {
      hung = true;
      break;
    }
  }
  const double now = now_seconds();
  check(now);
  r.until_gone = now - start;
  int status = -1;
  if (hung) {
    b->signal(SIGKILL);
    b->wait_exit(5);
  } else {
    status = b->wait_exit(1);
  }
  // A key typed while the server is still in a transfer would be taken as the operator's: it
  // is told to quit only once it shows its prompt again.
  const double back_by = now_seconds() + server_return_seconds;
  while (a->out.find("A=>", served_from) == std::string::npos && now_seconds() < back_by) {
    if (a->poll_exit(50)) break;
  }
  bool server_quit = false;
  if (a->out.find("A=>", served_from) != std::string::npos) {
    a->type("q\r");
    server_quit = a->wait_exit(10) != -1;
  }
  if (!server_quit) a->signal(SIGKILL);

  const bool same = transfer.arrived(dir_b);
  const bool reported = received.at >= 0;
  r.worked =
      !hung && status == 0 && same && reported && typed.at >= 0 && begun.at >= 0 && prompt.at >= 0;
  if (r.worked) {
    r.command_seconds = prompt.at - typed.at;
    r.to_receiving = begun.at - typed.at;
    r.transfer_seconds = received.at - begun.at;
    r.to_prompt = prompt.at - received.at;
  }
  r.outcome = hung       ? Outcome::hung
              : r.worked ? Outcome::intact
              : reported ? Outcome::wrong
                         : Outcome::failed;
  if (!r.worked || !server_quit) {
    r.problem = hung ? "HUNG: the getter was still running after " + std::to_string(guard_seconds) +
                           " s and was killed"
                     : "getter exit status " + std::to_string(status) +
                           (same ? ", files identical" : ", FILES NOT IDENTICAL");
    r.shown = failure_messages(b->out);
    if (!r.shown.empty()) r.problem += "; it showed " + r.shown;
    if (!server_quit) r.problem += "; the server did not quit when asked";
    r.problem += "; getter's last output: " + tail(b->out, 300);
  }
  return r;
}

// A run on a fresh line simulator with those options, given its two ends; the flips it made.
template <typename Result, typename RunOn>
Result on_linesim(const std::vector<std::string>& line_options, std::string Result::*complaint,
                  RunOn run_on) {
  Cable cable(line_options);
  Result r;
  if (!cable.ok()) {
    r.*complaint = "the line simulator did not start";
    return r;
  }
  r = run_on(Ends{cable.a, cable.b});
  r.flips = flips_in(cable.stop());
  return r;
}

OurRun ours_on_linesim(const Variant& variant, const std::vector<std::string>& line_options,
                       const Transfer& transfer, int guard_seconds) {
  return on_linesim(line_options, &OurRun::problem, [&](const Ends& ends) {
    return run_ours(variant, ends, transfer, guard_seconds);
  });
}

// A run's command time and its three phases, for the raw figures.
std::string phases(const OurRun& r) {
  char text[160];
  std::snprintf(text, sizeof text,
                "%.4f s: %.4f to \"Receiving file(s)\", %.4f moving, %.4f to the prompt",
                r.command_seconds, r.to_receiving, r.transfer_seconds, r.to_prompt);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Peers

struct PeerRun {
  bool worked = false;
  double seconds = 0;
  long flips = 0;
  std::string note;
};

struct Peer {
  std::string name;
  std::function<std::vector<std::string>(const std::string& end, const std::string& names)> sender;
  std::function<std::vector<std::string>(const std::string& end)> receiver;
  bool sender_opens;
  std::vector<std::string> programs;
};

bool installed(const Peer& peer) {
  return std::all_of(peer.programs.begin(), peer.programs.end(),
                     [](const std::string& p) { return test::installed(p); });
}

// A peer's transfer: the sender in a directory holding the files, the receiver in an empty one,
// the sender given end a and the receiver end b. The side that waits starts first and gets half
// a second to open its line; the time runs from starting the side that opens the exchange to
// the receiver's end.
PeerRun run_peer(const Peer& peer, const Ends& ends, const Transfer& transfer, int guard_seconds) {
  PeerRun r;
  test::TempDir dir_s, dir_r;
  transfer.fill(dir_s);
  auto start_sender = [&] { return spawn(peer.sender(ends.a, transfer.peer_names), dir_s.path()); };
  auto start_receiver = [&] { return spawn(peer.receiver(ends.b), dir_r.path()); };
  auto waits = peer.sender_opens ? start_receiver() : start_sender();
  const double ready = now_seconds() + 0.5;
  while (now_seconds() < ready && !waits->poll_exit(20)) {
  }
  const double start = now_seconds();
  auto opens = peer.sender_opens ? start_sender() : start_receiver();
  test::Process& recv = peer.sender_opens ? *waits : *opens;
  test::Process& send = peer.sender_opens ? *opens : *waits;
  // Once one side has ended the other gets a grace: a side left waiting for a partner that is
  // gone would otherwise sit out the whole guard time.
  constexpr double grace_seconds = 5;
  double first_end = -1, recv_end = -1, send_end = -1;
  std::string stuck;
  for (;;) {
    const bool send_ended = send.poll_exit(0), recv_ended = recv.poll_exit(0);
    const double now = now_seconds();
    if (recv_ended && recv_end < 0) recv_end = now;
    if (send_ended && send_end < 0) send_end = now;
    if (send_ended && recv_ended) break;
    if (send_ended || recv_ended) {
      if (first_end < 0) first_end = now;
      if (now - first_end > grace_seconds) {
        stuck = std::string(send_ended ? "the receiver" : "the sender") + " was still running " +
                std::to_string(int(grace_seconds)) + " s after the other ended";
      }
    }
    if (now - start > guard_seconds) {
      stuck = "the transfer had not ended after " + std::to_string(guard_seconds) + " s";
    }
    if (!stuck.empty()) break;
    (send_ended ? recv : send).poll_exit(5);
  }
  r.seconds = (recv_end >= 0 ? recv_end : now_seconds()) - start;
  for (test::Process* p : {&send, &recv}) {
    if (!p->poll_exit(0)) p->signal(SIGKILL);
  }
  const int send_status = send.wait_exit(5), recv_status = recv.wait_exit(5);
  r.worked = transfer.arrived(dir_r);
  r.note = r.worked ? "files identical" : "FILES DIFFER OR MISSING";
  // A sender that ended well when the receiver holds every file but sat on in its closing wait
  // (rz waits for an "OO" that can be lost) has done the transfer: the sender ends only once
  // the receiver has confirmed the files, so it is timed to the sender's end.
  const bool closing_wait = recv_end < 0 && send_end >= 0 && send_status == 0;
  if (r.worked && closing_wait) {
    r.seconds = send_end - start;
    r.note += "; timed to the sender's end";
  }
  r.worked = r.worked && ((recv_end >= 0 && recv_status == 0) || closing_wait);
  if (!stuck.empty()) r.note += "; " + stuck + ", killed";
  if (send_status != 0 || recv_status != 0) {
    r.note += "; exit status sender " + std::to_string(send_status) + ", receiver " +
              std::to_string(recv_status);
  }
  if (!r.worked) {
    r.note += "; sender said: " + tail(send.out + send.err, 200) +
              "; receiver said: " + tail(recv.out + recv.err, 200);
  }
  return r;
}

PeerRun peer_on_linesim(const Peer& peer, const std::vector<std::string>& line_options,
                        const Transfer& transfer, int guard_seconds) {
  return on_linesim(line_options, &PeerRun::note, [&](const Ends& ends) {
    return run_peer(peer, ends, transfer, guard_seconds);
  });
}

// A socat pair of ptys, as lrzsz users join two programs; their paths are links in a temporary
// directory.
PeerRun peer_on_socat_pair(const Peer& peer, const Transfer& transfer, int guard_seconds) {
  PeerRun r;
  test::TempDir links;
  const std::string x = links.file("x"), y = links.file("y");
  test::Process pair({"socat", "pty,raw,echo=0,link=" + x, "pty,raw,echo=0,link=" + y},
                     links.path());
  for (int i = 0; i < 200 && !(std::filesystem::exists(x) && std::filesystem::exists(y)); ++i) {
    pair.poll_exit(10);
  }
  if (!std::filesystem::exists(x) || !std::filesystem::exists(y)) {
    r.note = "the socat pair did not start";
    return r;
  }
  r = run_peer(peer, Ends{x, y}, transfer, guard_seconds);
  pair.signal(SIGTERM);
  pair.wait_exit(5);
  return r;
}

std::vector<std::string> on_line(const std::string& command, const std::string& path) {
  // The line is the program's standard input and output; "$0" is the path.
  return {"/bin/sh", "-c", "exec " + command + " < \"$0\" > \"$0\"", path};
}

// lrzsz's ZMODEM with sz given a window of that many bytes (0: none). rz waits first, its
// ZRINIT held by the line, so sz's run is timed whole, from its start.
Peer zmodem(int window) {
  const std::string w = window > 0 ? " -w " + std::to_string(window) : "";
  return {"lrzsz ZMODEM (sz" + w + " / rz)",
          [w](const std::string& p, const std::string& names) {
            return on_line("sz -q -b" + w + " " + names, p);
          },
          [](const std::string& p) { return on_line("rz -q -b", p); },
          true,
          {"sz", "rz"}};
}
const Peer zmodem_peer = zmodem(0);
// On a slow line sz without a window writes far ahead into the line simulator's buffer and
// gives up waiting for the receiver; a window keeps it paced.
const Peer zmodem_windowed_peer = zmodem(8192);
// Plain bytes over a loopback connection, the end given being the port: the receiver listens.
const Peer socat_peer = {
    "socat (TCP over loopback)",
    [](const std::string& port, const std::string& names) {
      return std::vector<std::string>{"socat", "-u", "OPEN:" + names, "TCP:127.0.0.1:" + port};
    },
    [](const std::string& port) {
      return std::vector<std::string>{
          "socat", "-u", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr", "CREATE:data.bin"};
    },
    true,
    {"socat"}};

bool say_if_missing(const Peer& peer) {
  if (installed(peer)) return false;
  std::printf("  %s: skipped, not installed\n", peer.name.c_str());
  return true;
}

// ---------------------------------------------------------------------------------------------
// The rows

int many_files_row() {
  const std::vector<int> counts = quick ? std::vector<int>{100, 500} : std::vector<int>{250, 2000};
  std::printf(
      "row 1: many files of 1 KiB, \"g f*.dat\", ours on --line pty; lrzsz sz into rz on "
      "a socat pty pair\n");
  const bool lrzsz = !say_if_missing(zmodem_peer) && !say_if_missing(socat_peer);
  std::vector<double> our_ms, sz_ms;  // a file, at each count
  int result = 0;
  for (int count : counts) {
    const Transfer t = many_files(count);
    const OurRun r = run_ours(ours, Ends{"pty", ""}, t, 600);
    if (r.worked) {
      our_ms.push_back(r.command_seconds * 1000 / count);
      std::printf("  ours  %5d files: %8.1f files/s, %6.3f ms a file (%s)\n", count,
                  count / r.command_seconds, our_ms.back(), phases(r).c_str());
    } else {
      our_ms.push_back(-1);
      std::printf("  ours  %5d files: BROKEN RUN: %s\n", count, r.problem.c_str());
      result = 1;
    }
    if (!lrzsz) continue;
    const PeerRun p = peer_on_socat_pair(zmodem_peer, t, 600);
    sz_ms.push_back(p.worked ? p.seconds * 1000 / count : -1);
    if (p.worked) {
      std::printf("  sz/rz %5d files: %8.1f files/s, %6.3f ms a file (%.2f s; %s)\n", count,
                  count / p.seconds, sz_ms.back(), p.seconds, p.note.c_str());
    } else {
      std::printf("  sz/rz %5d files: did not work: %s\n", count, p.note.c_str());
    }
  }
  const int n = counts.back();
  const double ours_rate = our_ms.back() > 0 ? 1000 / our_ms.back() : -1;
  const double sz_rate = !sz_ms.empty() && sz_ms.back() > 0 ? 1000 / sz_ms.back() : -1;
  std::printf(
      "ROW 1 many files (%d x 1 KiB): ours %s files/s, ZMODEM %s files/s: ratio %s (goal >= "
      "1.0); ms a file at %d / %d files: ours %s / %s (x%s), ZMODEM %s / %s (x%s)\n",
      n, figure(ours_rate, "%.1f").c_str(), figure(sz_rate, "%.1f").c_str(),
      ratio_text(ours_rate, sz_rate).c_str(), counts.front(), n,
      figure(our_ms.front(), "%.3f").c_str(), figure(our_ms.back(), "%.3f").c_str(),
      ratio_text(our_ms.back(), our_ms.front()).c_str(),
      figure(sz_ms.empty() ? -1 : sz_ms.front(), "%.3f").c_str(),
      figure(sz_ms.empty() ? -1 : sz_ms.back(), "%.3f").c_str(),
      sz_ms.empty() ? "n/a" : ratio_text(sz_ms.back(), sz_ms.front()).c_str());
  return result;
}

// Every byte written into one end of a fresh line simulator by one thread, read and compared on
// the other end by another, both blocking as two plain programs would: the pair's own rate, or
// -1 when they did not all come as sent.
double raw_push(const std::vector<std::string>& line_options, const std::string& data) {
  Cable line(line_options);
  const int a = line.ok() ? open_raw(line.a) : -1, b = line.ok() ? open_raw(line.b) : -1;
  double rate = -1;
  if (a >= 0 && b >= 0) {
    for (int fd : {a, b}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A push that stalls is ended by taking the line away: the blocked calls then fail.
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::thread watchdog([&] {
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished; })) line.stop();
    });
    const double start = now_seconds();
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < data.size();) {
        const ssize_t n = write(a, data.data() + sent, std::min(mib, data.size() - sent));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += std::size_t(n);
      }
    });
    std::vector<char> buf(mib);
    std::size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = read(b, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || got + std::size_t(n) > data.size() ||
          data.compare(got, std::size_t(n), buf.data(), std::size_t(n)) != 0) {
        break;
      }
      got += std::size_t(n);
    }
    if (got == data.size()) rate = double(data.size()) / (now_seconds() - start);
    {
      std::lock_guard lock(m);
      finished = true;
    }
    cv.notify_one();
    watchdog.join();
    line.stop();  // frees a writer still blocked
    writer.join();
  }
  if (a >= 0) close(a);
  if (b >= 0) close(b);
  return rate;
}

int big_file_row() {
  const std::size_t size = (quick ? 16 : 64) * mib;
  constexpr int rounds = 3;
  std::printf(
      "row 2: a %zu-byte file on an unthrottled line simulator (a fresh one each run), "
      "%d rounds of: raw push, ours, sz into rz\n",
      size, rounds);
  const std::string data = make_data(size, 1);
  const Transfer t = one_file(data);
  const bool lrzsz = !say_if_missing(zmodem_peer);
  std::vector<double> raw, whole, moving, sz;
  int result = 0;
  for (int round = 1; round <= rounds; ++round) {
    const double pushed = raw_push({}, data);
    if (pushed < 0) {
      std::printf("  round %d: BROKEN: the raw push did not arrive whole\n", round);
      return 1;
    }
    raw.push_back(pushed);
    const OurRun r = ours_on_linesim(ours, {}, t, 300);
    if (!r.worked) {
      std::printf("  round %d: ours BROKEN RUN: %s\n", round, r.problem.c_str());
      result = 1;
    } else {
      whole.push_back(double(size) / r.command_seconds);
      moving.push_back(double(size) / r.transfer_seconds);
    }
    PeerRun p;
    if (lrzsz) {
      p = peer_on_linesim(zmodem_peer, {}, t, 300);
      if (p.worked) sz.push_back(double(size) / p.seconds);
    }
    char ours_text[256] = "broken", sz_text[512] = "skipped";
    if (r.worked) {
      std::snprintf(ours_text, sizeof ours_text, "%.1f MB/s over the command (%s)",
                    double(size) / r.command_seconds / 1e6, phases(r).c_str());
    }
    if (lrzsz && p.worked) {
      std::snprintf(sz_text, sizeof sz_text, "%.1f MB/s (%.3f s; %s)",
                    double(size) / p.seconds / 1e6, p.seconds, p.note.c_str());
    } else if (lrzsz) {
      std::snprintf(sz_text, sizeof sz_text, "did not work: %s", p.note.c_str());
    }
    std::printf("  round %d: raw %.1f MB/s; ours %s; sz %s\n", round, pushed / 1e6, ours_text,
                sz_text);
  }
  std::printf(
      "  MB/s, median (min..max): raw %s; ours over the command %s, while moving %s; "
      "sz %s\n",
      spread(raw, 1e6).c_str(), spread(whole, 1e6).c_str(), spread(moving, 1e6).c_str(),
      spread(sz, 1e6).c_str());
  std::printf(
      "ROW 2 big file (%zu MiB): ours/raw %s (goal >= 0.95; %s while moving), ours/sz %s "
      "(goal > 1)\n",
      size / mib, ratio_text(median(whole), median(raw)).c_str(),
      ratio_text(median(moving), median(raw)).c_str(),
      ratio_text(median(whole), median(sz)).c_str());
  return result;
}

int fixed_cost_row() {
  const int small_runs = quick ? 3 : 7, large_runs = quick ? 3 : 5;
  const std::size_t small = mib, large = 17 * mib;
  std::printf(
      "row 3: the fixed cost of one G of 1 MiB, on an unthrottled line simulator: ours "
      "%d runs of 1 MiB and %d of 17 MiB, sz into rz %d runs of 1 MiB\n",
      small_runs, large_runs, small_runs);
  // Ours is timed from the echo of the G's carriage return to the prompt, so neither start-up
  // nor the command file's typing counts. What is left beyond the data is the intercept of the
  // time against the size: the time of 16 MiB more, the difference of the two medians, gives
  // the data's own cost a byte with every fixed cost cancelled, and the 1 MiB run's time less
  // 1 MiB at that cost is the fixed part. Medians of several runs keep one slow run out.
  const std::string small_data = make_data(small, 6), large_data = make_data(large, 7);
  const Transfer small_g = one_file(small_data), large_g = one_file(large_data);
  std::vector<double> t_small, t_large, to_receiving, to_prompt, sz;
  for (int i = 0; i < std::max(small_runs, large_runs); ++i) {
    for (auto [runs, transfer, times] :
         {std::tuple{small_runs, &small_g, &t_small}, std::tuple{large_runs, &large_g, &t_large}}) {
      if (i >= runs) continue;
      const OurRun r = ours_on_linesim(ours, {}, *transfer, 120);
      if (!r.worked) {
        std::printf("  ours BROKEN RUN (%zu bytes): %s\n", transfer->bytes, r.problem.c_str());
        return 1;
      }
      times->push_back(r.command_seconds);
      if (transfer == &small_g) {
        to_receiving.push_back(r.to_receiving);
        to_prompt.push_back(r.to_prompt);
      }
    }
  }
  const bool lrzsz = !say_if_missing(zmodem_peer);
  for (int i = 0; lrzsz && i < small_runs; ++i) {
    const PeerRun p = peer_on_linesim(zmodem_peer, {}, small_g, 120);
    if (p.worked) {
      sz.push_back(p.seconds);
    } else {
      std::printf("  sz did not work: %s\n", p.note.c_str());
    }
  }
  const double per_byte = (median(t_large) - median(t_small)) / double(large - small);
  const double fixed = median(t_small) - double(small) * per_byte;
  std::printf("  ours, seconds: 1 MiB %s; 17 MiB %s; so the data %.1f MB/s\n",
              spread(t_small, 1, "%.4f").c_str(), spread(t_large, 1, "%.4f").c_str(),
              per_byte > 0 ? 1e-6 / per_byte : -1);
  std::printf(
      "  ours at 1 MiB: carriage return to \"Receiving file(s)\" %s s, \"File(s) "
      "received.\" to the prompt %s s\n",
      spread(to_receiving, 1, "%.4f").c_str(), spread(to_prompt, 1, "%.4f").c_str());
  std::printf("  sz's whole run for 1 MiB, seconds: %s\n", spread(sz, 1, "%.4f").c_str());
  std::printf(
      "ROW 3 fixed cost of one G of 1 MiB: ours %.4f s beyond its data (goal < 0.03 s); "
      "sz's whole run %s s; ratio %s\n",
      fixed, figure(median(sz), "%.4f").c_str(), ratio_text(fixed, median(sz)).c_str());
  return 0;
}

std::vector<std::string> slow_options(int delay_ms) {
  std::vector<std::string> options = {"--rate", "9600"};
  if (delay_ms > 0) options.insert(options.end(), {"--delay", std::to_string(delay_ms)});
  return options;
}

double share_of_slow_line(std::size_t size, double seconds) {
  return seconds > 0 ? double(size) / seconds / slow_line_bytes_per_second : 0;
}

constexpr std::size_t slow_size = 150'000;
constexpr int slow_guard = 900;

int slow_line_row() {
  constexpr int delays[] = {0, 20, 100};
  constexpr std::size_t n = std::size(delays);
  std::printf(
      "row 4: %zu bytes through linesim at 9600 bit/s, 0, 20 and 100 ms delay each way; "
      "ours and sz -w 8192 into rz, all side by side, each on its own line\n",
      slow_size);
  const std::string data = make_data(slow_size, 2);
  const Transfer t = one_file(data);
  const bool lrzsz = !say_if_missing(zmodem_windowed_peer);
  std::vector<OurRun> our(n);
  std::vector<PeerRun> sz(n);
  std::vector<LineFigures> lines(n);
  std::vector<std::function<void()>> jobs;
  const std::string probe = make_data(2 * 960, 3);
  for (std::size_t d = 0; d < n; ++d) {
    jobs.push_back(
        [&, d] { our[d] = ours_on_linesim(ours, slow_options(delays[d]), t, slow_guard); });
    if (lrzsz) {
      jobs.push_back([&, d] {
        sz[d] = peer_on_linesim(zmodem_windowed_peer, slow_options(delays[d]), t, slow_guard);
      });
    }
    jobs.push_back([&, d] { lines[d] = measure_line(slow_options(delays[d]), probe, 10); });
  }
  run_all(jobs, paced_at_once);
  int result = 0;
  std::string summary;
  for (std::size_t d = 0; d < n; ++d) {
    const OurRun& r = our[d];
    const double our_share = r.worked ? share_of_slow_line(slow_size, r.command_seconds) : -1;
    const double sz_share = sz[d].worked ? share_of_slow_line(slow_size, sz[d].seconds) : -1;
    std::printf("  %3d ms: the line streams %.1f bytes/s, one-byte round trip %.1f ms\n", delays[d],
                lines[d].raw, lines[d].rtt.median * 1e3);
    if (r.worked) {
      std::printf("  %3d ms: ours %.4f of 960 bytes/s (%s)\n", delays[d], our_share,
                  phases(r).c_str());
    } else {
      std::printf("  %3d ms: ours BROKEN RUN: %s\n", delays[d], r.problem.c_str());
      result = 1;
    }
    if (lrzsz && sz[d].worked) {
      std::printf("  %3d ms: sz  %.4f of 960 bytes/s (%.2f s; %s)\n", delays[d], sz_share,
                  sz[d].seconds, sz[d].note.c_str());
    } else if (lrzsz) {
      std::printf("  %3d ms: sz  did not work: %s\n", delays[d], sz[d].note.c_str());
    }
    char cell[160];
    std::snprintf(cell, sizeof cell, "%s%d ms: ours %s, ZMODEM %s, ours/ZMODEM %s", d ? "; " : "",
                  delays[d], figure(our_share, "%.4f").c_str(), figure(sz_share, "%.4f").c_str(),
                  ratio_text(our_share, sz_share).c_str());
    summary += cell;
  }
  std::printf("ROW 4 9600 bit/s share of 960 bytes/s (goal >= 0.985 at every delay): %s\n",
              summary.c_str());
  return result;
}

int one_flip_row() {
  constexpr std::uint64_t flip_at = 75'000;  // well inside the data, past its first 50 KB
  constexpr int noise_seeds = 3;
  constexpr const char* noise = "1e-5";
  const Variant* variants[] = {&ours, &classic};
  std::printf(
      "row 5: %zu bytes through linesim at 9600 bit/s: a clean run and one with byte "
      "%llu from the server flipped (--flip-at-ab), ours and classic; and %s flips a "
      "byte each way, seeds 1..%d; all side by side\n",
      slow_size, static_cast<unsigned long long>(flip_at), noise, noise_seeds);
  const std::string data = make_data(slow_size, 8);
  const Transfer t = one_file(data);
  OurRun clean[2], flipped[2], noisy[2][noise_seeds];
  LineFigures line;
  std::vector<std::function<void()>> jobs;
  for (int v = 0; v < 2; ++v) {
    jobs.push_back(
        [&, v] { clean[v] = ours_on_linesim(*variants[v], slow_options(0), t, slow_guard); });
    jobs.push_back([&, v] {
      std::vector<std::string> o = slow_options(0);
      o.insert(o.end(), {"--flip-at-ab", std::to_string(flip_at)});
      flipped[v] = ours_on_linesim(*variants[v], o, t, slow_guard);
    });
    for (int s = 0; s < noise_seeds; ++s) {
      jobs.push_back([&, v, s] {
        std::vector<std::string> o = slow_options(0);
        o.insert(o.end(),
                 {"--flip-ab", noise, "--flip-ba", noise, "--seed", std::to_string(s + 1)});
        noisy[v][s] = ours_on_linesim(*variants[v], o, t, slow_guard);
      });
    }
  }
  jobs.push_back([&] { line = measure_line(slow_options(0), make_data(960, 3), 20); });
  run_all(jobs, paced_at_once);
  const double rtt = line.rtt.median;
  std::printf("  the line: one-byte round trip %.1f ms (median of 20)\n", rtt * 1e3);
  int result = 0;
  std::string costs;
  double cost[2] = {-1, -1}, medians[2] = {-1, -1};
  for (int v = 0; v < 2; ++v) {
    const char* name = variants[v]->name;
    if (!clean[v].worked) {
      std::printf("  %-7s clean: BROKEN RUN: %s\n", name, clean[v].problem.c_str());
      result = 1;
    } else {
      std::printf("  %-7s clean:   %s\n", name, phases(clean[v]).c_str());
    }
    if (!flipped[v].worked) {
      std::printf("  %-7s flipped: %s, %ld flips applied: %s\n", name,
                  outcome_name(flipped[v].outcome), flipped[v].flips, flipped[v].problem.c_str());
    } else {
      std::printf("  %-7s flipped: %s; %ld flip applied\n", name, phases(flipped[v]).c_str(),
                  flipped[v].flips);
    }
    char cell[256];
    if (clean[v].worked && flipped[v].worked) {
      cost[v] = flipped[v].command_seconds - clean[v].command_seconds;
      std::snprintf(cell, sizeof cell,
                    "%s%s %.3f s (beyond one round trip: %.3f s, %.0f bytes' time at 960 B/s)",
                    v ? "; " : "", name, cost[v], cost[v] - rtt,
                    (cost[v] - rtt) * slow_line_bytes_per_second);
    } else {
      std::snprintf(cell, sizeof cell, "%s%s n/a", v ? "; " : "", name);
    }
    costs += cell;
    std::vector<double> shares;
    std::string seeds;
    for (int s = 0; s < noise_seeds; ++s) {
      const OurRun& r = noisy[v][s];
      shares.push_back(r.worked ? share_of_slow_line(slow_size, r.command_seconds) : 0);
      char note[200];
      std::snprintf(note, sizeof note, "\n    seed %d: %.4f (%s, %ld flips)", s + 1, shares.back(),
                    outcome_name(r.outcome), r.flips);
      seeds += note + (r.worked ? "" : ": " + r.problem);
    }
    medians[v] = median(shares);
    std::printf("  %-7s %s each way:%s\n", name, noise, seeds.c_str());
  }
  std::printf(
      "ROW 5 one flipped byte at 9600 bit/s, cost against the clean run: %s; ours/classic %s "
      "(goal: about one round trip of %.3f s plus one frame's time)\n",
      costs.c_str(), ratio_text(cost[0], cost[1]).c_str(), rtt);
  std::printf(
      "ROW 5 %s flips a byte each way at 9600 bit/s, goodput share of 960 bytes/s, median "
      "of %d seeds: ours %.4f, classic %.4f: ours/classic %s (goal >= 1)\n",
      noise, noise_seeds, medians[0], medians[1], ratio_text(medians[0], medians[1]).c_str());
  return result;
}

int noise_row() {
  constexpr const char* rates[] = {"1e-4", "2e-4"};
  constexpr int seeds = 20;
  constexpr std::size_t size = 150'000;
  std::printf(
      "row 6: %zu bytes through linesim at 1 Mbit/s with flips each way, %d seeds a rate, "
      "ten side by side\n",
      size, seeds);
  const std::string data = make_data(size, 9);
  const Transfer t = one_file(data);
  std::vector<std::vector<OurRun>> runs(std::size(rates), std::vector<OurRun>(seeds));
  std::vector<std::function<void()>> jobs;
  for (std::size_t i = 0; i < std::size(rates); ++i) {
    for (int s = 0; s < seeds; ++s) {
      jobs.push_back([&, i, s] {
        runs[i][s] = ours_on_linesim(ours,
                                     {"--rate", "1000000", "--flip-ab", rates[i], "--flip-ba",
                                      rates[i], "--seed", std::to_string(s + 1)},
                                     t, 180);
      });
    }
  }
  run_all(jobs, 10);
  int result = 0;
  for (std::size_t i = 0; i < std::size(rates); ++i) {
    int count[5] = {};
    std::vector<double> times;
    for (int s = 0; s < seeds; ++s) {
      const OurRun& r = runs[i][s];
      ++count[int(r.outcome)];
      if (r.worked) times.push_back(r.command_seconds);
      if (r.outcome == Outcome::broken) result = 1;
      if (!r.worked) {
        std::printf("  %s seed %d: %s, %ld flips: %s\n", rates[i], s + 1, outcome_name(r.outcome),
                    r.flips, r.problem.c_str());
      }
    }
    std::printf("  %s: seconds of the intact ones %s\n", rates[i], spread(times, 1).c_str());
    std::printf(
        "ROW 6 noise %s flips a byte each way: %d of %d complete intact (goal %d of %d); "
        "%d reported failed, %d hung, %d confirmed but differ (must be 0), %d not set up\n",
        rates[i], count[int(Outcome::intact)], seeds, seeds, seeds, count[int(Outcome::failed)],
        count[int(Outcome::hung)], count[int(Outcome::wrong)], count[int(Outcome::broken)]);
  }
  return result;
}

// A loopback port nobody listens on now.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

int tcp_row() {
  const std::size_t size = quick ? 50'000'000 : 200'000'000;
  constexpr int rounds = 3;
  std::printf(
      "row 7: a %zu-byte file over TCP on loopback, %d rounds: our server on --line "
      "listen:PORT, the getter on tcp:127.0.0.1:PORT; socat the same way round\n",
      size, rounds);
  const std::string data = make_data(size, 5);
  const Transfer t = one_file(data);
  const bool have_socat = !say_if_missing(socat_peer);
  std::vector<double> our, socat;
  int result = 0;
  for (int round = 1; round <= rounds; ++round) {
    const int port = free_port();
    if (port < 0) {
      std::printf("  BROKEN: no free loopback port\n");
      return 1;
    }
    const std::string p = std::to_string(port);
    const OurRun r = run_ours(ours, Ends{"listen:" + p, "tcp:127.0.0.1:" + p}, t, 300);
    if (r.worked) {
      our.push_back(double(size) / r.command_seconds);
      std::printf("  round %d: ours %.1f MB/s (%s)\n", round, our.back() / 1e6, phases(r).c_str());
    } else {
      std::printf("  round %d: ours BROKEN RUN: %s\n", round, r.problem.c_str());
      result = 1;
    }
    if (!have_socat) continue;
    const int socat_port = free_port();
    const PeerRun s =
        run_peer(socat_peer, Ends{std::to_string(socat_port), std::to_string(socat_port)}, t, 120);
    if (s.worked) {
      socat.push_back(double(size) / s.seconds);
      std::printf("  round %d: socat %.1f MB/s (%.3f s)\n", round, socat.back() / 1e6, s.seconds);
    } else {
      std::printf("  round %d: socat did not work: %s\n", round, s.note.c_str());
    }
  }
  std::printf("ROW 7 TCP loopback %zu MB: ours %s MB/s, socat %s MB/s: ratio %s (goal >= 0.9)\n",
              size / 1'000'000, spread(our, 1e6).c_str(), spread(socat, 1e6).c_str(),
              ratio_text(median(our), median(socat)).c_str());
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::set<int> rows;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--row") == 0 && i + 1 < argc &&
               !(rows = bench::parse_rows(argv[i + 1], 7)).empty()) {
      ++i;
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--row N[,N...]]  (rows 1 to 7)\n", argv[0]);
      return 2;
    }
  }
  if (rows.empty()) rows = quick ? std::set<int>{1, 2, 3, 7} : std::set<int>{1, 2, 3, 4, 5, 6, 7};
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows as soon as it is known
  const std::function<int()> row_of[] = {many_files_row, big_file_row, fixed_cost_row,
                                         slow_line_row,  one_flip_row, noise_row,
                                         tcp_row};
  int result = 0;
  for (int row : rows) {
    const double start = now_seconds();
    result |= row_of[row - 1]();
    std::printf("  (row %d took %.0f s)\n", row, now_seconds() - start);
  }
  return result;
}
