// The telnet protocol of a line to a telnet server: commands and their IAC escapes, the
// negotiation of options, subnegotiation and the network virtual terminal's CR rules. Bytes
// in, bytes out, no I/O and a fixed amount of memory, so that the real line and the fuzzer
// drive the same code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// What we do with the options:
//   BINARY (0) and SUPPRESS-GO-AHEAD (3): asked for and accepted both ways;
//   ECHO (1): the server may echo (its WILL is accepted), we never do (its DO is refused);
//   TERMINAL-TYPE (24): we send our type when the server asks for it;
//   anything else: refused.
// Answers follow the Q method of RFC 1143: an answer goes only when an option's state
// changes. We never ask to turn an option off, so its queue is not needed. A request we
// refused is refused once; the same request again is not answered, so a peer that keeps
// asking cannot keep us answering.
class TelnetCodec {
 public:
  static constexpr std::uint8_t iac = 255;
  static constexpr std::uint8_t dont = 254;
  static constexpr std::uint8_t do_ = 253;
  static constexpr std::uint8_t wont = 252;
  static constexpr std::uint8_t will = 251;
  static constexpr std::uint8_t sb = 250;
  static constexpr std::uint8_t se = 240;
  static constexpr std::uint8_t opt_binary = 0;
  static constexpr std::uint8_t opt_echo = 1;
  static constexpr std::uint8_t opt_sga = 3;
  static constexpr std::uint8_t opt_ttype = 24;

  // A subnegotiation longer than this (its option byte included) is ignored whole.
  static constexpr std::size_t max_subnegotiation = 64;
  // Terminal type names are at most this long; a longer one is cut.
  static constexpr std::size_t max_type_length = 40;
  // Over a connection the answers never come to more than this many bytes per byte
  // received (a TERMINAL-TYPE SEND of six bytes is answered with at most six plus the type).
  static constexpr std::size_t max_reply_per_byte = 8;

  // terminal_type: what TERMINAL-TYPE answers, upper-cased and kept to printable ASCII;
  // "ANSI" when nothing of it is left.
  explicit TelnetCodec(const std::string& terminal_type);

  // Forgets everything of an earlier connection and gives what to send when one opens: the
  // requests for BINARY and SUPPRESS-GO-AHEAD both ways.
  std::string start();

  // Takes bytes from the server: appends the data in them to data and the answers they ask
  // for to reply. A command split between two calls is put together.
  void receive(const std::uint8_t* in, std::size_t n, std::string& data, std::string& reply);

  // Appends to wire what to send for data: IAC doubled; while we do not send binary, a CR
  // is followed by NUL (always: a CR LF goes as CR NUL LF, which reads the same).
  void encode(const std::uint8_t* in, std::size_t n, std::string& wire) const;

  // Whether the server sends binary to us, and we to it.
  bool binary_in() const { return him_[opt_binary] == yes; }
  bool binary_out() const { return us_[opt_binary] == yes; }
  // Whether the server agreed to echo what we send.
  bool remote_echo() const { return him_[opt_echo] == yes; }

  const std::string& terminal_type() const { return type_; }

 private:
  // One side of one option. refused is off, as no is, but a request for it is not answered
  // again.
  enum Side : std::uint8_t { no, yes, want_yes, refused };
  // Where the parser is: in data, in data just after a CR (network virtual terminal only),
  // after an IAC, after WILL/WONT/DO/DONT, inside a subnegotiation, after an IAC inside one.
  enum State : std::uint8_t { in_data, after_cr, after_iac, after_verb, in_sub, in_sub_iac };
  // What a byte is to the parser.
  enum Kind : std::uint8_t { plain, nul, carriage, escape, verb_byte, sb_byte, se_byte };
  static constexpr std::size_t state_count = 6;
  static constexpr std::size_t kind_count = 7;
  // What a byte does.
  enum Action : std::uint8_t { skip, emit, keep_verb, answer, open_sub, collect, close_sub };
  struct Step {
    Action action;
    State next;
  };
  static const Step steps_[state_count][kind_count];

  Kind kind_of(std::uint8_t byte) const;
  void negotiate(std::uint8_t option, std::string& reply);
  void subnegotiation(std::string& reply);

  std::string type_;
  State state_ = in_data;
  std::uint8_t verb_ = 0;
  std::array<std::uint8_t, max_subnegotiation> sub_{};
  std::size_t sub_length_ = 0;
  bool sub_overflow_ = false;
  std::array<Side, 256> us_{};
  std::array<Side, 256> him_{};
};

}  // namespace platform
