// Tests of the telnet codec on its own: what it asks for at the start, what it answers to
// each request, the terminal type, commands and IAC escapes, the CR rules of the network
// virtual terminal and of binary mode, reads split anywhere, and hostile input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/telnet.h"

namespace platform {
namespace {

using T = TelnetCodec;
using namespace std::string_literals;

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string cmd(int verb, int option) {
  return bytes({T::iac, verb, option});
}

std::string ttype_send() {
  return bytes({T::iac, T::sb, T::opt_ttype, 1, T::iac, T::se});
}

std::string ttype_is(const std::string& type) {
  return bytes({T::iac, T::sb, T::opt_ttype, 0}) + type + bytes({T::iac, T::se});
}

struct Decoded {
  std::string data;
  std::string reply;
};

// Feeds input in pieces of at most piece bytes (all at once when 0).
Decoded feed(T& codec, const std::string& input, std::size_t piece = 0) {
  Decoded out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(input.data());
  if (piece == 0) piece = input.size();
  for (std::size_t at = 0; at < input.size(); at += piece) {
    codec.receive(p + at, std::min(piece, input.size() - at), out.data, out.reply);
  }
  return out;
}

std::string encode(const T& codec, const std::string& data) {
  std::string wire;
  codec.encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), wire);
  return wire;
}

// A codec that has just started a connection, the server not having answered yet.
T started(const std::string& type = "vt100") {
  T codec(type);
  codec.start();
  return codec;
}

// A codec with binary mode in force both ways, as after a server that agreed to it.
T binary_both_ways() {
  T codec = started();
  feed(codec, cmd(T::will, T::opt_binary) + cmd(T::do_, T::opt_binary));
  return codec;
}

TEST(TelnetCodec, StartAsksForBinaryAndSuppressGoAheadBothWays) {
  T codec("vt100");
  EXPECT_EQ(codec.start(), cmd(T::do_, 0) + cmd(T::will, 0) + cmd(T::do_, 3) + cmd(T::will, 3));
  EXPECT_FALSE(codec.binary_in());
  EXPECT_FALSE(codec.binary_out());

  // A new connection forgets what the last one agreed.
  feed(codec, cmd(T::will, 0) + cmd(T::do_, 0) + cmd(T::will, T::opt_echo));
  ASSERT_TRUE(codec.binary_in() && codec.binary_out() && codec.remote_echo());
  EXPECT_EQ(codec.start().size(), 12u);
  EXPECT_FALSE(codec.binary_in());
  EXPECT_FALSE(codec.binary_out());
  EXPECT_FALSE(codec.remote_echo());
}

struct NegotiationCase {
  const char* what;
  std::string in;
  std::string reply;
  bool binary_in;
  bool binary_out;
};

