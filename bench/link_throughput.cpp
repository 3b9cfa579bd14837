// Prints the link protocol's throughput between two processes of the program, beside other
// programs on the same kind of line, in four parts:
//   (a) a fast pty pair (an unthrottled line simulator), 20 MB: ours, then C-Kermit and lrzsz
//       (XMODEM-1K and ZMODEM), in MB/s; the classic link also against its own limit there,
//       worked out from the pair's one-byte round trip and raw rate;
//   (b) 9600 bit/s with 0, 20 and 100 ms one-way delay: ours as a share of the line's
//       960 bytes/s, beside lrzsz on the undelayed line;
//   (c) 9600 bit/s with bit flips at 5e-4 per byte both ways: the goodput of ours and of lrzsz
//       ZMODEM over several seeds, a failed transfer counting as none;
//   (d) TCP over loopback: ours with one copy on listen:PORT and the other on tcp:, beside socat
//       moving the same file.
// Ours runs twice wherever it runs: as started with no option ("extended": the fast link, where
// both copies offer it) and with --link classic. A program that refuses an option (exit status 2)
// gets "n/a" in that variant's rows. --quick skips (b) and (c).
//
// Peers: kermit (Debian ckermit), sz/rz/sx/rx (lrzsz), socat (socat); one that is not installed
// is skipped. The figures are printed, never judged: only a broken run of ours on a clean line,
// or a run that could not be set up, fails the benchmark; under noise a failed transfer is a
// figure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/process.h"
#include "tests/support.h"

