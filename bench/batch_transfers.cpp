// Prints the goodput of our ZMODEM, YMODEM and XMODEM-1K sessions beside lrzsz's, each pairing
// measured the same way, in the same run, on the same kind of line:
//   anchor: lrzsz's sender into lrzsz's receiver (sz -> rz, sb -k -> rb, sx -k -> rx -c);
//   ours receiving: lrzsz's sender into our session;  ours sending: ours into lrzsz's receiver.
// Rows:
//   1..3. ZMODEM, YMODEM, XMODEM-1K: a 32 KiB file through linesim at 9600 bit/s with 0, 20 and
//         100 ms delay each way (all the row's runs side by side, each on its own linesim);
//         for ZMODEM also the line's busy fraction in the data direction: the bytes linesim
//         carried from the sender to the receiver over the elapsed time at 960 bytes/s;
//   4..6. the same protocols on an unthrottled linesim: an 8 MiB file, and (ZMODEM, YMODEM)
//         200 files of 1 to 4 KiB; rounds of each pairing in turn (5 for ZMODEM, else 3), their
//         medians (YMODEM's many files: one round, side by side, as rb's own pauses make it minutes
//         long).
// Our side runs in this process on a thread, on its end of the line through test::FdPort (told
// the line's rate, so a sender knows it); lrzsz's programs run as children on the other end.
// The sender sits on A and the receiver on B. The receiver starts first, and the time runs from
// starting the sender to the end of the transfer: the first side to be through with it (a child's
// exit, or our session's return), for ZMODEM the sender, for YMODEM and XMODEM the receiver;
// lrzsz's own start-up, a few ms, counts against it as a sender. Every received file is
// compared byte for byte: a wrong one, or a side that did not end well, makes the figure
// FAILED. Figures and goals (ours >= 0.99 of lrzsz's goodput on both sides; ZMODEM keeping the
// 9600 bit/s line >= 0.97 busy in the data direction) are printed, never judged: only a run
// that did not work fails the benchmark.
//
// --quick: 20 ms only at 9600 bit/s, 8 KiB there; 1 MiB and 50 files unthrottled.
// --row N[,N...]: only those rows.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support.h"
#include "tests/transfer_support.h"
#include "transfer/session.h"
#include "xmodem/batch.h"
#include "zmodem/session.h"

