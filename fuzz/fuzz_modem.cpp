// Fuzz target: arbitrary bytes from the program into the built-in modem's interpreter, with
// the line's events (dial results, the far end closing, DTR, time passing) chosen by the
// input too. Whatever comes, a dial names only a host and a port, the modem's memory stays
// bounded and its state stays consistent.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/modem.h"

namespace {

using platform::HayesModem;

void check(bool holds) {
  if (!holds) std::abort();
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == ':';
}

}  // namespace

// The input is a series of records: a control byte, then (for data) a length byte and that
// many bytes for the program. The control byte's low bits choose the event, the high bits how
// far the clock moves first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  HayesModem modem;
  std::int64_t now = 0;
  bool dial_pending = false;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t control = input[at++];
    now += static_cast<std::int64_t>(control >> 3) * 97;
    modem.tick(now);
    switch (control & 7) {
      case 0:
      case 1:
      case 2: {
        const std::size_t wanted = at < size ? input[at++] : 0;
        const std::size_t length = std::min(wanted, size - at);
        modem.from_program(input + at, length, now);
        // Echo and results wait for a program that does not read them only up to the limit.
        check(modem.to_program().size() <= HayesModem::max_to_program);
        const std::string to_host = modem.take_to_host();
        check(to_host.size() <= length);
        check(to_host.empty() || modem.connected());
        at += length;
        break;
      }
      case 3:
        if (dial_pending) modem.dial_connected(now);
        dial_pending = false;
        break;
      case 4:
        if (dial_pending) modem.dial_failed((control & 8) != 0, now);
        dial_pending = false;
        break;
      case 5:
        modem.carrier_lost();
        break;
      case 6:
        modem.dtr_dropped();
        break;
      default:
        modem.to_program().clear();
        break;
    }
    HayesModem::Action action;
    while (modem.take_action(action)) {
      if (action.kind == HayesModem::Action::dial) {
        check(!action.host.empty() && action.host.size() <= HayesModem::max_command);
        for (const char c : action.host) check(host_char(c));
        const int port = std::atoi(action.port.c_str());
        check(port >= 1 && port <= 65535 && action.port == std::to_string(port));
        dial_pending = true;
      } else {
        dial_pending = false;
      }
    }
    // Online only with a connection; a dial always has a deadline, command state none.
    check(!modem.online() || modem.connected());
    const std::int64_t deadline = modem.next_deadline();
    check(deadline == HayesModem::never || deadline <= now + HayesModem::dial_limit_ms);
    if (modem.mode() == HayesModem::Mode::dialling) check(deadline != HayesModem::never);
    if (modem.mode() == HayesModem::Mode::command) check(deadline == HayesModem::never);
  }
  return 0;
}
