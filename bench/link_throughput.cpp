// Prints the link protocol's throughput between two processes of the program. On a fast pty pair
// (an unthrottled line simulator) our G is set against the protocol's own limit there, worked
// out from the pair's one-byte round trip and raw rate, and against C-Kermit and lrzsz moving the
// same file on the same kind of pair. On a 9600 bit/s line, with and without a one-way delay, it
// is set against that line's limit. --quick skips the 9600 bit/s part. The figures are printed,
// never judged: only a broken run of ours fails the benchmark.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/process.h"
#include "tests/support.h"

namespace {

constexpr std::size_t fast_size = 20'000'000;
constexpr std::size_t slow_size = 100'000;
constexpr int round_trips = 2000;
constexpr int line_round_trips = 20;  // on the 9600 bit/s lines, where each takes milliseconds
constexpr int fast_rounds = 3;
// The protocol's cost of one full 1024-byte buffer: byte-times on the line and one-byte round
// trips (four checksum replies and the DC1 that asks for the next buffer).
constexpr double buffer_bytes = 1024;
constexpr double buffer_byte_times = 1033;
constexpr double buffer_round_trips = 5;
constexpr double slow_line_bytes_per_second = 960;  // 9600 bit/s, 8N1
constexpr double slow_delay_seconds = 0.020;

using namespace bench;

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

struct OurRun {
  bool worked = false;          // B ended well, both texts seen, the file identical
  double transfer_seconds = 0;  // "Receiving file(s)" to "File(s) received." in B's output
  double total_seconds = 0;     // B's whole run: start-up, command-file typing, transfer, quit
  std::string problem;
};

// One G of the file by a copy running a command file from a copy serving the line.
OurRun run_ours(const std::vector<std::string>& line_options, const std::string& data,
                int guard_seconds) {
  OurRun r;
  Cable cable(line_options);
  if (!cable.ok()) {
    r.problem = "the line simulator did not start";
    return r;
  }
  test::TempDir dir_a, dir_b;
  dir_a.write("DATA.BIN", data);
  dir_b.write("RUN.CMD", "g data.bin\r|s");
  auto a = spawn({binary, "--line", cable.a}, dir_a.path());
  if (!a->wait_for_output("A=>")) {
    r.problem = "the server showed no prompt";
    return r;
  }
  double start = now_seconds();
  auto b = spawn({binary, "--line", cable.b, "run.cmd"}, dir_b.path());
  Mark begun("Receiving file(s)"), ended("File(s) received.");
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
  bool same = dir_b.read("DATA.BIN") == data;
  a->type("q\r");
  bool server_quit = a->wait_exit(10) != -1;
  if (!server_quit) a->signal(SIGKILL);
  if (begun.at >= 0 && ended.at >= 0) r.transfer_seconds = ended.at - begun.at;
  r.worked = !hung && status == 0 && same && begun.at >= 0 && ended.at >= 0;
  if (!r.worked || !server_quit) {
    r.problem = hung ? "HUNG: the getter was still running after " + std::to_string(guard_seconds) +
                           " s and was killed"
                     : "getter exit status " + std::to_string(status) +
                           (same ? ", file identical" : ", FILE NOT IDENTICAL");
    if (std::string f = failure_messages(b->out); !f.empty()) r.problem += "; it showed " + f;
    if (!server_quit) r.problem += "; the server did not quit when asked";
    r.problem += "; getter's last output: " + tail(b->out, 300);
  }
  return r;
}

struct PeerRun {
  bool worked = false;
  double seconds = 0;
  std::string note;
};

// A peer program's transfer: the sender in a directory holding data.bin, the receiver in an empty
// one, each given the slave path of its end. The side that waits starts first and gets half a
// second to open its line; the time runs from starting the side that opens the exchange to the
// receiver's end, when the file is complete. `padded`: the receiver may keep ^Z padding after
// the data.
template <typename Command>
PeerRun run_peer(const std::vector<std::string>& line_options, const std::string& data,
                 Command sender, Command receiver, bool sender_opens, bool padded,
                 int guard_seconds) {
  PeerRun r;
  Cable cable(line_options);
  if (!cable.ok()) {
    r.note = "the line simulator did not start";
    return r;
  }
  test::TempDir dir_s, dir_r;
  dir_s.write("data.bin", data);
  auto waits =
      sender_opens ? spawn(receiver(cable.b), dir_r.path()) : spawn(sender(cable.a), dir_s.path());
  double ready = now_seconds() + 0.5;
  while (now_seconds() < ready && !waits->poll_exit(20)) {
  }
  double start = now_seconds();
  auto opens =
      sender_opens ? spawn(sender(cable.a), dir_s.path()) : spawn(receiver(cable.b), dir_r.path());
  test::Process& recv = sender_opens ? *waits : *opens;
  test::Process& send = sender_opens ? *opens : *waits;
  // Once one side has ended the other gets a grace: a side left waiting for a partner that is
  // gone would otherwise sit out the whole guard time.
  constexpr double grace_seconds = 5;
  double first_end = -1, recv_end = -1;
  std::string stuck;
  for (;;) {
    bool send_ended = send.poll_exit(0), recv_ended = recv.poll_exit(0);
    double now = now_seconds();
    if (recv_ended && recv_end < 0) recv_end = now;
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
  } else if (padded && got.size() > data.size() && got.compare(0, data.size(), data) == 0 &&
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
  // the sender; anything else is a failure of the run.
  r.worked = r.worked && recv_end >= 0 && recv_status == 0;
  if (!stuck.empty()) r.note += "; " + stuck + ", killed";
  if (send_status != 0 || recv_status != 0) {
    r.note += "; exit status sender " + std::to_string(send_status) + ", receiver " +
              std::to_string(recv_status);
  }
  if (!r.worked) r.note += said;
  return r;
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

struct Peer {
  const char* name;
  std::vector<std::string> (*sender)(const std::string&);
  std::vector<std::string> (*receiver)(const std::string&);
  bool sender_opens;
  bool padded;
};

const Peer kermit_peer = {"C-Kermit", [](const std::string& p) { return kermit(p, "send"); },
                          [](const std::string& p) { return kermit(p, "receive"); }, true, false};
const Peer xmodem_peer = {"lrzsz XMODEM-1K (sx -k / rx)",
                          [](const std::string& p) { return on_line("sx -q -b -k data.bin", p); },
                          [](const std::string& p) { return on_line("rx -q -b data.bin", p); },
                          false, true};
const Peer zmodem_peer = {
    "lrzsz ZMODEM (sz / rz)", [](const std::string& p) { return on_line("sz -q -b data.bin", p); },
    [](const std::string& p) { return on_line("rz -q -b", p); }, false, false};
// On a slow line sz without a window writes far ahead into the line simulator's buffer and gives
// up waiting for the receiver (exit 128, the first 32 KiB received); a window keeps it paced.
const Peer zmodem_windowed_peer = {
    "lrzsz ZMODEM (sz -w 8192 / rz)",
    [](const std::string& p) { return on_line("sz -q -b -w 8192 data.bin", p); },
    [](const std::string& p) { return on_line("rz -q -b", p); }, false, false};

PeerRun run_peer(const Peer& peer, const std::vector<std::string>& line_options,
                 const std::string& data, int guard_seconds) {
  return run_peer(line_options, data, peer.sender, peer.receiver, peer.sender_opens, peer.padded,
                  guard_seconds);
}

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

int fast_pair(const std::string& data) {
  std::printf(
      "link_throughput (a): a %zu-byte file over a fast pty pair (unthrottled linesim); %d "
      "rounds of: the pair measured, then our G, each on a fresh linesim\n",
      data.size(), fast_rounds);
  std::vector<double> rtts, raws, fractions, our_rates;
  for (int round = 1; round <= fast_rounds; ++round) {
    LineFigures pair = measure_line({}, data, round_trips);
    if (pair.rtt.median < 0 || pair.raw < 0) {
      std::printf("  BROKEN: the pair's round trip or raw rate could not be measured\n");
      return 1;
    }
    double limit =
        buffer_bytes / (buffer_round_trips * pair.rtt.median + buffer_byte_times / pair.raw);
    OurRun ours = run_ours({}, data, 300);
    if (!ours.worked) {
      std::printf("  round %d: ours (G): BROKEN RUN: %s\n", round, ours.problem.c_str());
      return 1;
    }
    double rate = double(data.size()) / ours.transfer_seconds;
    std::printf(
        "  round %d: pair round trip %.1f us (median of %d; 10%%..90%% %.1f..%.1f us), raw "
        "rate %.1f MB/s, limit %.2f MB/s; ours %.2f MB/s in the transfer (%.2f s), %.2f MB/s "
        "over B's whole run (%.2f s): %.3f of the limit\n",
        round, pair.rtt.median * 1e6, round_trips, pair.rtt.p10 * 1e6, pair.rtt.p90 * 1e6,
        pair.raw / 1e6, limit / 1e6, rate / 1e6, ours.transfer_seconds,
        double(data.size()) / ours.total_seconds / 1e6, ours.total_seconds, rate / limit);
    if (!ours.problem.empty()) std::printf("    note: %s\n", ours.problem.c_str());
    rtts.push_back(pair.rtt.median);
    raws.push_back(pair.raw);
    fractions.push_back(rate / limit);
    our_rates.push_back(rate);
  }
  double our_rate = median(our_rates);
  std::printf(
      "  medians: round trip %.1f us, raw rate %.1f MB/s, so the protocol's limit 1024 / (5 x "
      "RTT + 1033 / raw) = %.2f MB/s\n",
      median(rtts) * 1e6, median(raws) / 1e6,
      buffer_bytes / (buffer_round_trips * median(rtts) + buffer_byte_times / median(raws)) / 1e6);
  std::printf(
      "  %-30s %9.2f MB/s median in the transfer; %.3f of the limit, median of the rounds "
      "(target at least 0.8: %s)\n",
      "ours (G, two processes)", our_rate / 1e6, median(fractions),
      median(fractions) >= 0.8 ? "met" : "NOT MET");

  const Peer* peers[] = {&kermit_peer, &xmodem_peer, &zmodem_peer};
  double peer_rates[3];
  for (int i = 0; i < 3; ++i) {
    std::vector<double> rates;
    std::string lines;
    for (int round = 0; round < fast_rounds; ++round) {
      PeerRun run = run_peer(*peers[i], {}, data, 300);
      if (run.worked) rates.push_back(double(data.size()) / run.seconds);
      lines += "  " + peer_line("run " + std::to_string(round + 1), run, data.size(), 1e6, "MB/s");
    }
    peer_rates[i] = median(rates);
    if (rates.empty()) {
      std::printf("  %-30s did not work in any of %d runs\n", peers[i]->name, fast_rounds);
    } else {
      std::printf("  %-30s %9.2f MB/s median of the %zu of %d runs that worked (%.2f..%.2f)\n",
                  peers[i]->name, peer_rates[i] / 1e6, rates.size(), fast_rounds,
                  *std::min_element(rates.begin(), rates.end()) / 1e6,
                  *std::max_element(rates.begin(), rates.end()) / 1e6);
    }
    std::fputs(lines.c_str(), stdout);
  }
  std::printf(
      "  (peers timed from starting the side that opens the exchange, the other already "
      "waiting, to the receiver's end; rx flushes its line as it leaves, so on a pty its last "
      "ACK can be lost and sx left waiting)\n");
  for (int i = 0; i < 2; ++i) {
    if (peer_rates[i] > 0) {
      std::printf("  ours faster than %s: %s (ours at %.2f of its median rate)\n", peers[i]->name,
                  our_rate > peer_rates[i] ? "yes" : "no", our_rate / peer_rates[i]);
    } else {
      std::printf("  ours faster than %s: not known, the peer did not work\n", peers[i]->name);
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

int slow_line(const std::string& data) {
  std::printf(
      "link_throughput (b): a %zu-byte file through linesim at 9600 bit/s (960 bytes/s), the runs "
      "below side by side, each on its own linesim\n",
      data.size());
  const std::vector<std::string> plain = {"--rate", "9600"};
  const std::vector<std::string> delayed = {"--rate", "9600", "--delay", "20"};
  // The lines themselves first, each on a linesim of its own: what the throttle lets through
  // streaming, and the one-byte round trip the delay adds to.
  const std::string probe = make_data(2 * 960, 3);
  const LineFigures plain_line = measure_line(plain, probe, line_round_trips);
  const LineFigures delayed_line = measure_line(delayed, probe, line_round_trips);
  std::printf(
      "  the lines measured: no delay %s, one-byte round trip %.1f ms; 20 ms delay each way %s, "
      "one-byte round trip %.1f ms (median of %d); a streaming rate counts the wait for the "
      "first byte\n",
      measured_rate(plain_line).c_str(), plain_line.rtt.median * 1e3,
      measured_rate(delayed_line).c_str(), delayed_line.rtt.median * 1e3, line_round_trips);
  OurRun ours_plain, ours_delayed;
  PeerRun xmodem, zmodem;
  {
    std::vector<std::thread> runs;
    runs.emplace_back([&] { ours_plain = run_ours(plain, data, 400); });
    runs.emplace_back([&] { ours_delayed = run_ours(delayed, data, 400); });
    runs.emplace_back([&] { xmodem = run_peer(xmodem_peer, plain, data, 400); });
    runs.emplace_back([&] { zmodem = run_peer(zmodem_windowed_peer, plain, data, 400); });
    for (auto& t : runs) t.join();
  }
  int result = 0;
  if (ours_plain.worked) {
    double rate = double(data.size()) / ours_plain.transfer_seconds;
    std::printf(
        "  ours, no delay:   %.1f bytes/s (%.2f s from \"Receiving file(s)\" to \"File(s) "
        "received.\"; B's whole run %.2f s); %.4f of the line's 960 bytes/s, the line measured "
        "%s (target at least 0.98: %s)\n",
        rate, ours_plain.transfer_seconds, ours_plain.total_seconds,
        rate / slow_line_bytes_per_second, measured_rate(plain_line).c_str(),
        rate / slow_line_bytes_per_second >= 0.98 ? "met" : "NOT MET");
  } else {
    std::printf("  ours, no delay: BROKEN RUN: %s\n", ours_plain.problem.c_str());
    result = 1;
  }
  double limit = buffer_bytes / (buffer_byte_times / slow_line_bytes_per_second +
                                 2 * buffer_round_trips * slow_delay_seconds);
  if (ours_delayed.worked) {
    double rate = double(data.size()) / ours_delayed.transfer_seconds;
    std::printf(
        "  ours, 20 ms delay each way: %.1f bytes/s (%.2f s; B's whole run %.2f s); the "
        "protocol's limit there 1024 / (1033 / 960 + 10 x 0.020) = %.1f bytes/s; %.4f of it, "
        "the line measured %s (target at least 0.97: %s)\n",
        rate, ours_delayed.transfer_seconds, ours_delayed.total_seconds, limit, rate / limit,
        measured_rate(delayed_line).c_str(), rate / limit >= 0.97 ? "met" : "NOT MET");
  } else {
    std::printf("  ours, 20 ms delay: BROKEN RUN: %s\n", ours_delayed.problem.c_str());
    result = 1;
  }
  for (const auto& [peer, run] :
       {std::pair{&xmodem_peer, &xmodem}, {&zmodem_windowed_peer, &zmodem}}) {
    std::string line = peer_line(peer->name, *run, data.size(), 1, "bytes/s");
    if (run->worked) {
      line.pop_back();
      char share[128];
      std::snprintf(share, sizeof share, "; %.4f of 960 bytes/s, the line measured %s\n",
                    double(data.size()) / run->seconds / slow_line_bytes_per_second,
                    measured_rate(plain_line).c_str());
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
  int result = fast_pair(make_data(fast_size, 1));
  std::fflush(stdout);
  if (!quick) {
    result |= slow_line(make_data(slow_size, 2));
  } else {
    std::printf("link_throughput (b): skipped (--quick)\n");
  }
  return result;
}
