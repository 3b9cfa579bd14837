// Prints XMODEM's throughput against lrzsz: our send to rx, our receive from sx, and sx to rx
// between lrzsz's own programs, measured the same way in the same run. At 9600 bit/s through
// the line simulator, with no delay and with 20 ms each way, each is set against XMODEM's own
// limit there: 128 data bytes per 133 byte-times and two one-way delays a block. Unthrottled,
// over a pty pair, each is given in MB/s.
//
// How it is timed: a tap of ours relays the sender's bytes, so it sees them leave the sender and
// the receiver's answers arrive there; the time runs from the first byte of block 1 to the ACK
// of the last block. At 9600 bit/s the tap sits between the sender and its end of the line
// simulator; unthrottled, the tap is the pty pair itself. The figures are printed, never judged:
// only a run that did not work fails the benchmark.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/xmodem_peer.h"

namespace {

constexpr std::size_t slow_size = 64 * 128;
constexpr std::size_t fast_size = 4 << 20;
constexpr int fast_rounds = 3;
constexpr double byte_seconds = 10.0 / 9600;  // 8N1
constexpr int guard_seconds = 300;
constexpr unsigned char soh = 0x01, ack = 0x06, nak = 0x15;

using test::Xmodem;

// A new pseudo-terminal, raw, its slave held open so that the master never sees a hang-up
// while the program on the slave closes and opens it again.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    // ptsname_r: runs on other threads open theirs at the same time.
    char name[64];
    if (ptsname_r(master, name, sizeof name) != 0) return;
    slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (slave < 0 || tcgetattr(slave, &tio) != 0) return;
    cfmakeraw(&tio);
    if (tcsetattr(slave, TCSANOW, &tio) == 0) path = name;
  }
  ~Pty() {
    for (int fd : {master, slave}) {
      if (fd >= 0) close(fd);
    }
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  int master = -1, slave = -1;
  std::string path;
};

// Relays between the sender's side (near) and the receiver's (far) on a thread of its own and
// keeps the time each piece passed.
class Tap {
 public:
  Tap(int near, int far) : near_(near), far_(far), thread_([this] { relay(); }) {}
  ~Tap() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  struct Piece {
    double at;
    bool from_sender;
    std::string bytes;
  };
  std::vector<Piece> pieces;  // read once stopped
  bool broken = false;