TEST(TelnetCodec, AnswersEachRequestAsTheQMethodSays) {
  const int binary = T::opt_binary;
  const int echo = T::opt_echo;
  const int sga = T::opt_sga;
  const int ttype = T::opt_ttype;
  const int unknown = 99;
  const NegotiationCase cases[] = {
      {"our requests agreed to", cmd(T::will, binary) + cmd(T::do_, binary), "", true, true},
      {"suppress-go-ahead agreed to", cmd(T::will, sga) + cmd(T::do_, sga), "", false, false},
      {"the server echoes", cmd(T::will, echo), cmd(T::do_, echo), false, false},
      {"we never echo", cmd(T::do_, echo), cmd(T::wont, echo), false, false},
      {"our terminal type offered", cmd(T::do_, ttype), cmd(T::will, ttype), false, false},
      {"the server's terminal type refused", cmd(T::will, ttype), cmd(T::dont, ttype), false,
       false},
      {"an unknown option refused both ways", cmd(T::will, unknown) + cmd(T::do_, unknown),
       cmd(T::dont, unknown) + cmd(T::wont, unknown), false, false},
      {"an option IAC's own value", cmd(T::will, 255) + cmd(T::do_, 255),
       cmd(T::dont, 255) + cmd(T::wont, 255), false, false},
      {"repeated offers answered once",
       cmd(T::will, echo) + cmd(T::will, echo) + cmd(T::will, echo) + cmd(T::will, binary) +
           cmd(T::will, binary),
       cmd(T::do_, echo), true, false},
      {"repeated refusals answered once",
       cmd(T::will, unknown) + cmd(T::will, unknown) + cmd(T::do_, unknown) + cmd(T::do_, unknown) +
           cmd(T::do_, echo) + cmd(T::do_, echo),
       cmd(T::dont, unknown) + cmd(T::wont, unknown) + cmd(T::wont, echo), false, false},
      {"our requests refused: no answer", cmd(T::wont, binary) + cmd(T::dont, binary), "", false,
       false},
      {"refused first, asked for later", cmd(T::dont, binary) + cmd(T::do_, binary),
       cmd(T::will, binary), false, true},
      {"turned off after it was agreed",
       cmd(T::will, binary) + cmd(T::do_, binary) + cmd(T::wont, binary) + cmd(T::dont, binary),
       cmd(T::dont, binary) + cmd(T::wont, binary), false, false},
      {"off and on again, each change answered",
       cmd(T::will, echo) + cmd(T::wont, echo) + cmd(T::will, echo) + cmd(T::wont, echo) +
           cmd(T::wont, echo),
       cmd(T::do_, echo) + cmd(T::dont, echo) + cmd(T::do_, echo) + cmd(T::dont, echo), false,
       false},
      {"turning off what is off: no answer",
       cmd(T::wont, echo) + cmd(T::dont, ttype) + cmd(T::wont, unknown) + cmd(T::dont, unknown), "",
       false, false},
      // What inetutils' telnetd opens with.
      {"a telnetd's opening",
       cmd(T::will, 37) + cmd(T::will, 38) + cmd(T::do_, ttype) + cmd(T::do_, 32) +
           cmd(T::do_, 35) + cmd(T::do_, 39) + cmd(T::do_, 36),
       cmd(T::dont, 37) + cmd(T::dont, 38) + cmd(T::will, ttype) + cmd(T::wont, 32) +
           cmd(T::wont, 35) + cmd(T::wont, 39) + cmd(T::wont, 36),
       false, false},
  };
  for (const NegotiationCase& c : cases) {
    SCOPED_TRACE(c.what);
    T codec = started();
    const Decoded out = feed(codec, c.in);
    EXPECT_EQ(out.data, "");
    EXPECT_EQ(out.reply, c.reply);
    EXPECT_EQ(codec.binary_in(), c.binary_in);
    EXPECT_EQ(codec.binary_out(), c.binary_out);
  }
}

struct TypeCase {
  std::string given;
  std::string sent;
};

TEST(TelnetCodec, TerminalTypeIsSentWhenAskedFor) {
  const TypeCase cases[] = {
      {"xterm-256color", "XTERM-256COLOR"},
      {"VT100", "VT100"},
      {"", "ANSI"},
      // Nothing that would need escaping or could end the answer early goes to the server.
      {" \x1b\xff\t", "ANSI"},
      {"vt\xff"
       "220\r",
       "VT220"},
      {std::string(60, 'x'), std::string(T::max_type_length, 'X')},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.given);
    T codec = started(c.given);
    EXPECT_EQ(codec.terminal_type(), c.sent);
    const Decoded out = feed(codec, cmd(T::do_, T::opt_ttype) + ttype_send() + ttype_send());
    // Asked again, as servers do to walk a list of types, the last (only) one is repeated.
    EXPECT_EQ(out.reply, cmd(T::will, T::opt_ttype) + ttype_is(c.sent) + ttype_is(c.sent));
    EXPECT_EQ(out.data, "");
  }
}

struct Exchange {
  std::string in;
  std::string reply;
};