namespace {

using bench::now_seconds;

constexpr std::size_t kib = 1024, mib = 1024 * kib;
constexpr unsigned slow_bps = 9600;
constexpr double slow_bytes_per_second = slow_bps / 10.0;  // 8N1
bool quick = false;

enum class Protocol { zmodem, ymodem, xmodem_1k };
enum class Pairing { anchor, ours_receiving, ours_sending };
constexpr Pairing pairings[] = {Pairing::anchor, Pairing::ours_receiving, Pairing::ours_sending};

const char* protocol_name(Protocol p) {
  return p == Protocol::zmodem ? "ZMODEM" : p == Protocol::ymodem ? "YMODEM" : "XMODEM-1K";
}

// lrzsz's two programs of the protocol, with their options (before the file names).
struct Peer {
  std::vector<std::string> send, receive;
  const char* anchor_name;
  const char* receiving_name;  // ours receiving from the peer's sender
  const char* sending_name;    // ours sending to the peer's receiver
};

Peer peer_of(Protocol p) {
  switch (p) {
    case Protocol::zmodem:
      return {{"sz"}, {"rz"}, "sz -> rz", "sz -> ours", "ours -> rz"};
    case Protocol::ymodem:
      // sb sends 128-byte blocks unless told -k; YMODEM as its users know it, and as ours
      // sends it, has 1024-byte ones.
      return {{"sb", "-k"}, {"rb"}, "sb -k -> rb", "sb -k -> ours", "ours -> rb"};
    case Protocol::xmodem_1k:
      break;
  }
  // rx takes 1024-byte blocks whenever they come; -c asks for CRC-16 with its 'C'.
  return {{"sx", "-k"}, {"rx", "-c"}, "sx -k -> rx -c", "sx -k -> ours", "ours -> rx -c"};
}

const char* pairing_name(Protocol protocol, Pairing pairing) {
  const Peer peer = peer_of(protocol);
  return pairing == Pairing::anchor           ? peer.anchor_name
         : pairing == Pairing::ours_receiving ? peer.receiving_name
                                              : peer.sending_name;
}

struct File {
  std::string name, data;
};

std::vector<File> one_file(std::size_t size, std::uint64_t seed) {
  return {{"data.bin", bench::make_data(size, seed)}};
}

// count files of 1 to 4 KiB, their sizes drawn from the seed too.
std::vector<File> small_files(int count, std::uint64_t seed) {
  std::vector<File> files;
  std::uint64_t x = seed * 0x2545F4914F6CDD1Dull + 7;
  for (int i = 0; i < count; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.bin", i);
    files.push_back({name, bench::make_data(kib + x % (3 * kib + 1), seed + 1 + i)});
  }
  return files;
}

std::uint64_t total_bytes(const std::vector<File>& files) {
  std::uint64_t n = 0;
  for (const auto& f : files) n += f.data.size();
  return n;
}

// The received file is the sent one: exactly, or for XMODEM (which has no size) the data and
// then less than a block of one fill byte.
bool same_file(Protocol protocol, const std::string& sent, const std::string& got) {
  if (got == sent) return true;
  if (protocol != Protocol::xmodem_1k || got.size() < sent.size() ||
      got.size() - sent.size() >= 1024 || got.compare(0, sent.size(), sent) != 0) {
    return false;
  }
  const char fill = got[sent.size()];
  return (fill == '\x1a' || fill == '\0') &&
         std::all_of(got.begin() + static_cast<long>(sent.size()), got.end(),
                     [fill](char c) { return c == fill; });
}

// The moment a child ended, seen by a thread of its own as it happens without reaping it (its
// Process reaps it later).
class ExitClock {
 public:
  explicit ExitClock(pid_t pid)
      : thread_([this, pid] {
          siginfo_t info{};
          while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
                 errno == EINTR) {
          }
          at = now_seconds();
          done = true;
        }) {}
  ~ExitClock() { thread_.join(); }
  std::atomic<bool> done{false};
  double at = 0;  // read once done

 private:
  std::thread thread_;
};

