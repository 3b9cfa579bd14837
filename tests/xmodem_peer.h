// XMODEM transfers between the program and lrzsz's sx or rx, each on its own end of a line:
// the command file that drives our side, which side starts first, and what each side showed
// and kept.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/cable.h"
#include "tests/process.h"
#include "tests/support.h"

namespace test {

enum class Xmodem : std::uint8_t { our_send, our_receive };

inline void PrintTo(Xmodem way, std::ostream* os) {
  *os << (way == Xmodem::our_send ? "our send" : "our receive");
}

// What a command file types in terminal mode for the transfer (our file is SRC.BIN when we
// send, GOT.BIN when we receive; no prompt for the remote screen), then the quit.
inline std::string xmodem_keys(Xmodem way) {
  return way == Xmodem::our_send ? "|c022sSRC.BIN\rn|s" : "|c022gGOT.BIN\rn|s";
}

// What our screen shows when a transfer ends without success.
inline const std::vector<std::string> xmodem_failures = {
    "Too many errors, transfer aborted.",
    "Phase is lost. transfer aborted.",
    "The file ended before a block asked for again arrived: transfer failed.",
    "'EOT' not acknowledged, file closed",
    "Aborting, due to no '",
    "* TIME-OUT *",
};

// data as a receiver keeps it: followed by fill up to a whole number of 128-byte blocks.
inline std::string padded(const std::string& data, char fill) {
  return data + std::string((128 - data.size() % 128) % 128, fill);
}

struct XmodemResult {
  bool started = false;      // both sides came up and the transfer began
  bool succeeded = false;    // our screen said the transfer completed
  bool failed = false;       // it showed one of the failure messages
  int status = -1;           // our exit status; -1: still running at the guard, and killed
  int peer_status = -1;      // the peer's; -1: still running after its grace, and killed
  bool kept_exists = false;  // the receiving side has the file
  std::string kept;          // what it holds
  std::string screen;        // everything our program showed
  std::string peer_said;     // the peer's standard error
};

// One transfer: our program on our_line, sx or rx on peer_line, guard_seconds of real time
// for our side at the most. The side that waits starts first: sx waits for our first NAK,
// while rx sends its first NAK at once and the next only 14 s later.
inline XmodemResult run_xmodem(Xmodem way, const std::string& our_line,
                               const std::string& peer_line, const std::string& data,
                               int guard_seconds) {
  XmodemResult r;
  const bool we_send = way == Xmodem::our_send;
  TempDir ours, peer;
  (we_send ? ours : peer).write("SRC.BIN", data);
  ours.write("RUN.CMD", "t\r" + xmodem_keys(way));
  const std::vector<std::string> us_args = {QUORLINK_BINARY, "--line", our_line, "run.cmd"};
  std::unique_ptr<Process> us, them;
  if (we_send) {
    us = std::make_unique<Process>(us_args, ours.path());
    if (!us->wait_for_output("Waiting for 'NAK'", 30)) {
      r.screen = us->out;
      return r;
    }
    them = std::make_unique<Process>(on_line(peer_line, {"rx", "GOT.BIN"}), peer.path());
  } else {
    them = std::make_unique<Process>(on_line(peer_line, {"sx", "SRC.BIN"}), peer.path());
    const std::int64_t give_up = now_ms() + 30'000;
    while (them->err.find("Give your local XMODEM receive command now.") == std::string::npos) {
      if (them->poll_exit(50) || now_ms() > give_up) {
        r.peer_said = them->err;
        return r;
      }
    }
    us = std::make_unique<Process>(us_args, ours.path());
  }
  r.started = true;
  const std::int64_t give_up = now_ms() + guard_seconds * 1000;
  // Both are read all along: a console nobody reads stalls its program.
  bool ended = false;
  while (!(ended = us->poll_exit(20)) && now_ms() < give_up) them->poll_exit(0);
  r.status = ended ? us->wait_exit(1) : -1;
  // rx answers the EOT a second after it; a peer whose partner gave up waits much longer.
  r.peer_status = them->wait_exit(15);
  r.screen = us->out;
  r.peer_said = them->err;
  TempDir& receiver = we_send ? peer : ours;
  r.kept_exists = receiver.exists("GOT.BIN");
  r.kept = receiver.read("GOT.BIN");
  r.succeeded = r.screen.find("Transfer successfully completed.") != std::string::npos;
  for (const auto& message : xmodem_failures) {
    r.failed = r.failed || r.screen.find(message) != std::string::npos;
  }
  return r;
}

}  // namespace test