TEST(TelnetCodec, TerminalTypeSubnegotiationsThatAskNothingGetNoAnswer) {
  const std::string agreed = cmd(T::do_, T::opt_ttype);
  const std::string will_ttype = cmd(T::will, T::opt_ttype);
  std::string long_send = bytes({T::iac, T::sb, T::opt_ttype, 1});
  for (std::size_t i = 0; i < T::max_subnegotiation; ++i) long_send += bytes({T::iac, T::iac});
  long_send += bytes({T::iac, T::se});
  const Exchange cases[] = {
      // Asked before the option was agreed, or after the server turned it off again.
      {ttype_send(), ""},
      {agreed + cmd(T::dont, T::opt_ttype) + ttype_send(), will_ttype + cmd(T::wont, T::opt_ttype)},
      // Not a SEND: an IS, a SEND with more after it, an empty one, another option's.
      {agreed + ttype_is("VT100"), will_ttype},
      {agreed + bytes({T::iac, T::sb, T::opt_ttype, 1, 1, T::iac, T::se}), will_ttype},
      {agreed + bytes({T::iac, T::sb, T::iac, T::se}), will_ttype},
      {agreed + bytes({T::iac, T::sb, 31, 1, T::iac, T::se}), will_ttype},
      // A SEND longer than the codec keeps (padded with doubled IACs) is ignored whole.
      {agreed + long_send, will_ttype},
  };
  for (const Exchange& c : cases) {
    T codec = started();
    const Decoded out = feed(codec, c.in);
    EXPECT_EQ(out.reply, c.reply) << testing::PrintToString(c.in);
    EXPECT_EQ(out.data, "");
  }
}

TEST(TelnetCodec, CommandsAreConsumedAndDoubledIacIsData) {
  // NOP, GA, DM, BRK, IP, AO, AYT, EC, EL, EOR, a stray SE: none of them is data.
  const std::string in = "a"s + bytes({T::iac, 241}) + "b" + bytes({T::iac, 249}) + "c" +
                         bytes({T::iac, 242, T::iac, 243, T::iac, 244, T::iac, 245, T::iac, 246,
                                T::iac, 247, T::iac, 248, T::iac, 239, T::iac, T::se}) +
                         "d" + bytes({T::iac, T::iac}) + "e" + bytes({250, 251, 240, 0x80});
  const std::string want = "abcd"s + bytes({0xFF}) + "e" + bytes({250, 251, 240, 0x80});
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "network virtual terminal");
    T codec = binary ? binary_both_ways() : started();
    const Decoded out = feed(codec, in);
    EXPECT_EQ(out.data, want);
    EXPECT_EQ(out.reply, "");
  }
}

struct CrCase {
  std::string in;
  std::string nvt;     // what the network virtual terminal makes of it
  std::string binary;  // and binary mode
};

TEST(TelnetCodec, ReceivedCrFollowsTheModeOfTheServersSide) {
  const std::string nul(1, '\0');
  const CrCase cases[] = {
      {"a\r" + nul + "b", "a\rb", "a\r" + nul + "b"},
      {"a\r\nb", "a\r\nb", "a\r\nb"},
      {"\rx", "\rx", "\rx"},
      {"\r\r" + nul, "\r\r", "\r\r" + nul},
      {nul + "a" + nul, nul + "a" + nul, nul + "a" + nul},
      {"\r"s + bytes({T::iac, T::iac}), "\r"s + bytes({0xFF}), "\r"s + bytes({0xFF})},
      // A command between CR and NUL ends the CR's pair.
      {"\r"s + bytes({T::iac, 241}) + nul, "\r"s + nul, "\r"s + nul},
  };
  for (const CrCase& c : cases) {
    for (const bool binary : {false, true}) {
      T codec = binary ? binary_both_ways() : started();
      EXPECT_EQ(feed(codec, c.in).data, binary ? c.binary : c.nvt)
          << testing::PrintToString(c.in) << (binary ? " binary" : " nvt");
    }
  }
}

TEST(TelnetCodec, SentBytesAreEncodedForTheModeOfOurSide) {
  const std::string nul(1, '\0');
  const CrCase cases[] = {
      {"a\rb", "a\r" + nul + "b", "a\rb"},
      {"\r\n", "\r" + nul + "\n", "\r\n"},
      {"\r" + nul, "\r" + nul + nul, "\r" + nul},
      {bytes({0xFF}), bytes({0xFF, 0xFF}), bytes({0xFF, 0xFF})},
      {bytes({0xFF, 0xFF, 0xFE}), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
       bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFE})},
      {"", "", ""},
  };
  for (const CrCase& c : cases) {
    EXPECT_EQ(encode(started(), c.in), c.nvt) << testing::PrintToString(c.in);
    EXPECT_EQ(encode(binary_both_ways(), c.in), c.binary) << testing::PrintToString(c.in);
  }

  // Every byte value comes back unchanged through a receiving codec in the same mode.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  all += "\r\n\r";
  for (const bool binary : {false, true}) {
    T sender = binary ? binary_both_ways() : started();
    T receiver = binary ? binary_both_ways() : started();
    const Decoded out = feed(receiver, encode(sender, all));
    EXPECT_EQ(out.data, all) << (binary ? "binary" : "nvt");
    EXPECT_EQ(out.reply, "");
  }
}

