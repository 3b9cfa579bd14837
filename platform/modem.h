// The built-in Hayes-style modem's command interpreter: AT command lines, echo, the verbose
// result codes, the dial string, the hold on a dial's result, the +++ escape with its guard
// times. Bytes and events in, replies and actions out, no I/O and bounded memory, so that the
// network line drives it with real sockets and tests and the fuzzer drive it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace platform {

class HayesModem {
 public:
  // Times are milliseconds on any monotonic clock the caller keeps.
  static constexpr std::int64_t never = -1;
  // Silence the program must keep before and after +++ for it to count as the escape.
  static constexpr std::int64_t guard_ms = 1000;
  // A dial's result never comes sooner than this after its carriage return: a real modem
  // takes that long, and a dialler's short pause after the carriage return would otherwise
  // swallow the CONNECT that a command file waits for.
  static constexpr std::int64_t result_hold_ms = 1000;
  // A dial that has not connected by then gives up.
  static constexpr std::int64_t dial_limit_ms = 30000;
  // Characters of one command line kept after the AT; a longer line is answered ERROR.
  static constexpr std::size_t max_command = 80;
  // Replies waiting for a program that does not read them stop growing here.
  static constexpr std::size_t max_to_program = 16 * 1024;
  static constexpr const char* identity = "QUORLINK network modem: ATDT HOST[:PORT] dials telnet";

  // What the line must do for the modem.
  struct Action {
    enum Kind : std::uint8_t { dial, hang_up } kind;
    // For dial: a host name or address (letters, digits, '.', '-', '_', or an IPv6 address
    // without its brackets) and a port number from 1 to 65535. Never anything else.
    std::string host;
    std::string port;
  };

  enum class Mode : std::uint8_t {
    command,  // AT commands; a connection may be held (after +++)
    dialling,
    online,  // the program's bytes go to the host, the host's to the program
  };

  // Bytes the program wrote to the line at now.
  void from_program(const std::uint8_t* data, std::size_t n, std::int64_t now);
  // The result of the last dial action. False when the modem no longer wants the connection
  // (the dial was abandoned): the line closes it.
  bool dial_connected(std::int64_t now);
  // refused: the far end turned the call away (BUSY); otherwise NO CARRIER.
  void dial_failed(bool refused, std::int64_t now);
  // The far end closed the connection.
  void carrier_lost();
  // DTR dropped: a call in progress or held is hung up.
  void dtr_dropped();
  // Time passes: held results and the escape's second guard fall due.
  void tick(std::int64_t now);
  // When tick next has something to do; never when nothing.
  std::int64_t next_deadline() const;

  Mode mode() const { return mode_; }
  // Host data flows to the program (connected, CONNECT given, not escaped).
  bool online() const { return mode_ == Mode::online; }
  // A connection is held, online or in command state after +++.
  bool connected() const { return connected_; }
  bool echo() const { return echo_; }

  // Echo and result codes for the program, in order; the caller erases what it takes.
  std::string& to_program() { return to_program_; }
  // The program's bytes for the host, while online.
  std::string take_to_host();
  // The next action for the line; false when there is none.
  bool take_action(Action& action);

 private:
  enum class Scan : std::uint8_t { want_a, want_t, in_line };
  enum class Held : std::uint8_t { none, connect, busy, no_carrier };

  void command_byte(std::uint8_t byte, std::int64_t now);
  void online_byte(std::uint8_t byte, std::int64_t now);
  void execute(std::int64_t now);
  // Runs the commands of one line; the result to give (nullptr: none, the command gave its
  // own).
  const char* run_commands(std::int64_t now);
  const char* dial(std::size_t from, std::int64_t now);
  void result(const char* text);
  void put(const std::string& text);
  void hang_up();
  void give_held(std::int64_t now);

  Mode mode_ = Mode::command;
  bool connected_ = false;
  bool echo_ = true;
  Scan scan_ = Scan::want_a;
  std::string line_;
  bool overflow_ = false;
  // The dial in progress: when its carriage return came, the result waiting for its time.
  std::int64_t dialled_at_ = 0;
  Held held_ = Held::none;
  // The escape: when the program last sent a byte online, the pluses in a row, when the
  // escape takes effect.
  std::int64_t last_byte_at_ = 0;
  int pluses_ = 0;
  std::int64_t escape_at_ = never;
  std::string to_program_;
  std::string to_host_;
  std::deque<Action> actions_;
};

}  // namespace platform
