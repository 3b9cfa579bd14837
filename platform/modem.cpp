// The Hayes-style command interpreter: the scan for AT, the command line and its table of
// commands, the dial string's checks, dial results held for their time, the escape to command
// state and the hang-ups.
#include "platform/modem.h"

#include <cctype>

namespace platform {
namespace {

constexpr std::uint8_t cr_byte = 13;
constexpr std::uint8_t lf_byte = 10;
constexpr std::uint8_t bs_byte = 8;
constexpr std::uint8_t del_byte = 127;

// What a command letter does once its number was found acceptable.
enum class Effect : std::uint8_t { nothing, echo, hang_up, reset, identify, online };

struct Command {
  char letter;
  bool ampersand;  // &F, &C, &D
  int lowest;      // the numbers it takes (none given means 0)
  int highest;
  Effect effect;
};

// What a dialler's set-up string commonly holds is taken (speaker, result sets, DCD and DTR
// options), as a real modem would; only verbose results with codes shown are offered.
constexpr Command commands[] = {
    {'E', false, 0, 1, Effect::echo},    {'H', false, 0, 0, Effect::hang_up},
    {'Z', false, 0, 0, Effect::reset},   {'I', false, 0, 9, Effect::identify},
    {'O', false, 0, 0, Effect::online},  {'M', false, 0, 3, Effect::nothing},
    {'L', false, 0, 3, Effect::nothing}, {'X', false, 0, 4, Effect::nothing},
    {'Q', false, 0, 0, Effect::nothing}, {'V', false, 1, 1, Effect::nothing},
    {'F', true, 0, 0, Effect::reset},    {'C', true, 0, 1, Effect::nothing},
    {'D', true, 0, 3, Effect::nothing},
};

const Command* find_command(char letter, bool ampersand) {
  for (const Command& c : commands) {
    if (c.letter == letter && c.ampersand == ampersand) return &c;
  }
  return nullptr;
}

char upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the digits at line[at] on (at most three; none is 0). False when there are more.
bool read_number(const std::string& line, std::size_t& at, int& value) {
  value = 0;
  std::size_t digits = 0;
  while (at < line.size() && is_digit(line[at])) {
    if (++digits > 3) return false;
    value = value * 10 + (line[at++] - '0');
  }
  return true;
}

bool host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool address_char(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

// HOST, HOST:PORT or [ADDRESS]:PORT into its parts (port 23 when none is given). False for
// anything that is not one of them: only a name or an address ever reaches the resolver.
bool parse_target(const std::string& target, std::string& host, std::string& port) {
  std::string rest;
  if (!target.empty() && target.front() == '[') {
    const auto close = target.find(']');
    if (close == std::string::npos) return false;
    host = target.substr(1, close - 1);
    rest = target.substr(close + 1);
    for (const char c : host) {
      if (!address_char(c)) return false;
    }
  } else {
    const auto colon = target.find(':');
    host = target.substr(0, colon);
    if (colon != std::string::npos) rest = target.substr(colon);
    for (const char c : host) {
      if (!host_char(c)) return false;
    }
  }
  if (host.empty() || host.size() > 253) return false;
  if (rest.empty()) {
    port = "23";
    return true;
  }
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
  int value = 0;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    if (!is_digit(rest[i])) return false;
    value = value * 10 + (rest[i] - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = std::to_string(value);
  return true;
}

}  // namespace

void HayesModem::from_program(const std::uint8_t* data, std::size_t n, std::int64_t now) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = data[i];
    switch (mode_) {
      case Mode::command:
        command_byte(byte, now);
        break;
      case Mode::online:
        online_byte(byte, now);
        break;
      case Mode::dialling:
        // A key abandons the call; the line feed of a terminal that ends lines with CR LF
        // is not a key.
        if (byte == lf_byte) break;
        hang_up();
        held_ = Held::none;
        mode_ = Mode::command;
        result("NO CARRIER");
        break;
    }
  }
}

void HayesModem::command_byte(std::uint8_t byte, std::int64_t now) {
  if (echo_) put(std::string(1, static_cast<char>(byte)));
  const char c = upper(static_cast<char>(byte));
  switch (scan_) {
    case Scan::want_a:
      if (c == 'A') scan_ = Scan::want_t;
      break;
    case Scan::want_t:
      if (c == 'T') {
        scan_ = Scan::in_line;
        line_.clear();
        overflow_ = false;
      } else if (c != 'A') {
        scan_ = Scan::want_a;
      }
      break;
    case Scan::in_line:
      if (byte == cr_byte) {
        scan_ = Scan::want_a;
        execute(now);
      } else if (byte == bs_byte || byte == del_byte) {
        if (!line_.empty()) line_.pop_back();
      } else if (byte <= ' ' || byte > '~') {
        // Spaces, line feeds and other controls are not part of a command.
      } else if (line_.size() < max_command) {
        line_.push_back(static_cast<char>(byte));
      } else {
        overflow_ = true;
      }
      break;
  }
}

void HayesModem::online_byte(std::uint8_t byte, std::int64_t now) {
  // +++ counts only with a guard time of silence before it and its pluses close together;
  // any byte after it within the second guard time makes it data again.
  const bool quiet_before = now - last_byte_at_ >= guard_ms;
  if (byte == '+' && quiet_before) {
    pluses_ = 1;
  } else if (byte == '+' && pluses_ > 0 && pluses_ < 3) {
    ++pluses_;
  } else {
    pluses_ = 0;
  }
  escape_at_ = pluses_ == 3 ? now + guard_ms : never;
  last_byte_at_ = now;
  to_host_.push_back(static_cast<char>(byte));
}

void HayesModem::execute(std::int64_t now) {
  const char* text = overflow_ ? "ERROR" : run_commands(now);
  if (text != nullptr) result(text);
}

const char* HayesModem::run_commands(std::int64_t now) {
  std::size_t at = 0;
  while (at < line_.size()) {
    char letter = upper(line_[at++]);
    if (letter == 'D') return dial(at, now);
    if (letter == 'S') {
      // A register set (Sn=v) is taken and changes nothing here.
      int value = 0;
      if (!read_number(line_, at, value) || at >= line_.size() || line_[at++] != '=' ||
          !read_number(line_, at, value)) {
        return "ERROR";
      }
      continue;
    }
    const bool ampersand = letter == '&';
    if (ampersand) {
      if (at >= line_.size()) return "ERROR";
      letter = upper(line_[at++]);
    }
    const Command* command = find_command(letter, ampersand);
    int number = 0;
    if (command == nullptr || !read_number(line_, at, number) || number < command->lowest ||
        number > command->highest) {
      return "ERROR";
    }
    switch (command->effect) {
      case Effect::nothing:
        break;
      case Effect::echo:
        echo_ = number == 1;
        break;
      case Effect::hang_up:
        if (connected_) hang_up();
        break;
      case Effect::reset:
        echo_ = true;
        if (connected_) hang_up();
        break;
      case Effect::identify:
        put(std::string("\r\n") + identity + "\r\n");
        break;
      case Effect::online:
        if (!connected_) return "NO CARRIER";
        mode_ = Mode::online;
        last_byte_at_ = now;
        return "CONNECT";
    }
  }
  return "OK";
}

const char* HayesModem::dial(std::size_t from, std::int64_t now) {
  std::string target = line_.substr(from);
  // T and P right after the D choose tone or pulse; a host whose name starts with either
  // is dialled with one of them before it.
  if (!target.empty() && (upper(target[0]) == 'T' || upper(target[0]) == 'P')) target.erase(0, 1);
  Action action{Action::dial, {}, {}};
  if (!parse_target(target, action.host, action.port)) return "ERROR";
  if (connected_) hang_up();
  actions_.push_back(std::move(action));
  mode_ = Mode::dialling;
  dialled_at_ = now;
  held_ = Held::none;
  return nullptr;
}

bool HayesModem::dial_connected(std::int64_t now) {
  if (mode_ != Mode::dialling || held_ != Held::none) return false;
  connected_ = true;
  held_ = Held::connect;
  tick(now);
  return true;
}

void HayesModem::dial_failed(bool refused, std::int64_t now) {
  if (mode_ != Mode::dialling || held_ != Held::none) return;
  held_ = refused ? Held::busy : Held::no_carrier;
  tick(now);
}

void HayesModem::carrier_lost() {
  if (!connected_) return;
  connected_ = false;
  held_ = Held::none;
  mode_ = Mode::command;
  escape_at_ = never;
  pluses_ = 0;
  result("NO CARRIER");
}

void HayesModem::dtr_dropped() {
  if (!connected_ && mode_ != Mode::dialling) return;
  hang_up();
  held_ = Held::none;
  mode_ = Mode::command;
  escape_at_ = never;
  pluses_ = 0;
  result("NO CARRIER");
}

void HayesModem::tick(std::int64_t now) {
  if (mode_ == Mode::dialling) {
    if (held_ != Held::none && now >= dialled_at_ + result_hold_ms) {
      give_held(now);
    } else if (held_ == Held::none && now >= dialled_at_ + dial_limit_ms) {
      hang_up();
      mode_ = Mode::command;
      result("NO CARRIER");
    }
  } else if (mode_ == Mode::online && escape_at_ != never && now >= escape_at_) {
    mode_ = Mode::command;
    escape_at_ = never;
    pluses_ = 0;
    result("OK");
  }
}

void HayesModem::give_held(std::int64_t now) {
  const Held held = held_;
  held_ = Held::none;
  mode_ = held == Held::connect ? Mode::online : Mode::command;
  last_byte_at_ = now;
  pluses_ = 0;
  escape_at_ = never;
  result(held == Held::connect ? "CONNECT" : held == Held::busy ? "BUSY" : "NO CARRIER");
}

std::int64_t HayesModem::next_deadline() const {
  if (mode_ == Mode::dialling) {
    return dialled_at_ + (held_ != Held::none ? result_hold_ms : dial_limit_ms);
  }
  return mode_ == Mode::online ? escape_at_ : never;
}

std::string HayesModem::take_to_host() {
  std::string out;
  out.swap(to_host_);
  return out;
}

bool HayesModem::take_action(Action& action) {
  if (actions_.empty()) return false;
  action = std::move(actions_.front());
  actions_.pop_front();
  return true;
}

void HayesModem::result(const char* text) {
  scan_ = Scan::want_a;
  put(std::string("\r\n") + text + "\r\n");
}

void HayesModem::put(const std::string& text) {
  // A program that never reads loses what does not fit, as a real modem's buffer would.
  if (to_program_.size() + text.size() <= max_to_program) to_program_ += text;
}

void HayesModem::hang_up() {
  connected_ = false;
  actions_.push_back(Action{Action::hang_up, {}, {}});
}

}  // namespace platform
