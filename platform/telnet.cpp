// The telnet codec: a table of parser states by kinds of byte, the option negotiation, the
// terminal type's subnegotiation and the encoding of what we send.
#include "platform/telnet.h"

namespace platform {
namespace {

constexpr std::uint8_t nul_byte = 0;
constexpr std::uint8_t cr_byte = 13;
constexpr std::uint8_t ttype_is = 0;
constexpr std::uint8_t ttype_send = 1;

void command(std::string& out, std::uint8_t verb, std::uint8_t option) {
  out.push_back(static_cast<char>(TelnetCodec::iac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

// The options we accept when the server offers them (WILL), and when it asks us (DO).
bool accepted_from_him(std::uint8_t option) {
  return option == TelnetCodec::opt_binary || option == TelnetCodec::opt_sga ||
         option == TelnetCodec::opt_echo;
}
bool accepted_for_us(std::uint8_t option) {
  return option == TelnetCodec::opt_binary || option == TelnetCodec::opt_sga ||
         option == TelnetCodec::opt_ttype;
}

}  // namespace

// Rows: the parser's state; columns: plain, NUL, CR, IAC, WILL/WONT/DO/DONT, SB, SE. Outside
// commands the command bytes are data like any other; a CR is its own kind only while the
// server does not send binary.
const TelnetCodec::Step TelnetCodec::steps_[state_count][kind_count] = {
    // in_data
    {{emit, in_data},
     {emit, in_data},
     {emit, after_cr},
     {skip, after_iac},
     {emit, in_data},
     {emit, in_data},
     {emit, in_data}},
    // after_cr: the NUL of CR NUL is dropped; CR LF and CR with anything else stay whole.
    {{emit, in_data},
     {skip, in_data},
     {emit, after_cr},
     {skip, after_iac},
     {emit, in_data},
     {emit, in_data},
     {emit, in_data}},
    // after_iac: IAC IAC is a data 255; NOP, GA, DM, BRK, IP, AO, AYT, EC, EL, a stray SE
    // and any other command are consumed.
    {{skip, in_data},
     {skip, in_data},
     {skip, in_data},
     {emit, in_data},
     {keep_verb, after_verb},
     {open_sub, in_sub},
     {skip, in_data}},
    // after_verb: the option byte, whatever it is.
    {{answer, in_data},
     {answer, in_data},
     {answer, in_data},
     {answer, in_data},
     {answer, in_data},
     {answer, in_data},
     {answer, in_data}},
    // in_sub
    {{collect, in_sub},
     {collect, in_sub},
     {collect, in_sub},
     {skip, in_sub_iac},
     {collect, in_sub},
     {collect, in_sub},
     {collect, in_sub}},
    // in_sub_iac: IAC IAC is a 255 of the subnegotiation, IAC SE its end; any other command
    // inside one is dropped and the subnegotiation goes on until its end.
    {{skip, in_sub},
     {skip, in_sub},
     {skip, in_sub},
     {collect, in_sub},
     {skip, in_sub},
     {skip, in_sub},
     {close_sub, in_data}},
};

TelnetCodec::TelnetCodec(const std::string& terminal_type) {
  for (const char c : terminal_type) {
    if (type_.size() == max_type_length) break;
    if (c <= ' ' || c > '~') continue;
    type_.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  if (type_.empty()) type_ = "ANSI";
}

std::string TelnetCodec::start() {
  state_ = in_data;
  verb_ = 0;
  sub_length_ = 0;
  sub_overflow_ = false;
  us_.fill(no);
  him_.fill(no);
  std::string out;
  for (const std::uint8_t option : {opt_binary, opt_sga}) {
    command(out, do_, option);
    command(out, will, option);
    him_[option] = want_yes;
    us_[option] = want_yes;
  }
  return out;
}

TelnetCodec::Kind TelnetCodec::kind_of(std::uint8_t byte) const {
  switch (byte) {
    case iac:
      return escape;
    case will:
    case wont:
    case do_:
    case dont:
      return verb_byte;
    case sb:
      return sb_byte;
    case se:
      return se_byte;
    case nul_byte:
      return nul;
    case cr_byte:
      return binary_in() ? plain : carriage;
    default:
      return plain;
  }
}

void TelnetCodec::receive(const std::uint8_t* in, std::size_t n, std::string& data,
                          std::string& reply) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = in[i];
    const Step step = steps_[state_][kind_of(byte)];
    switch (step.action) {
      case skip:
        break;
      case emit:
        data.push_back(static_cast<char>(byte));
        break;
      case keep_verb:
        verb_ = byte;
        break;
      case answer:
        negotiate(byte, reply);
        break;
      case open_sub:
        sub_length_ = 0;
        sub_overflow_ = false;
        break;
      case collect:
        if (sub_length_ < sub_.size()) {
          sub_[sub_length_++] = byte;
        } else {
          sub_overflow_ = true;
        }
        break;
      case close_sub:
        subnegotiation(reply);
        break;
    }
    state_ = step.next;
  }
}

void TelnetCodec::negotiate(std::uint8_t option, std::string& reply) {
  // WILL and WONT are about the server's side (answered DO or DONT), DO and DONT about ours
  // (answered WILL or WONT).
  const bool his = verb_ == will || verb_ == wont;
  const bool on = verb_ == will || verb_ == do_;
  Side& side = his ? him_[option] : us_[option];
  const std::uint8_t agree = his ? do_ : will;
  const std::uint8_t decline = his ? dont : wont;
  if (on) {
    if (side == no) {
      if (his ? accepted_from_him(option) : accepted_for_us(option)) {
        side = yes;
        command(reply, agree, option);
      } else {
        side = refused;
        command(reply, decline, option);
      }
    } else if (side == want_yes) {
      side = yes;  // the answer to our own request
    }
    return;
  }
  if (side == yes) {
    side = no;
    command(reply, decline, option);
  } else if (side == want_yes) {
    side = no;  // our request was refused
  }
}

void TelnetCodec::subnegotiation(std::string& reply) {
  if (sub_overflow_ || sub_length_ != 2) return;
  if (sub_[0] != opt_ttype || sub_[1] != ttype_send || us_[opt_ttype] != yes) return;
  reply.push_back(static_cast<char>(iac));
  reply.push_back(static_cast<char>(sb));
  reply.push_back(static_cast<char>(opt_ttype));
  reply.push_back(static_cast<char>(ttype_is));
  reply += type_;  // printable ASCII only: nothing in it needs doubling
  reply.push_back(static_cast<char>(iac));
  reply.push_back(static_cast<char>(se));
}

void TelnetCodec::encode(const std::uint8_t* in, std::size_t n, std::string& wire) const {
  const bool nvt = !binary_out();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = in[i];
    wire.push_back(static_cast<char>(byte));
    if (byte == iac) {
      wire.push_back(static_cast<char>(iac));
    } else if (byte == cr_byte && nvt) {
      wire.push_back(static_cast<char>(nul_byte));
    }
  }
}

}  // namespace platform