namespace {

constexpr std::size_t fast_size = 20'000'000;
constexpr std::size_t slow_size = 100'000;
constexpr std::size_t noisy_size = 40'000;
constexpr int round_trips = 2000;
constexpr int line_round_trips = 20;  // on the 9600 bit/s lines, where each takes milliseconds
constexpr int fast_rounds = 3;
constexpr int noise_seeds = 5;
constexpr const char* noise_rate = "5e-4";
constexpr int slow_delays_ms[] = {0, 20, 100};
// The classic protocol's cost of one full 1024-byte buffer: byte-times on the line and one-byte
// round trips (four checksum replies and the DC1 that asks for the next buffer).
constexpr double buffer_bytes = 1024;
constexpr double buffer_byte_times = 1033;
constexpr double buffer_round_trips = 5;
constexpr double slow_line_bytes_per_second = 960;  // 9600 bit/s, 8N1
// How long the server may take to show its prompt again once the getter has gone: its own
// time-out, if it was left waiting, and a margin.
constexpr int server_return_seconds = 30;

using namespace bench;

// One way of running our program: the options added to both copies' command lines.
struct Variant {
  const char* name;
  std::vector<std::string> options;
  std::string refusal;  // why the program would not run with them; empty when it does
};

std::vector<Variant> variants = {{"ours, extended", {}, {}},
                                 {"ours, classic", {"--link", "classic"}, {}}};
constexpr std::size_t extended = 0, classic = 1;

// The program's complaint about options it does not take (exit status 2 before it starts), or
// nothing when it takes them.
std::string refusal_of(const std::vector<std::string>& options) {
  if (options.empty()) return {};
  test::TempDir dir;
  std::vector<std::string> args = {binary};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("--version");
  auto p = spawn(args, dir.path());
  int status = p->wait_exit(10);
  if (status == 2) return tail(p->err, 200);
  return {};
}

// When a text first showed in a growing output.
class Mark {
 public:
  explicit Mark(std::string needle) : needle_(std::move(needle)) {}
  void check(const std::string& out, double now) {
    if (at >= 0) return;
    std::size_t from = scanned_ > needle_.size() ? scanned_ - needle_.size() : 0;
    if (out.find(needle_, from) != std::string::npos) at = now;
    scanned_ = out.size();
  }
  double at = -1;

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

// The --line values of the serving copy and of the getter, or the slave paths a peer's two
// ends run on (for socat, the port).
struct Ends {
  std::string a, b;
};

enum class Outcome { intact, failed, wrong, hung, refused, broken };

struct OurRun {
  Outcome outcome = Outcome::broken;
  bool worked = false;          // B ended well, both texts seen, the file identical
  double transfer_seconds = 0;  // "Receiving file(s)" to "File(s) received." in B's output
  double total_seconds = 0;     // B's whole run: start-up, command-file typing, transfer, quit
  long flips = 0;               // what the line simulator flipped, when there was one
  std::string shown;            // the failure messages B showed
  std::string problem;
};

// One G of the file by a copy running a command file from a copy serving the line.
OurRun run_ours(const Variant& variant, const Ends& line, const std::string& data,
                int guard_seconds) {
  OurRun r;
  test::TempDir dir_a, dir_b;
  dir_a.write("DATA.BIN", data);
  dir_b.write("RUN.CMD", "g data.bin\r|s");
  auto command = [&](const std::string& line_name) {
    std::vector<std::string> args = {binary};
    args.insert(args.end(), variant.options.begin(), variant.options.end());
    args.insert(args.end(), {"--line", line_name});
    return args;
  };
  auto a = spawn(command(line.a), dir_a.path());
  if (!a->wait_for_output("A=>")) {
    if (a->poll_exit(0) && a->wait_exit(1) == 2) {
      r.outcome = Outcome::refused;
      r.problem = "the program refused its options: " + tail(a->err, 200);
    } else {
      r.problem = "the server showed no prompt; it said: " + tail(a->out + a->err, 200);
    }
    return r;
  }
  std::size_t served_from = a->out.size();
  double start = now_seconds();
  std::vector<std::string> getter = command(line.b);
  getter.push_back("run.cmd");
  auto b = spawn(getter, dir_b.path());
  Mark begun("Receiving file(s)"), ended(" 1 File(s) received.");
  bool hung = false;
  // Both consoles are read all along: a console nobody reads stalls its program.
  while (!b->poll_exit(20)) {
    a->poll_exit(0);
    double now = now_seconds();
    begun.check(b->out, now);
    ended.check(b->out, now);
    if (now - start > guard_seconds) {
      hung = true;
      break;
    }
  }
  double now = now_seconds();
  begun.check(b->out, now);
  ended.check(b->out, now);
  r.total_seconds = now - start;
  int status = -1;
  if (hung) {
    b->signal(SIGKILL);
    b->wait_exit(5);
  } else {
    status = b->wait_exit(1);
  }
  // A key typed while the server is still in a transfer would be taken as the operator's: it
  // is told to quit only once it shows its prompt again.
  double back_by = now_seconds() + server_return_seconds;
  while (a->out.find("A=>", served_from) == std::string::npos && now_seconds() < back_by) {
    if (a->poll_exit(50)) break;
  }
  bool server_quit = false;
  if (a->out.find("A=>", served_from) != std::string::npos) {
    a->type("q\r");
    server_quit = a->wait_exit(10) != -1;
  }
  if (!server_quit) a->signal(SIGKILL);

  const bool same = dir_b.read("DATA.BIN") == data;
  const bool reported = ended.at >= 0;
  if (begun.at >= 0 && reported) r.transfer_seconds = ended.at - begun.at;
  r.worked = !hung && status == 0 && same && begun.at >= 0 && reported;
  r.outcome = hung       ? Outcome::hung
              : r.worked ? Outcome::intact
              : reported ? Outcome::wrong
                         : Outcome::failed;
  if (!r.worked || !server_quit) {
    r.problem = hung ? "HUNG: the getter was still running after " + std::to_string(guard_seconds) +
                           " s and was killed"
                     : "getter exit status " + std::to_string(status) +
                           (same ? ", file identical" : ", FILE NOT IDENTICAL");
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

OurRun run_ours_on_linesim(const Variant& variant, const std::vector<std::string>& line_options,
                           const std::string& data, int guard_seconds) {
  return on_linesim(line_options, &OurRun::problem,
                    [&](const Ends& ends) { return run_ours(variant, ends, data, guard_seconds); });
}

double rate_of(const OurRun& r, std::size_t size) {
  return r.worked ? double(size) / r.transfer_seconds : 0;
}

struct PeerRun {
  bool worked = false;
  double seconds = 0;
  long flips = 0;
  std::string note;
};

struct Peer {
  std::string name;
  std::function<std::vector<std::string>(const std::string&)> sender, receiver;
  bool sender_opens;
  bool padded;  // the receiver may keep ^Z padding after the data
  std::vector<std::string> programs;
};

bool installed(const Peer& peer) {
  return std::all_of(peer.programs.begin(), peer.programs.end(),
                     [](const std::string& p) { return test::installed(p); });
}

// A peer program's transfer: the sender in a directory holding data.bin, the receiver in an empty
// one, the sender given end a and the receiver end b. The side that waits starts first and gets
// half a second to open its line; the time runs from starting the side that opens the exchange
// to the receiver's end, when the file is complete.
PeerRun run_peer(const Peer& peer, const Ends& ends, const std::string& data, int guard_seconds) {
  PeerRun r;
  test::TempDir dir_s, dir_r;
  dir_s.write("data.bin", data);
  auto start_sender = [&] { return spawn(peer.sender(ends.a), dir_s.path()); };
  auto start_receiver = [&] { return spawn(peer.receiver(ends.b), dir_r.path()); };
  auto waits = peer.sender_opens ? start_receiver() : start_sender();
  double ready = now_seconds() + 0.5;
  while (now_seconds() < ready && !waits->poll_exit(20)) {
  }
  double start = now_seconds();
  auto opens = peer.sender_opens ? start_sender() : start_receiver();
  test::Process& recv = peer.sender_opens ? *waits : *opens;
  test::Process& send = peer.sender_opens ? *opens : *waits;
  // Once one side has ended the other gets a grace: a side left waiting for a partner that is
  // gone would otherwise sit out the whole guard time.
  constexpr double grace_seconds = 5;
  double first_end = -1, recv_end = -1, send_end = -1;
  std::string stuck;
  for (;;) {
    bool send_ended = send.poll_exit(0), recv_ended = recv.poll_exit(0);
    double now = now_seconds();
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
    (send_ended ? recv : send).poll_exit(20);
  }
  r.seconds = (recv_end >= 0 ? recv_end : now_seconds()) - start;
  for (test::Process* p : {&send, &recv}) {
    if (!p->poll_exit(0)) p->signal(SIGKILL);
  }
  int send_status = send.wait_exit(5), recv_status = recv.wait_exit(5);
  std::string said = "; sender said: " + tail(send.out + send.err, 200) +
                     "; receiver said: " + tail(recv.out + recv.err, 200);
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir_r.path(), ec)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  std::string got = names.size() == 1 ? dir_r.read(names[0]) : std::string();
  if (names.size() != 1) {
    r.note = std::to_string(names.size()) + " files received";
  } else if (got == data) {
    r.worked = true;
    r.note = "file identical";
  } else if (peer.padded && got.size() > data.size() && got.compare(0, data.size(), data) == 0 &&
             got.find_first_not_of('\x1a', data.size()) == std::string::npos) {
    r.worked = true;
    r.note = "file identical up to the data's length, then " +
             std::to_string(got.size() - data.size()) + " bytes of ^Z padding";
  } else {
    auto diff =
        std::mismatch(got.begin(), got.begin() + std::min(got.size(), data.size()), data.begin());
    r.note = "FILE DIFFERS: " + std::to_string(got.size()) +
             " bytes received, first difference at " + std::to_string(diff.first - got.begin());
  }
  // A receiver that ended well with the whole file has done the transfer, whatever became of
  // the sender. So has a sender that ended well when the receiver holds the whole file but sat
  // on in its closing wait (rz waits up to 30 s for an "OO" that noise took): the sender ends
  // only once the receiver has confirmed the file, so it is timed to the sender's end.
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
  if (!r.worked) r.note += said;
  return r;
}

PeerRun run_peer_on_linesim(const Peer& peer, const std::vector<std::string>& line_options,
                            const std::string& data, int guard_seconds) {
  return on_linesim(line_options, &PeerRun::note,
                    [&](const Ends& ends) { return run_peer(peer, ends, data, guard_seconds); });
}

std::vector<std::string> on_line(const std::string& command, const std::string& path) {
  // The line is the program's standard input and output; "$0" is the path.
  return {"/bin/sh", "-c", "exec " + command + " < \"$0\" > \"$0\"", path};
}

std::vector<std::string> kermit(const std::string& path, const std::string& action) {
  // Without an init file, in batch mode, no carrier or flow control on a pty, streaming since
  // the pair is reliable, and only the control characters that must be are prefixed.
  std::vector<std::string> args = {
      "kermit",
      "-Y",
      "-H",
      "-B",
      "-l",
      path,
      "-b",
      "38400",
      "-C",
      "set carrier-watch off, set flow-control none, set streaming on, set reliable on, "
      "set prefixing minimal",
      "-i"};
  if (action == "send") {
    args.insert(args.end(), {"-s", "data.bin"});
  } else {
    args.push_back("-r");
  }
  return args;
}

const Peer kermit_peer = {"C-Kermit",
                          [](const std::string& p) { return kermit(p, "send"); },
                          [](const std::string& p) { return kermit(p, "receive"); },
                          true,
                          false,
                          {"kermit"}};
const Peer xmodem_peer = {"lrzsz XMODEM-1K (sx -k / rx)",
                          [](const std::string& p) { return on_line("sx -q -b -k data.bin", p); },
                          [](const std::string& p) { return on_line("rx -q -b data.bin", p); },
                          false,
                          true,
                          {"sx", "rx"}};
// lrzsz's ZMODEM with sz given a window of that many bytes (0: none).
Peer zmodem(int window) {
  const std::string w = window > 0 ? " -w " + std::to_string(window) : "";
  return {"lrzsz ZMODEM (sz" + w + " / rz)",
          [w](const std::string& p) { return on_line("sz -q -b" + w + " data.bin", p); },
          [](const std::string& p) { return on_line("rz -q -b", p); },
          false,
          false,
          {"sz", "rz"}};
}
const Peer zmodem_peer = zmodem(0);
// On a slow line sz without a window writes far ahead into the line simulator's buffer and gives
// up waiting for the receiver (exit 128, the first 32 KiB received); a window keeps it paced.
const Peer zmodem_windowed_peer = zmodem(8192);
// Through noise a small window does better: a repeat resends all that followed the bad
// subpacket. Of the windows tried at 5e-4 flips a byte (8192 down to 256 bytes), 512 and 256
// did best, about twice the goodput of 8192.
const Peer zmodem_noise_peer = zmodem(512);
// Plain bytes over a loopback connection, the end given being the port: the receiver listens.
const Peer socat_peer = {
    "socat (TCP over loopback)",
    [](const std::string& port) {
      return std::vector<std::string>{"socat", "-u", "OPEN:data.bin", "TCP:127.0.0.1:" + port};
    },
    [](const std::string& port) {
      return std::vector<std::string>{
          "socat", "-u", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr", "CREATE:data.bin"};
    },
    true,
    false,
    {"socat"}};

std::string peer_line(const std::string& label, const PeerRun& r, std::size_t size, double scale,
                      const char* unit) {
  char text[1024];
  if (r.worked) {
    std::snprintf(text, sizeof text, "  %-30s %9.2f %s (%.2f s; %s)\n", label.c_str(),
                  double(size) / r.seconds / scale, unit, r.seconds, r.note.c_str());
  } else {
    std::snprintf(text, sizeof text, "  %-30s did not work: %s\n", label.c_str(), r.note.c_str());
  }
  return text;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// The variants the program runs with, and a line about each it refuses.
void say_refusals() {
  for (Variant& v : variants) {
    v.refusal = refusal_of(v.options);
    if (!v.refusal.empty()) {
      std::printf("note: %s rows are n/a: the program refuses the option (%s)\n", v.name,
                  v.refusal.c_str());
    }
  }
  if (!variants[classic].refusal.empty()) {
    std::printf(
        "note: a program without --link has only the classic link, so the %s rows show the "
        "classic link too\n",
        variants[extended].name);
  }
}

// A peer's rounds, each run by `run_one` on a fresh line and printed after the summary; the median
// rate, or -1 when none worked or the peer is not installed.
template <typename RunOne>
double peer_rounds(const Peer& peer, std::size_t size, RunOne run_one) {
  if (!installed(peer)) {
    std::printf("  %-30s skipped: not installed\n", peer.name.c_str());
    return -1;
  }
  std::vector<double> rates;
  std::string lines;
  for (int round = 0; round < fast_rounds; ++round) {
    PeerRun run = run_one();
    if (run.worked) rates.push_back(double(size) / run.seconds);
    lines += "  " + peer_line("run " + std::to_string(round + 1), run, size, 1e6, "MB/s");
  }
  if (rates.empty()) {
    std::printf("  %-30s did not work in any of %d runs\n", peer.name.c_str(), fast_rounds);
  } else {
    std::printf("  %-30s %9.2f MB/s median of the %zu of %d runs that worked (%.2f..%.2f)\n",
                peer.name.c_str(), median(rates) / 1e6, rates.size(), fast_rounds,
                *std::min_element(rates.begin(), rates.end()) / 1e6,
                *std::max_element(rates.begin(), rates.end()) / 1e6);
  }
  std::fputs(lines.c_str(), stdout);
  return median(rates);
}

void compare(const char* ours, double our_rate, const Peer& peer, double peer_rate) {
  if (our_rate <= 0) return;
  if (peer_rate > 0) {
    std::printf("  %s faster than %s: %s (at %.2f of its median rate)\n", ours, peer.name.c_str(),
                our_rate > peer_rate ? "yes" : "no", our_rate / peer_rate);
  } else {
    std::printf("  %s faster than %s: not known, the peer did not run\n", ours, peer.name.c_str());
  }
}

int fast_pair(const std::string& data) {
  std::printf(
      "link_throughput (a): a %zu-byte file over a fast pty pair (unthrottled linesim); %d "
      "rounds of: the pair measured, then our G in each variant, each on a fresh linesim\n",
      data.size(), fast_rounds);
  std::vector<double> rtts, raws;
  std::vector<std::vector<double>> our_rates(variants.size()), fractions(variants.size());
  for (int round = 1; round <= fast_rounds; ++round) {
    LineFigures pair = measure_line({}, data, round_trips);
    if (pair.rtt.median < 0 || pair.raw < 0) {
      std::printf("  BROKEN: the pair's round trip or raw rate could not be measured\n");
      return 1;
    }
    double limit =
        buffer_bytes / (buffer_round_trips * pair.rtt.median + buffer_byte_times / pair.raw);
    std::printf(
        "  round %d: pair round trip %.1f us (median of %d; 10%%..90%% %.1f..%.1f us), raw "
        "rate %.1f MB/s, the classic link's limit %.2f MB/s\n",
        round, pair.rtt.median * 1e6, round_trips, pair.rtt.p10 * 1e6, pair.rtt.p90 * 1e6,
        pair.raw / 1e6, limit / 1e6);
    rtts.push_back(pair.rtt.median);
    raws.push_back(pair.raw);
    for (std::size_t i = 0; i < variants.size(); ++i) {
      const Variant& v = variants[i];
      if (!v.refusal.empty()) continue;
      OurRun ours = run_ours_on_linesim(v, {}, data, 300);
      if (ours.outcome == Outcome::refused) {
        variants[i].refusal = ours.problem;
        std::printf("    %s: n/a: %s\n", v.name, ours.problem.c_str());
        continue;
      }
      if (!ours.worked) {
        std::printf("    %s: BROKEN RUN: %s\n", v.name, ours.problem.c_str());
        return 1;
      }
      double rate = rate_of(ours, data.size());
      std::printf(
          "    %-16s %.2f MB/s in the transfer (%.2f s), %.2f MB/s over B's whole run "
          "(%.2f s): %.3f of the pair's raw rate, %.3f of the classic link's limit\n",
          v.name, rate / 1e6, ours.transfer_seconds, double(data.size()) / ours.total_seconds / 1e6,
          ours.total_seconds, rate / pair.raw, rate / limit);
      if (!ours.problem.empty()) std::printf("      note: %s\n", ours.problem.c_str());
      our_rates[i].push_back(rate);
      fractions[i].push_back(rate / limit);
    }
  }
  std::printf(
      "  medians: round trip %.1f us, raw rate %.1f MB/s, so the classic link's limit 1024 / (5 "
      "x RTT + 1033 / raw) = %.2f MB/s\n",
      median(rtts) * 1e6, median(raws) / 1e6,
      buffer_bytes / (buffer_round_trips * median(rtts) + buffer_byte_times / median(raws)) / 1e6);
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (!variants[i].refusal.empty()) {
      std::printf("  %-30s       n/a\n", variants[i].name);
      continue;
    }
    std::printf(
        "  %-30s %9.2f MB/s median in the transfer; %.3f of the classic link's limit, median of "
        "the rounds\n",
        variants[i].name, median(our_rates[i]) / 1e6, median(fractions[i]));
  }

  const Peer* peers[] = {&kermit_peer, &xmodem_peer, &zmodem_peer};
  double peer_rates[std::size(peers)];
  for (std::size_t p = 0; p < std::size(peers); ++p) {
    peer_rates[p] = peer_rounds(*peers[p], data.size(),
                                [&] { return run_peer_on_linesim(*peers[p], {}, data, 300); });
  }
  std::printf(
      "  (peers timed from starting the side that opens the exchange, the other already "
      "waiting, to the receiver's end, or the sender's when the receiver held the whole file "
      "but sat on in its closing wait; rx flushes its line as it leaves, so on a pty its last "
      "ACK can be lost and sx left waiting)\n");
  for (std::size_t i = 0; i < variants.size(); ++i) {
    for (std::size_t p = 0; p < std::size(peers); ++p) {
      compare(variants[i].name, variants[i].refusal.empty() ? median(our_rates[i]) : -1, *peers[p],
              peer_rates[p]);
    }
  }
  return 0;
}

// A line's streaming rate as printed beside the figures set against it.
std::string measured_rate(const LineFigures& line) {
  if (line.raw < 0) return "NOT MEASURED";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f bytes/s", line.raw);
  return text;
}

std::vector<std::string> slow_options(int delay_ms) {
  std::vector<std::string> options = {"--rate", "9600"};
  if (delay_ms > 0) options.insert(options.end(), {"--delay", std::to_string(delay_ms)});
  return options;
}

// A run's guard on a 9600 bit/s line: the classic link's time there, twice, and a margin.
int slow_guard(std::size_t size, int delay_ms) {
  double per_buffer =
      buffer_byte_times / slow_line_bytes_per_second + 2 * buffer_round_trips * delay_ms / 1000.0;
  return int(2 * double(size) / buffer_bytes * per_buffer) + 120;
}

int slow_line(const std::string& data) {
  constexpr std::size_t delays = std::size(slow_delays_ms);
  std::printf(
      "link_throughput (b): a %zu-byte file through linesim at 9600 bit/s (960 bytes/s) with "
      "0, 20 and 100 ms one-way delay, the runs side by side, each on its own linesim\n",
      data.size());
  // The lines themselves first, each on a linesim of its own: what the throttle lets through
  // streaming, and the one-byte round trip the delay adds to.
  const std::string probe = make_data(2 * 960, 3);
  std::vector<LineFigures> lines(delays);
  for (std::size_t d = 0; d < delays; ++d) {
    lines[d] = measure_line(slow_options(slow_delays_ms[d]), probe, line_round_trips);
    std::printf(
        "  the line with %3d ms delay measured: %s streaming, one-byte round trip %.1f ms "
        "(median of %d); a streaming rate counts the wait for the first byte\n",
        slow_delays_ms[d], measured_rate(lines[d]).c_str(), lines[d].rtt.median * 1e3,
        line_round_trips);
  }
  std::vector<std::vector<OurRun>> ours(delays, std::vector<OurRun>(variants.size()));
  PeerRun xmodem, zmodem;
  {
    std::vector<std::thread> runs;
    for (std::size_t d = 0; d < delays; ++d) {
      for (std::size_t i = 0; i < variants.size(); ++i) {
        if (!variants[i].refusal.empty()) continue;
        runs.emplace_back([&, d, i] {
          ours[d][i] = run_ours_on_linesim(variants[i], slow_options(slow_delays_ms[d]), data,
                                           slow_guard(data.size(), slow_delays_ms[d]));
        });
      }
    }
    if (installed(xmodem_peer)) {
      runs.emplace_back(
          [&] { xmodem = run_peer_on_linesim(xmodem_peer, slow_options(0), data, 400); });
    }
    if (installed(zmodem_windowed_peer)) {
      runs.emplace_back(
          [&] { zmodem = run_peer_on_linesim(zmodem_windowed_peer, slow_options(0), data, 400); });
    }
    for (auto& t : runs) t.join();
  }
  int result = 0;
  for (std::size_t d = 0; d < delays; ++d) {
    const double delay = slow_delays_ms[d] / 1000.0;
    const double limit = buffer_bytes / (buffer_byte_times / slow_line_bytes_per_second +
                                         2 * buffer_round_trips * delay);
    for (std::size_t i = 0; i < variants.size(); ++i) {
      const Variant& v = variants[i];
      const OurRun& r = ours[d][i];
      if (!v.refusal.empty()) {
        std::printf("  %-16s %3d ms delay: n/a\n", v.name, slow_delays_ms[d]);
        continue;
      }
      if (!r.worked) {
        std::printf("  %-16s %3d ms delay: BROKEN RUN: %s\n", v.name, slow_delays_ms[d],
                    r.problem.c_str());
        result = 1;
        continue;
      }
      double rate = rate_of(r, data.size());
      std::printf(
          "  %-16s %3d ms delay: %6.1f bytes/s, %.4f of the line's 960 bytes/s (%.2f s from "
          "\"Receiving file(s)\" to \"File(s) received.\"; B's whole run %.2f s); the classic "
          "link's limit 1024 / (1033 / 960 + 10 x %.3f) = %.1f bytes/s, %.4f of it\n",
          v.name, slow_delays_ms[d], rate, rate / slow_line_bytes_per_second, r.transfer_seconds,
          r.total_seconds, delay, limit, rate / limit);
    }
  }
  for (const auto& [peer, run] :
       {std::pair{&xmodem_peer, &xmodem}, {&zmodem_windowed_peer, &zmodem}}) {
    if (!installed(*peer)) {
      std::printf("  %-30s skipped: not installed\n", peer->name.c_str());
      continue;
    }
    std::string line = peer_line(peer->name + ", no delay", *run, data.size(), 1, "bytes/s");
    if (run->worked) {
      line.pop_back();
      char share[128];
      std::snprintf(share, sizeof share, "; %.4f of 960 bytes/s, the line measured %s\n",
                    double(data.size()) / run->seconds / slow_line_bytes_per_second,
                    measured_rate(lines[0]).c_str());
      line += share;
    }
    std::fputs(line.c_str(), stdout);
  }
  std::printf(
      "  (linesim lets a line that has gone idle start up to 2 ms early, its burst credit, so a "
      "protocol that turns the line round gains up to 2 ms a turn: about 1%% at five turns a "
      "buffer, which is how a figure can pass the nominal limit; the file's last buffer is "
      "short, too)\n");
  return result;
}

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::intact:
      return "intact";
    case Outcome::failed:
      return "failed (reported)";
    case Outcome::wrong:
      return "WRONG: reported received, file differs";
    case Outcome::hung:
      return "HUNG";
    case Outcome::refused:
      return "refused";
    case Outcome::broken:
      return "not set up";
  }
  return "";
}

// A row of goodputs, one per seed, and their median; a failure counts as none.
void goodput_row(const char* name, const std::vector<double>& goodputs) {
  std::string cells;
  for (double g : goodputs) {
    char cell[16];
    std::snprintf(cell, sizeof cell, " %6.1f", g);
    cells += cell;
  }
  std::printf("  %-30s median %6.1f bytes/s, %.4f of 960 bytes/s; by seed:%s\n", name,
              median(goodputs), median(goodputs) / slow_line_bytes_per_second, cells.c_str());
}

int noisy_line(const std::string& data) {
  std::printf(
      "link_throughput (c): a %zu-byte file through linesim at 9600 bit/s with bit flips at %s "
      "per byte each way (--flip-ab and --flip-ba), seeds 1..%d, every program on the same "
      "seeds, all runs side by side; goodput is the file's size over the transfer's time, none "
      "for a transfer that failed\n",
      data.size(), noise_rate, noise_seeds);
  auto options = [](int seed) {
    std::vector<std::string> o = slow_options(0);
    o.insert(o.end(),
             {"--flip-ab", noise_rate, "--flip-ba", noise_rate, "--seed", std::to_string(seed)});
    return o;
  };
  constexpr int guard = 400;
  std::vector<std::vector<OurRun>> ours(variants.size(), std::vector<OurRun>(noise_seeds));
  std::vector<PeerRun> zmodem(noise_seeds);
  const bool zmodem_there = installed(zmodem_noise_peer);
  {
    std::vector<std::thread> runs;
    for (int s = 0; s < noise_seeds; ++s) {
      for (std::size_t i = 0; i < variants.size(); ++i) {
        if (!variants[i].refusal.empty()) continue;
        runs.emplace_back([&, s, i] {
          ours[i][s] = run_ours_on_linesim(variants[i], options(s + 1), data, guard);
        });
      }
      if (zmodem_there) {
        runs.emplace_back([&, s] {
          zmodem[s] = run_peer_on_linesim(zmodem_noise_peer, options(s + 1), data, guard);
        });
      }
    }
    for (auto& t : runs) t.join();
  }
  int result = 0;
  std::vector<double> our_medians(variants.size(), -1);
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    if (!v.refusal.empty()) {
      std::printf("  %-30s n/a\n", v.name);
      continue;
    }
    std::vector<double> goodputs;
    std::string notes;
    for (int s = 0; s < noise_seeds; ++s) {
      const OurRun& r = ours[i][s];
      goodputs.push_back(rate_of(r, data.size()));
      char note[160];
      std::snprintf(note, sizeof note, "    seed %d: %s, %ld flips applied, %.1f s", s + 1,
                    outcome_name(r.outcome), r.flips,
                    r.worked ? r.transfer_seconds : r.total_seconds);
      notes += note;
      // A failure that said so is what noise is expected to cause; anything else is told whole.
      if (r.outcome == Outcome::failed && !r.shown.empty()) {
        notes += "; it showed " + r.shown;
      } else if (!r.worked) {
        notes += "; " + r.problem;
      }
      notes += "\n";
      if (r.outcome == Outcome::broken) result = 1;
    }
    our_medians[i] = median(goodputs);
    goodput_row(v.name, goodputs);
    std::fputs(notes.c_str(), stdout);
  }
  double zmodem_median = -1;
  if (!zmodem_there) {
    std::printf("  %-30s skipped: not installed\n", zmodem_noise_peer.name.c_str());
  } else {
    std::vector<double> goodputs;
    std::string notes;
    for (int s = 0; s < noise_seeds; ++s) {
      const PeerRun& r = zmodem[s];
      goodputs.push_back(r.worked ? double(data.size()) / r.seconds : 0);
      char note[96];
      std::snprintf(note, sizeof note, "    seed %d: %s, %ld flips applied, %.1f s; ", s + 1,
                    r.worked ? "intact" : "failed", r.flips, r.seconds);
      notes += note + r.note + "\n";
    }
    zmodem_median = median(goodputs);
    goodput_row(zmodem_noise_peer.name.c_str(), goodputs);
    std::fputs(notes.c_str(), stdout);
  }
  std::printf(
      "  (ours timed from \"Receiving file(s)\" to \"File(s) received.\", ZMODEM from starting "
      "sz to rz's end, or sz's when rz sat on in its closing wait)\n");
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (our_medians[i] < 0 || zmodem_median < 0) continue;
    std::printf("  %s goodput above %s: %s (median %.1f against %.1f bytes/s)\n", variants[i].name,
                zmodem_noise_peer.name.c_str(), our_medians[i] > zmodem_median ? "yes" : "no",
                our_medians[i], zmodem_median);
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

int loopback(const std::string& data) {
  std::printf(
      "link_throughput (d): a %zu-byte file over TCP on loopback, %d rounds: our server on "
      "--line listen:PORT, the getter on --line tcp:127.0.0.1:PORT; socat the same way round\n",
      data.size(), fast_rounds);
  int result = 0;
  std::vector<double> our_medians(variants.size(), -1);
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    if (!v.refusal.empty()) {
      std::printf("  %-30s       n/a\n", v.name);
      continue;
    }
    std::vector<double> ours;
    std::string lines;
    for (int round = 1; round <= fast_rounds; ++round) {
      int port = free_port();
      if (port < 0) {
        std::printf("  BROKEN: no free loopback port\n");
        return 1;
      }
      std::string p = std::to_string(port);
      OurRun r = run_ours(v, Ends{"listen:" + p, "tcp:127.0.0.1:" + p}, data, 300);
      if (!r.worked) {
        lines += "    round " + std::to_string(round) + ": BROKEN RUN: " + r.problem + "\n";
        result = 1;
        continue;
      }
      double rate = rate_of(r, data.size());
      ours.push_back(rate);
      char line[160];
      std::snprintf(line, sizeof line,
                    "    round %d: %.2f MB/s in the transfer (%.2f s; B's whole run %.2f s)\n",
                    round, rate / 1e6, r.transfer_seconds, r.total_seconds);
      lines += line;
    }
    if (ours.empty()) {
      std::printf("  %-30s did not work in any round\n", v.name);
    } else {
      our_medians[i] = median(ours);
      std::printf("  %-30s %9.2f MB/s median of %zu rounds\n", v.name, our_medians[i] / 1e6,
                  ours.size());
    }
    std::fputs(lines.c_str(), stdout);
  }
  double socat_rate = peer_rounds(socat_peer, data.size(), [&] {
    int port = free_port();
    return run_peer(socat_peer, Ends{std::to_string(port), std::to_string(port)}, data, 60);
  });
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (our_medians[i] > 0 && socat_rate > 0) {
      std::printf("  %s at %.3f of socat's rate\n", variants[i].name, our_medians[i] / socat_rate);
    }
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else {
      std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows as soon as it is known
  say_refusals();
  int result = fast_pair(make_data(fast_size, 1));
  if (!quick) {
    result |= slow_line(make_data(slow_size, 2));
    result |= noisy_line(make_data(noisy_size, 4));
  } else {
    std::printf("link_throughput (b), (c): skipped (--quick)\n");
  }
  result |= loopback(make_data(fast_size, 5));
  return result;
}