 private:
  bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
      ssize_t w = write(fd, data, n);
      if (w > 0) {
        data += w;
        n -= static_cast<std::size_t>(w);
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
    return true;
  }
  void relay() {
    char buffer[65536];
    while (!stop_) {
      pollfd fds[2] = {{near_, POLLIN, 0}, {far_, POLLIN, 0}};
      if (poll(fds, 2, 50) <= 0) continue;
      const double now = bench::now_seconds();
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) continue;
        if (!write_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(n))) broken = true;
        pieces.push_back({now, i == 0, std::string(buffer, static_cast<std::size_t>(n))});
      }
    }
  }
  int near_, far_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Timing {
  bool worked = false;
  double seconds = 0;  // first byte of block 1 to the ACK of the last block
  std::size_t blocks = 0;
  double median_cycle = 0;   // the median time from one ACK to the next
  double sender_turn = 0;    // the median time from an ACK to the sender's next byte
  double receiver_turn = 0;  // the median time from the sender's last byte to the ACK
  std::string note;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// From the tap's pieces: the first byte from the sender, which must be block 1's SOH, to the
// blocks-th ACK that reached it; and the medians of each side's turn: the sender's from an ACK
// to its next byte, the receiver's (with the line both ways) from the sender's last byte to the
// ACK. A clean line has one ACK a block; NAKs after the first, or more blocks sent than the
// file holds, are repeats and are noted.
Timing time_blocks(const Tap& tap, std::size_t blocks) {
  Timing t;
  t.blocks = blocks;
  double first = -1, last = -1, sender_said = -1, ack_at = -1;
  std::size_t acks = 0, naks = 0, sent = 0;
  std::vector<double> cycles, sender_turns, receiver_turns;
  for (const auto& piece : tap.pieces) {
    if (piece.from_sender) {
      if (first < 0) {
        if (static_cast<unsigned char>(piece.bytes[0]) != soh) {
          t.note = "the sender's first byte was no SOH";
          return t;
        }
        first = piece.at;
      }
      if (ack_at >= 0 && acks < blocks) sender_turns.push_back(piece.at - ack_at);
      ack_at = -1;
      sender_said = piece.at;
      sent += piece.bytes.size();
      continue;
    }
    for (char c : piece.bytes) {
      if (static_cast<unsigned char>(c) == nak) ++naks;
      if (static_cast<unsigned char>(c) != ack || acks >= blocks) continue;
      if (sender_said >= 0) receiver_turns.push_back(piece.at - sender_said);
      if (acks > 0 && ack_at < 0) cycles.push_back(piece.at - last);
      ack_at = last = piece.at;
      sender_said = -1;
      ++acks;
    }
  }
  if (first < 0 || acks < blocks) {
    t.note =
        "the tap saw " + std::to_string(acks) + " ACKs for " + std::to_string(blocks) + " blocks";
    return t;
  }
  t.worked = true;
  t.seconds = last - first;
  t.median_cycle = median(cycles);
  t.sender_turn = median(sender_turns);
  t.receiver_turn = median(receiver_turns);
  if (naks > 1 || sent > blocks * 132 + 5) {
    t.note = std::to_string(naks) + " NAKs, " + std::to_string(sent) + " bytes sent: repeats";
  }
  return t;
}

enum class Pair { ours_to_rx, sx_to_ours, sx_to_rx };
const char* pair_name(Pair p) {
  return p == Pair::ours_to_rx   ? "our send to rx"
         : p == Pair::sx_to_ours ? "sx to our receive"
                                 : "sx to rx (lrzsz)";
}

// sx to rx, each on its line; rx's file must be the data with sx's ^Z padding.
std::string run_lrzsz(const std::string& sender_line, const std::string& receiver_line,
                      const std::string& data) {
  test::TempDir send_dir, receive_dir;
  send_dir.write("SRC.BIN", data);
  test::Process sx(test::on_line(sender_line, {"sx", "SRC.BIN"}), send_dir.path());
  const double give_up = bench::now_seconds() + guard_seconds;
  while (sx.err.find("Give your local") == std::string::npos) {
    if (sx.poll_exit(20) || bench::now_seconds() > give_up) return "sx did not start";
  }
  test::Process rx(test::on_line(receiver_line, {"rx", "GOT.BIN"}), receive_dir.path());
  int rx_status = -1;
  while ((rx_status = rx.poll_exit(20) ? rx.wait_exit(1) : -1) == -1) {
    sx.poll_exit(0);
    if (bench::now_seconds() > give_up) return "rx was still running at the guard";
  }
  sx.wait_exit(15);
  if (rx_status != 0) return "rx ended with status " + std::to_string(rx_status);
  if (receive_dir.read("GOT.BIN") != test::padded(data, '\x1a')) return "rx's file differs";
  return {};
}

// One transfer of data between the pair, our_line and peer_line being where each side sits;
// an empty result when it worked.
std::string run_pair(Pair pair, const std::string& sender_line, const std::string& receiver_line,
                     const std::string& data) {
  if (pair == Pair::sx_to_rx) return run_lrzsz(sender_line, receiver_line, data);
  const bool we_send = pair == Pair::ours_to_rx;
  const auto r = test::run_xmodem(we_send ? Xmodem::our_send : Xmodem::our_receive,
                                  we_send ? sender_line : receiver_line,
                                  we_send ? receiver_line : sender_line, data, guard_seconds);
  if (!r.started) return "the transfer did not start";
  if (r.status != 0 || !r.succeeded) return "our side did not complete";
  if (r.kept != test::padded(data, we_send ? '\0' : '\x1a')) return "the file kept differs";
  return {};
}

// At 9600 bit/s with a one-way delay: the tap between the sender and linesim's A.
Timing slow_run(Pair pair, int delay_ms, const std::string& data) {
  Timing t;
  test::Cable cable({"--rate", "9600", "--delay", std::to_string(delay_ms)});
  const int a = cable.ok() ? bench::open_raw(cable.a) : -1;
  Pty near;
  if (a < 0 || near.path.empty()) {
    t.note = "the line could not be set up";
    return t;
  }
  std::string problem;
  {
    Tap tap(near.master, a);
    problem = run_pair(pair, near.path, cable.b, data);
    tap.stop();
    if (problem.empty() && tap.broken) problem = "the tap could not pass bytes on";
    if (problem.empty()) t = time_blocks(tap, data.size() / 128);
  }
  close(a);
  if (!problem.empty()) t.note = problem;
  return t;
}

// Unthrottled: the tap is the pty pair, the sender on one pty, the receiver on the other.
Timing fast_run(Pair pair, const std::string& data) {
  Timing t;
  Pty near, far;
  if (near.path.empty() || far.path.empty()) {
    t.note = "the ptys could not be opened";
    return t;
  }
  Tap tap(near.master, far.master);
  const std::string problem = run_pair(pair, near.path, far.path, data);
  tap.stop();
  if (!problem.empty() || tap.broken) {
    t.note = problem.empty() ? "the tap could not pass bytes on" : problem;
    return t;
  }
  return time_blocks(tap, data.size() / 128);
}

std::string said(const Timing& t) {
  return t.note.empty() ? std::string() : " (" + t.note + ")";
}

const Pair pairs[] = {Pair::ours_to_rx, Pair::sx_to_ours, Pair::sx_to_rx};

// Each pair's runs of one setting: the medians of the runs that worked, and the notes of the
// runs that did not.
struct Figures {
  double seconds = -1, cycle = -1, sender_turn = -1, receiver_turn = -1;
  int worked = 0;
  std::string notes;
};

Figures figures_of(const std::vector<Timing>& runs) {
  Figures f;
  std::vector<double> seconds, cycles, sender, receiver;
  for (const auto& t : runs) {
    if (!t.worked) {
      f.notes += said(t);
      continue;
    }
    ++f.worked;
    seconds.push_back(t.seconds);
    cycles.push_back(t.median_cycle);
    sender.push_back(t.sender_turn);
    receiver.push_back(t.receiver_turn);
    if (!t.note.empty()) f.notes += said(t);
  }
  f.seconds = median(seconds);
  f.cycle = median(cycles);
  f.sender_turn = median(sender);
  f.receiver_turn = median(receiver);
  return f;
}

int slow_line() {
  const std::string data = bench::make_data(slow_size, 7);
  const std::size_t blocks = data.size() / 128;
  constexpr int rounds = 3;
  std::printf(
      "xmodem_throughput (a): %zu blocks through linesim at 9600 bit/s, %d runs of each pair and "
      "delay, all side by side, each on its own linesim; medians of the runs\n",
      blocks, rounds);
  const bench::LineFigures plain =
      bench::measure_line({"--rate", "9600"}, data.substr(0, 1920), 20);
  std::printf(
      "  the line measured: %.1f bytes/s streaming (960 nominal), one-byte round trip %.2f ms\n",
      plain.raw, plain.rtt.median * 1e3);
  const int delays[] = {0, 20};
  std::vector<Timing> runs[2][3];
  for (auto& by_delay : runs) {
    for (auto& by_pair : by_delay) by_pair.resize(rounds);
  }
  {
    std::vector<std::thread> threads;
    for (int d = 0; d < 2; ++d) {
      for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < rounds; ++r) {
          threads.emplace_back(
              [&, d, p, r] { runs[d][p][r] = slow_run(pairs[p], delays[d], data); });
        }
      }
    }
    for (auto& t : threads) t.join();
  }
  int result = 0;
  for (int d = 0; d < 2; ++d) {
    const double block_limit = 133 * byte_seconds + 2 * delays[d] / 1000.0;
    std::printf(
        "  %d ms one-way delay: the limit is %.2f ms a block (133 byte-times of %.4f ms and two "
        "delays), %.1f bytes/s\n",
        delays[d], block_limit * 1e3, byte_seconds * 1e3, 128 / block_limit);
    const Figures lrzsz = figures_of(runs[d][2]);
    const double lrzsz_fraction = lrzsz.worked > 0 ? blocks * block_limit / lrzsz.seconds : -1;
    for (int p = 0; p < 3; ++p) {
      const Figures f = figures_of(runs[d][p]);
      if (f.worked < rounds) result = 1;
      if (f.worked == 0) {
        std::printf("    %-20s DID NOT WORK%s\n", pair_name(pairs[p]), f.notes.c_str());
        continue;
      }
      const double fraction = blocks * block_limit / f.seconds;
      std::printf(
          "    %-20s %.3f s, %.2f ms a block, %.4f of the limit; turns: sender %.0f us, "
          "receiver and line %.2f ms",
          pair_name(pairs[p]), f.seconds, f.seconds / blocks * 1e3, fraction, f.sender_turn * 1e6,
          f.receiver_turn * 1e3);
      if (pairs[p] != Pair::sx_to_rx && lrzsz_fraction > 0) {
        std::printf("; target 0.98 %s, %+.4f against lrzsz's own",
                    fraction >= 0.98 ? "met" : "NOT MET", fraction - lrzsz_fraction);
      }
      if (f.worked < rounds) {
        std::printf("; %d of %d runs worked", f.worked, rounds);
      }
      std::printf("%s\n", f.notes.c_str());
    }
  }
  std::printf(
      "  (linesim writes a byte when its time on the line begins, not when it ends, and lets a "
      "line gone idle start up to 2 ms early: a turn of the line can take a little less than "
      "the nominal limit, so a figure can pass 1)\n");
  return result;
}