// Our port on the line, with a stop the benchmark can give from another thread: to the
// session, the operator's cancel.
class StoppablePort : public transfer::Port {
 public:
  StoppablePort(test::FdPort& line, const std::atomic<bool>& stop) : line_(line), stop_(stop) {}
  void send(const std::uint8_t* data, std::size_t count) override { line_.send(data, count); }
  std::size_t receive(std::uint8_t* buffer, std::size_t max, std::int64_t deadline_us) override {
    for (;;) {
      const std::int64_t slice = std::min(deadline_us, line_.now_us() + 200'000);
      const std::size_t n = line_.receive(buffer, max, slice);
      if (n > 0 || stop_ || slice >= deadline_us) return n;
    }
  }
  std::int64_t now_us() override { return line_.now_us(); }
  unsigned bits_per_second() override { return line_.bits_per_second(); }
  std::size_t output_queued() override { return line_.output_queued(); }
  void wait_for_room(std::size_t below, std::int64_t deadline_us) override {
    while (!stop_) {
      const std::int64_t slice = std::min(deadline_us, line_.now_us() + 200'000);
      line_.wait_for_room(below, slice);
      if (line_.output_queued() < below || slice >= deadline_us) return;
    }
  }
  void discard_output() override { line_.discard_output(); }
  bool cancel_requested() override { return stop_ || line_.cancel_requested(); }

 private:
  test::FdPort& line_;
  const std::atomic<bool>& stop_;
};

// One of our sessions on a thread, on the line at path.
class OurSide {
 public:
  using Session = std::function<transfer::Outcome(transfer::Port&, transfer::Screen&)>;
  OurSide(Session session, const std::string& path, unsigned bps)
      : thread_([this, session = std::move(session), path, bps] {
          test::FdPort line(path, bps);
          if (line.ok()) {
            StoppablePort port(line, stop_);
            outcome = session(port, screen);
          } else {
            outcome.why = "cannot open " + path;
          }
          at = now_seconds();
          done = true;
        }) {}
  ~OurSide() {
    stop_ = true;
    thread_.join();
  }
  void stop() { stop_ = true; }

  std::atomic<bool> done{false};
  double at = 0;  // read once done
  transfer::Outcome outcome;
  test::RecordingScreen screen;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string outcome_text(const transfer::Outcome& o) {
  std::string t = std::to_string(o.files_done) + " done, " + std::to_string(o.files_failed) +
                  " failed" + (o.cancelled ? ", cancelled" : "");
  if (!o.why.empty()) t += ": " + o.why;
  return t;
}

struct Run {
  bool worked = false;
  double seconds = 0;         // starting the sender to the receiver's completion
  std::uint64_t bytes = 0;    // the files' bytes
  std::uint64_t carried = 0;  // what linesim carried from the sender to the receiver
  std::string problem;
  double goodput() const { return worked ? double(bytes) / seconds : -1; }
};

// One transfer of the files between the pairing's two sides on a fresh linesim.
Run run_once(Protocol protocol, Pairing pairing, const std::vector<std::string>& line_options,
             unsigned bps, const std::vector<File>& files, int guard_seconds) {
  Run run;
  run.bytes = total_bytes(files);
  const Peer peer = peer_of(protocol);
  test::TempDir send_dir, receive_dir;
  std::vector<std::string> names, paths;
  for (const auto& f : files) {
    send_dir.write(f.name, f.data);
    names.push_back(f.name);
    paths.push_back(send_dir.file(f.name));
  }
  test::Cable cable(line_options);
  if (!cable.ok()) {
    run.problem = "the line could not be set up";
    return run;
  }
  const double give_up = now_seconds() + guard_seconds;

  // The receiver first, on B.
  std::unique_ptr<test::Process> receiver_child, sender_child;
  std::unique_ptr<ExitClock> receiver_exit, sender_exit;
  std::unique_ptr<OurSide> ours;
  if (pairing == Pairing::ours_receiving) {
    auto sink = std::make_shared<test::DirSink>(receive_dir.path());
    const std::string xmodem_name = files.front().name;
    ours = std::make_unique<OurSide>(
        [protocol, sink, xmodem_name](transfer::Port& port, transfer::Screen& screen) {
          switch (protocol) {
            case Protocol::zmodem:
              return zmodem::receive(port, *sink, screen);
            case Protocol::ymodem:
              return xmodem::batch_receive(port, *sink, screen, xmodem::Batch::ymodem);
            case Protocol::xmodem_1k:
              break;
          }
          return xmodem::batch_receive(port, *sink, screen, xmodem::Batch::xmodem_crc, xmodem_name);
        },
        cable.b, bps);
  } else {
    std::vector<std::string> command = peer.receive;
    if (protocol == Protocol::xmodem_1k) command.push_back(files.front().name);
    receiver_child = bench::spawn(test::on_line(cable.b, command), receive_dir.path());
    receiver_exit = std::make_unique<ExitClock>(receiver_child->pid());
  }

  // Then the sender, on A, and the clock.
  const double start = now_seconds();
  if (pairing == Pairing::ours_sending) {
    ours = std::make_unique<OurSide>(
        [protocol, paths](transfer::Port& port, transfer::Screen& screen) {
          test::PathSource source(paths);
          switch (protocol) {
            case Protocol::zmodem:
              return zmodem::send(port, source, screen);
            case Protocol::ymodem:
              return xmodem::batch_send(port, source, screen, xmodem::Batch::ymodem);
            case Protocol::xmodem_1k:
              break;
          }
          return xmodem::batch_send(port, source, screen, xmodem::Batch::xmodem_1k);
        },
        cable.a, bps);
  } else {
    std::vector<std::string> command = peer.send;
    command.insert(command.end(), names.begin(), names.end());
    sender_child = bench::spawn(test::on_line(cable.a, command), send_dir.path());
    sender_exit = std::make_unique<ExitClock>(sender_child->pid());
  }

  const auto receiver_done = [&] {
    return receiver_child ? receiver_exit->done.load() : ours->done.load();
  };
  const auto sender_done = [&] {
    return sender_child ? sender_exit->done.load() : ours->done.load();
  };
  const auto pump = [&] {
    // The children's output read as it comes, so that a full pipe never stops one. Their
    // standard output is the line, so its pipe is at its end at once and poll would never
    // wait: hence the sleep (the ends are timed by the ExitClocks and our sessions, not here).
    for (auto* child : {receiver_child.get(), sender_child.get()}) {
      if (child) child->poll_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const auto receiver_at = [&] { return receiver_child ? receiver_exit->at : ours->at; };
  const auto sender_at = [&] { return sender_child ? sender_exit->at : ours->at; };
  // The transfer is over when the first side is through: the ZMODEM sender on the receiver's
  // ZFIN, the YMODEM and XMODEM receiver on its last ACK. What either does after that is its own
  // affair: lrzsz's programs flush the line as they exit, which can throw away their last words
  // (sz's "OO", rb's last ACK), and the other then waits for them. So an lrzsz side still
  // running 3 s after the other's end is stopped and the files decide; a side of ours must
  // end, and end well.
  double receiver_ended = -1, sender_ended = -1;
  bool receiver_stopped = false, sender_stopped = false;
  for (;;) {
    pump();
    const double now = now_seconds();
    if (receiver_ended < 0 && receiver_done()) receiver_ended = receiver_at();
    if (sender_ended < 0 && sender_done()) sender_ended = sender_at();
    if (receiver_ended >= 0 && sender_ended >= 0) break;
    if (now > give_up) {
      run.problem = "still running at the guard";
      break;
    }
    const bool receiver_late = sender_ended >= 0 && now > sender_ended + 3;
    const bool sender_late = receiver_ended >= 0 && now > receiver_ended + 3;
    if ((receiver_late && receiver_child) || (sender_late && sender_child)) {
      (receiver_late ? receiver_stopped : sender_stopped) = true;
      break;
    }
    if ((receiver_late || sender_late) && now > std::max(receiver_ended, sender_ended) + 15) {
      run.problem = std::string("our ") + (receiver_late ? "receiver" : "sender") +
                    " did not end 15 s after the other side";
      break;
    }
  }
  if (run.problem.empty()) {
    const double end = receiver_ended < 0 ? sender_ended
                       : sender_ended < 0 ? receiver_ended
                                          : std::min(receiver_ended, sender_ended);
    run.seconds = end - start;
  }
  for (auto* child : {receiver_child.get(), sender_child.get()}) {
    if (!child) continue;
    if (!child->poll_exit(0)) child->signal(SIGKILL);
    const int status = child->wait_exit(5);
    if (child == receiver_child.get() ? receiver_stopped : sender_stopped) continue;
    if (run.problem.empty() && status != 0) {
      run.problem = std::string(child == receiver_child.get() ? "the receiver" : "the sender") +
                    " ended with status " + std::to_string(status);
    }
  }
  if (!run.problem.empty()) {
    for (auto* child : {receiver_child.get(), sender_child.get()}) {
      if (child) run.problem += " [" + bench::tail(child->err, 160) + "]";
    }
  }
  receiver_exit.reset();
  sender_exit.reset();
  if (ours) {
    ours->stop();
    while (!ours->done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (run.problem.empty() && !ours->outcome.ok()) {
      run.problem = "our side: " + outcome_text(ours->outcome);
    }
    ours.reset();
  }
  const std::string report = cable.stop();
  static const std::regex carried("ab: [0-9]+ bytes in, ([0-9]+) out");
  std::smatch m;
  if (std::regex_search(report, m, carried))
    run.carried = std::strtoull(m[1].str().c_str(), nullptr, 10);
  if (!run.problem.empty()) return run;
  for (const auto& f : files) {
    if (!receive_dir.exists(f.name)) {
      run.problem = f.name + " did not arrive";
      return run;
    }
    if (!same_file(protocol, f.data, receive_dir.read(f.name))) {
      run.problem = f.name + " arrived different";
      return run;
    }
  }
  run.worked = true;
  return run;
}

// ---------------------------------------------------------------------------------------------
// Figures

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string figure(double value, const char* format) {
  if (value < 0) return "FAILED";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string ratio_text(double ours, double theirs) {
  if (ours < 0 || theirs < 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ours / theirs);
  return text;
}

std::string goal_text(double value, double goal) {
  if (value < 0) return "";
  return value >= goal ? " met" : " NOT MET";
}

// The table printed at the end: one line a protocol, line and work.
struct Summary {
  std::string protocol, line, work;
  double anchor = -1, receiving = -1, sending = -1;  // bytes/s
  double busy[3] = {-1, -1, -1};                     // ZMODEM at 9600 bit/s, by pairing
};
std::vector<Summary> summaries;

void print_summary() {
  if (summaries.empty()) return;
  std::printf(
      "\nbatch_transfers: goodput in bytes/s; ratios ours/lrzsz (goal >= 0.99); busy: the data "
      "direction's share of 9600 bit/s, anchor/ours receiving/ours sending (goal >= 0.97)\n");
  std::printf("  %-9s %-16s %-12s %12s %12s %7s %12s %7s  %s\n", "protocol", "line", "work",
              "lrzsz", "ours recv", "ratio", "ours send", "ratio", "busy");
  for (const auto& s : summaries) {
    std::string busy;
    if (s.busy[0] >= 0 || s.busy[1] >= 0 || s.busy[2] >= 0) {
      busy = figure(s.busy[0], "%.3f") + "/" + figure(s.busy[1], "%.3f") + "/" +
             figure(s.busy[2], "%.3f");
    }
    std::printf("  %-9s %-16s %-12s %12s %12s %7s %12s %7s  %s\n", s.protocol.c_str(),
                s.line.c_str(), s.work.c_str(), figure(s.anchor, "%.0f").c_str(),
                figure(s.receiving, "%.0f").c_str(), ratio_text(s.receiving, s.anchor).c_str(),
                figure(s.sending, "%.0f").c_str(), ratio_text(s.sending, s.anchor).c_str(),
                busy.c_str());
  }
}

// ---------------------------------------------------------------------------------------------
// The rows

bool peers_installed(Protocol protocol) {
  const Peer peer = peer_of(protocol);
  if (test::installed(peer.send.front()) && test::installed(peer.receive.front())) return true;
  std::printf("  skipped: lrzsz (%s, %s) is not installed\n", peer.send.front().c_str(),
              peer.receive.front().c_str());
  return false;
}

std::size_t slow_size() {
  return (quick ? 8 : 32) * kib;
}
std::vector<int> slow_delays() {
  return quick ? std::vector<int>{20} : std::vector<int>{0, 20, 100};
}

// The row's runs at once, each on its own linesim: they wait on the line, not on the processor
// (all three rows at once, 27 runs, cost the busy fractions a point or two). By delay, then
// pairing.
std::vector<Run> slow_runs(Protocol protocol) {
  const std::vector<File> files = one_file(slow_size(), 11);
  const std::vector<int> delays = slow_delays();
  std::vector<Run> runs(delays.size() * 3);
  std::vector<std::thread> threads;
  for (std::size_t d = 0; d < delays.size(); ++d) {
    for (int p = 0; p < 3; ++p) {
      threads.emplace_back([&, d, p] {
        runs[d * 3 + p] =
            run_once(protocol, pairings[p],
                     {"--rate", std::to_string(slow_bps), "--delay", std::to_string(delays[d])},
                     slow_bps, files, 300);
      });
    }
  }
  for (auto& t : threads) t.join();
  return runs;
}

int slow_row(Protocol protocol) {
  const std::size_t size = slow_size();
  const std::vector<int> delays = slow_delays();
  std::printf(
      "%s at 9600 bit/s: a %zu-byte file through linesim, each delay and pairing on its own "
      "linesim, all side by side\n",
      protocol_name(protocol), size);
  if (!peers_installed(protocol)) return 0;
  const std::vector<Run> runs = slow_runs(protocol);
  int result = 0;
  for (std::size_t d = 0; d < delays.size(); ++d) {
    Summary s{protocol_name(protocol), "9600, " + std::to_string(delays[d]) + " ms",
              std::to_string(size / kib) + " KiB"};
    const Run& anchor = runs[d * 3];
    std::printf("  %d ms each way:\n", delays[d]);
    for (int p = 0; p < 3; ++p) {
      const Run& r = runs[d * 3 + p];
      const double busy = r.worked ? double(r.carried) / (r.seconds * slow_bytes_per_second) : -1;
      if (protocol == Protocol::zmodem) s.busy[p] = busy;
      (p == 0 ? s.anchor : p == 1 ? s.receiving : s.sending) = r.goodput();
      if (!r.worked) {
        std::printf("    %-16s FAILED: %s\n", pairing_name(protocol, pairings[p]),
                    r.problem.c_str());
        result = 1;
        continue;
      }
      std::printf("    %-16s %8.1f bytes/s (%.3f s, %llu bytes carried to the receiver)",
                  pairing_name(protocol, pairings[p]), r.goodput(), r.seconds,
                  static_cast<unsigned long long>(r.carried));
      if (p > 0) {
        const double ratio = anchor.worked ? r.goodput() / anchor.goodput() : -1;
        std::printf("; %s of lrzsz's (goal >= 0.99%s)",
                    ratio_text(r.goodput(), anchor.goodput()).c_str(),
                    goal_text(ratio, 0.99).c_str());
      }
      if (protocol == Protocol::zmodem) {
        std::printf("; busy %.3f%s", busy,
                    p > 0 ? (" (goal >= 0.97" + goal_text(busy, 0.97) + ")").c_str() : "");
      }
      std::printf("\n");
    }
    summaries.push_back(s);
  }
  return result;
}

// Three rounds of each pairing in turn on a fresh unthrottled linesim; the medians.
// side_by_side: one round, its pairings at once (for runs that mostly wait on a peer's timers).
int fast_work(Protocol protocol, const std::string& work, const std::vector<File>& files,
              bool side_by_side = false) {
  // ZMODEM's runs take a fraction of a second each: more of them steady the median.
  const int rounds = side_by_side ? 1 : protocol == Protocol::zmodem ? 5 : 3;
  std::vector<double> seconds[3];
  int result = 0;
  for (int round = 1; round <= rounds; ++round) {
    std::printf("    round %d (+: the line's bytes beyond the files'):", round);
    Run runs[3];
    if (side_by_side) {
      std::vector<std::thread> threads;
      for (int p = 0; p < 3; ++p) {
        threads.emplace_back(
            [&, p] { runs[p] = run_once(protocol, pairings[p], {}, 0, files, 900); });
      }
      for (auto& t : threads) t.join();
    }
    for (int p = 0; p < 3; ++p) {
      const Run r = side_by_side ? runs[p] : run_once(protocol, pairings[p], {}, 0, files, 300);
      if (r.worked) {
        seconds[p].push_back(r.seconds);
        // What the line carried beyond the files: repeats show here.
        std::printf("  %s %.3f s (+%.1f%%)", pairing_name(protocol, pairings[p]), r.seconds,
                    100.0 * (double(r.carried) / double(r.bytes) - 1));
      } else {
        std::printf("  %s FAILED: %s", pairing_name(protocol, pairings[p]), r.problem.c_str());
        result = 1;
      }
    }
    std::printf("\n");
  }
  Summary s{protocol_name(protocol), "unthrottled", work};
  const double bytes = double(total_bytes(files));
  double* rate[3] = {&s.anchor, &s.receiving, &s.sending};
  for (int p = 0; p < 3; ++p) {
    // A pairing that failed in any round gives no figure.
    if (int(seconds[p].size()) == rounds) *rate[p] = bytes / median(seconds[p]);
  }
  std::printf("    medians: %s %s bytes/s", pairing_name(protocol, Pairing::anchor),
              figure(s.anchor, "%.0f").c_str());
  for (int p = 1; p < 3; ++p) {
    const double ratio = s.anchor > 0 && *rate[p] > 0 ? *rate[p] / s.anchor : -1;
    std::printf("; %s %s bytes/s, %s of lrzsz's (goal >= 0.99%s)",
                pairing_name(protocol, pairings[p]), figure(*rate[p], "%.0f").c_str(),
                ratio_text(*rate[p], s.anchor).c_str(), goal_text(ratio, 0.99).c_str());
  }
  std::printf("\n");
  summaries.push_back(s);
  return result;
}

int fast_row(Protocol protocol) {
  const std::size_t size = (quick ? 1 : 8) * mib;
  const int count = quick ? 50 : 200;
  const bool batch = protocol != Protocol::xmodem_1k;
  std::printf("%s unthrottled: a %zu-byte file%s on a fresh linesim each run, %s\n",
              protocol_name(protocol), size,
              batch ? (" and " + std::to_string(count) + " files of 1 to 4 KiB").c_str() : "",
              protocol == Protocol::zmodem ? "five rounds of the pairings in turn"
                                           : "three rounds of the pairings in turn");
  if (!peers_installed(protocol)) return 0;
  int result = 0;
  std::printf("  one file of %zu MiB:\n", size / mib);
  result |= fast_work(protocol, std::to_string(size / mib) + " MiB", one_file(size, 21));
  if (batch) {
    const std::vector<File> files = small_files(count, 31);
    std::printf("  %d files, %llu bytes:\n", count,
                static_cast<unsigned long long>(total_bytes(files)));
    // rb waits out a 1 s read after each EOT and another before it asks for the next file:
    // some 2 s a file, whoever sends. Its pairings would take minutes a round each.
    const bool rb = protocol == Protocol::ymodem;
    if (rb) {
      std::printf(
          "    (rb pauses some 2 s a file, its read time-outs, whoever sends: one round, the "
          "pairings side by side)\n");
    }
    result |= fast_work(protocol, std::to_string(count) + " files", files, rb);
  }
  return result;
}

constexpr int row_count = 6;

}  // namespace

int main(int argc, char** argv) {
  std::set<int> rows;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--row") == 0 && i + 1 < argc &&
               !(rows = bench::parse_rows(argv[i + 1], row_count)).empty()) {
      ++i;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--row N[,N...]]\n"
                   "  rows: 1..3 ZMODEM, YMODEM, XMODEM-1K at 9600 bit/s; 4..6 the same "
                   "unthrottled\n",
                   argv[0]);
      return 2;
    }
  }
  if (rows.empty()) rows = {1, 2, 3, 4, 5, 6};
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows as soon as it is known
  const Protocol protocols[] = {Protocol::zmodem, Protocol::ymodem, Protocol::xmodem_1k};
  int result = 0;
  for (int row : rows) {
    const double start = now_seconds();
    std::printf("row %d: ", row);
    result |= row <= 3 ? slow_row(protocols[row - 1]) : fast_row(protocols[row - 4]);
    std::printf("  (row %d took %.0f s)\n", row, now_seconds() - start);
  }
  print_summary();
  return result;
}
