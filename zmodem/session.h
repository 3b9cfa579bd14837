// ZMODEM's receiving and sending sessions: whole batches of files over a transfer::Port, the
// files through a Sink or a Source, the operator's view through a Screen.
#pragma once

#include <cstddef>

#include "transfer/session.h"

namespace zmodem {

struct ReceiveOptions {
  // The sender's ZRQINIT has been seen already (the terminal's auto-start): answer at once.
  bool started_by_peer = false;
};
// Receives files until the sender's ZFIN (answered, and its "OO" awaited briefly), a cancel,
// or too many errors or time-outs in a row.
transfer::Outcome receive(transfer::Port& port, transfer::Sink& sink, transfer::Screen& screen,
                          const ReceiveOptions& options = {});

struct SendOptions {
  // The receiver's ZRINIT has been seen already (a board's upload prompt).
  bool receiver_waiting = false;
};
// Sends every file of the source, then ZFIN and "OO".
transfer::Outcome send(transfer::Port& port, transfer::Source& source, transfer::Screen& screen,
                       const SendOptions& options = {});

}  // namespace zmodem