int fast_pair() {
  const std::string data = bench::make_data(fast_size, 8);
  std::printf(
      "xmodem_throughput (b): a %zu-byte file (%zu blocks) over a pty pair relayed by the tap, "
      "%d rounds of each pair in turn\n",
      data.size(), data.size() / 128, fast_rounds);
  {
    // The pair's own figures: what any protocol that turns the line round a block is held to.
    Pty near, far;
    Tap tap(near.master, far.master);
    const int a = bench::open_raw(near.path), b = bench::open_raw(far.path);
    const auto rtt = bench::measure_round_trip(a, b, 2000);
    const double raw = bench::measure_raw_rate(a, b, data.substr(0, 1 << 20));
    tap.stop();
    close(a);
    close(b);
    std::printf(
        "  the pair measured: one-byte round trip %.1f us (median of 2000; 10%%..90%% "
        "%.1f..%.1f us), %.1f MB/s streaming\n",
        rtt.median * 1e6, rtt.p10 * 1e6, rtt.p90 * 1e6, raw / 1e6);
  }
  std::vector<Timing> runs[3];
  int result = 0;
  for (int round = 1; round <= fast_rounds; ++round) {
    for (int p = 0; p < 3; ++p) {
      const Timing t = fast_run(pairs[p], data);
      runs[p].push_back(t);
      if (!t.worked) {
        std::printf("  round %d: %-20s DID NOT WORK%s\n", round, pair_name(pairs[p]),
                    said(t).c_str());
        result = 1;
        continue;
      }
      std::printf(
          "  round %d: %-20s %.3f s, %.2f MB/s; a block %.1f us on average, %.1f us the median; "
          "turns: sender %.1f us, receiver %.1f us%s\n",
          round, pair_name(pairs[p]), t.seconds, double(data.size()) / t.seconds / 1e6,
          t.seconds / t.blocks * 1e6, t.median_cycle * 1e6, t.sender_turn * 1e6,
          t.receiver_turn * 1e6, said(t).c_str());
    }
  }
  const Figures lrzsz = figures_of(runs[2]);
  for (int p = 0; p < 3; ++p) {
    const Figures f = figures_of(runs[p]);
    if (f.worked == 0) continue;
    const double rate = double(data.size()) / f.seconds;
    std::printf(
        "  %-20s median of the runs: %.2f MB/s, a block's median %.1f us, turns: sender %.1f us, "
        "receiver %.1f us",
        pair_name(pairs[p]), rate / 1e6, f.cycle * 1e6, f.sender_turn * 1e6, f.receiver_turn * 1e6);
    if (pairs[p] != Pair::sx_to_rx && lrzsz.worked > 0) {
      const double theirs = double(data.size()) / lrzsz.seconds;
      std::printf("; %.2f of lrzsz's own MB/s (target above 1: %s), %.2f of its median block",
                  rate / theirs, rate > theirs ? "met" : "NOT MET", lrzsz.cycle / f.cycle);
    }
    std::printf("\n");
  }
  std::printf(
      "  (rx empties its input right after each ACK (TCIFLUSH): on a pair this fast the next "
      "block can already be there, and is thrown away; rx then waits 5 s and NAKs. Those "
      "stalls are the repeats noted, and why the median block is the steadier figure)\n");
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!test::installed("sx") || !test::installed("rx")) {
    std::printf("xmodem_throughput: lrzsz (sx, rx) is not installed\n");
    return 1;
  }
  // --quick: the pty pair only; --slow: the 9600 bit/s line only.
  const std::string only = argc > 1 ? argv[1] : "";
  int result = 0;
  if (only != "--slow") result |= fast_pair();
  if (only != "--quick") result |= slow_line();
  return result;
}