TEST(TelnetCodec, ReadsSplitAnywhereDecodeTheSame) {
  const std::string sessions[] = {
      // An opening with the terminal type asked for, then data.
      cmd(T::will, 37) + cmd(T::do_, T::opt_ttype) + cmd(T::will, T::opt_echo) + ttype_send() +
          cmd(T::will, 0) + cmd(T::do_, 0) + "login: " + bytes({T::iac, T::iac, 0, '\r', 0}),
      // The network virtual terminal's CR pairs, commands among data, a subnegotiation with an
      // IAC doubled inside and a command inside, an unknown option.
      "x\r" + std::string(1, '\0') + "y\r\n" +
          bytes({T::iac, 241, T::iac, T::sb, 24, T::iac, T::iac, T::iac, 241, 1, T::iac, T::se}) +
          "z" + cmd(T::do_, 200) + cmd(T::dont, 200) + "\r",
  };
  for (const std::string& session : sessions) {
    T whole = started("vt100");
    const Decoded want = feed(whole, session);
    ASSERT_FALSE(want.data.empty());
    ASSERT_FALSE(want.reply.empty());
    for (std::size_t split = 1; split < session.size(); ++split) {
      T codec = started("vt100");
      Decoded got;
      const auto* p = reinterpret_cast<const std::uint8_t*>(session.data());
      codec.receive(p, split, got.data, got.reply);
      codec.receive(p + split, session.size() - split, got.data, got.reply);
      EXPECT_EQ(got.data, want.data) << "split at " << split;
      EXPECT_EQ(got.reply, want.reply) << "split at " << split;
    }
    T bytewise = started("vt100");
    const Decoded one_by_one = feed(bytewise, session, 1);
    EXPECT_EQ(one_by_one.data, want.data);
    EXPECT_EQ(one_by_one.reply, want.reply);
  }
}

// A subnegotiation that never ends swallows everything until its end, however long, into a
// buffer that does not grow; a flood of requests gets one answer per change.
TEST(TelnetCodec, HostileInputGetsBoundedAnswersAndNothingGrows) {
  T codec = started();
  feed(codec, cmd(T::do_, T::opt_ttype));
  // Everything a subnegotiation could hold but its end: doubled IACs, commands, other starts.
  std::string endless = bytes({T::iac, T::sb, T::opt_ttype, 1});
  for (int i = 0; i < 100000; ++i) {
    endless += "0123456789" + cmd(T::will, 1) + bytes({T::iac, T::sb, 24, 1, T::iac, T::iac});
  }
  Decoded out = feed(codec, endless, 4096);
  EXPECT_EQ(out.data, "");
  EXPECT_EQ(out.reply, "");
  // Its end stops the swallowing; what it held was too long to be a SEND.
  out = feed(codec, bytes({T::iac, T::se}) + "ok");
  EXPECT_EQ(out.data, "ok");
  EXPECT_EQ(out.reply, "");

  std::string flood;
  for (int i = 0; i < 20000; ++i) {
    for (const int option : {0, 1, 3, 24, 31, 99}) {
      flood += cmd(T::will, option) + cmd(T::do_, option);
    }
  }
  out = feed(codec, flood, 1000);
  EXPECT_EQ(out.data, "");
  EXPECT_EQ(out.reply, cmd(T::do_, 1) + cmd(T::wont, 1) + cmd(T::dont, 24) + cmd(T::dont, 31) +
                           cmd(T::wont, 31) + cmd(T::dont, 99) + cmd(T::wont, 99));
}

}  // namespace
}  // namespace platform
