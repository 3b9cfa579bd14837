// The extended link's messages between two channels through a line the test controls: each
// message delivered once and in order; a lost one sent again at once when a later one shows
// the gap, else at the retry time; acknowledgements ride on messages; numbers wrap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/conversation.h"
#include "link/frames.h"

namespace {

namespace frames = link_protocol::frames;
using link_protocol::conversation::Channel;

constexpr std::int64_t retry = 1'000'000;

// The kinds delivered from bytes arriving at now, in order.
std::string feed(Channel& to, const std::vector<std::uint8_t>& bytes, std::int64_t now = 0) {
  frames::Decoder decoder([&](const frames::Event& e) { to.take(e, now); });
  decoder.feed(bytes);
  std::string kinds;
  for (const auto& m : to.inbox) kinds += m.kind;
  to.inbox.clear();
  return kinds;
}

std::vector<std::uint8_t> said(Channel& from, char kind, std::int64_t now = 0,
                               std::vector<std::uint8_t> fields = {}) {
  std::vector<std::uint8_t> out;
  from.send(kind, fields, now, out);
  return out;
}

std::vector<std::uint8_t> serviced(Channel& c, std::int64_t now) {
  std::vector<std::uint8_t> out;
  c.service(now, retry, out);
  return out;
}

TEST(Conversation, MessagesArriveOnceInOrderWithTheirFields) {
  Channel a, b;
  std::vector<std::uint8_t> line = said(a, 'H', 0, {1, 2, 3});
  const auto second = said(a, 'h');
  line.insert(line.end(), second.begin(), second.end());
  frames::Decoder decoder([&](const frames::Event& e) { b.take(e, 0); });
  decoder.feed(line);
  ASSERT_EQ(b.inbox.size(), 2u);
  EXPECT_EQ(b.inbox[0].kind, 'H');
  EXPECT_EQ(b.inbox[0].fields, (std::vector<std::uint8_t>{1, 2, 3}));
  b.inbox.clear();
  // The same bytes again (a repeat that crossed an acknowledgement): nothing new.
  EXPECT_EQ(feed(b, line), "");
  // What b owes is an acknowledgement of both; a has nothing left to repeat.
  EXPECT_EQ(feed(a, serviced(b, 0)), "");
  EXPECT_TRUE(a.all_acknowledged());
  EXPECT_EQ(a.next_repeat_at(retry), -1);
  EXPECT_TRUE(serviced(a, 10 * retry).empty());
}

TEST(Conversation, AnAnswerAcknowledgesWhatItAnswers) {
  Channel a, b;
  EXPECT_EQ(feed(b, said(a, 'p')), "p");
  EXPECT_EQ(feed(a, said(b, 'Y')), "Y");
  EXPECT_TRUE(a.all_acknowledged());
  EXPECT_FALSE(b.all_acknowledged());
}

TEST(Conversation, LostMessagesGoAgain) {
  {
    SCOPED_TRACE("alone: at the retry time");
    Channel a, b;
    said(a, 'H', 0);  // lost on the line
    EXPECT_EQ(a.next_repeat_at(retry), retry);
    EXPECT_TRUE(serviced(a, retry - 1).empty());
    EXPECT_EQ(feed(b, serviced(a, retry)), "H");
    EXPECT_EQ(feed(a, serviced(b, retry)), "");
    EXPECT_TRUE(a.all_acknowledged());
  }
  {
    SCOPED_TRACE("before another: at once");
    Channel a, b;
    said(a, 'H', 0);                           // lost on the line
    EXPECT_EQ(feed(b, said(a, 'h', 10)), "");  // held back: one before it is missing
    EXPECT_EQ(feed(a, serviced(b, 10)), "");   // b tells the gap
    EXPECT_EQ(a.next_repeat_at(retry), 0);
    EXPECT_EQ(feed(b, serviced(a, 11)), "Hh");
    EXPECT_EQ(feed(a, serviced(b, 12)), "");
    EXPECT_TRUE(a.all_acknowledged());
  }
}

// Once a round trip is known, a lost message goes again after four of them and 20 ms, the
// wait doubling at each repeat up to the longest.
TEST(Conversation, RepeatsFollowTheMeasuredRoundTrip) {
  Channel a, b;
  EXPECT_EQ(feed(b, said(a, 'p', 0)), "p");
  EXPECT_EQ(feed(a, said(b, 'Y', 5'000), 10'000), "Y");
  EXPECT_EQ(a.round_trip_us(), 10'000);
  said(a, 'O', 100'000);  // lost
  const std::int64_t first = 100'000 + 4 * 10'000 + 20'000;
  EXPECT_EQ(a.next_repeat_at(retry), first);
  EXPECT_TRUE(serviced(a, first - 1).empty());
  EXPECT_FALSE(serviced(a, first).empty());  // lost again
  EXPECT_EQ(a.next_repeat_at(retry), first + 2 * 60'000);
  // The wait grows no longer than the longest.
  std::int64_t at = first;
  for (int i = 0; i < 10; ++i) {
    at = a.next_repeat_at(retry);
    serviced(a, at);
  }
  EXPECT_EQ(a.next_repeat_at(retry) - at, retry);
  EXPECT_EQ(feed(b, serviced(a, at + retry)), "O");
}

TEST(Conversation, DamagedMessagesAndAcknowledgementsAreNotTaken) {
  Channel a, b;
  std::vector<std::uint8_t> line = said(a, 'O');
  line[line.size() - 6] ^= 0x20;
  EXPECT_EQ(feed(b, line), "");
  std::vector<std::uint8_t> ack = serviced(b, 0);
  EXPECT_TRUE(ack.empty());  // nothing came, nothing owed
  EXPECT_EQ(feed(b, serviced(a, retry)), "O");
  ack = serviced(b, retry);
  ack[4] ^= 0x01;
  feed(a, ack);
  EXPECT_FALSE(a.all_acknowledged());
}

TEST(Conversation, NumbersWrapAt16Bits) {
  Channel a, b;
  // Far past 65536 messages, each acknowledged: the order still holds.
  for (int i = 0; i < 70000; ++i) {
    ASSERT_EQ(feed(b, said(a, 'c')), "c") << i;
    feed(a, serviced(b, 0));
  }
  EXPECT_TRUE(a.all_acknowledged());
  // A repeat of an old message after the wrap is not taken for a new one.
  const auto old = said(a, 'H');
  EXPECT_EQ(feed(b, old), "H");
  EXPECT_EQ(feed(b, old), "");
}

TEST(Conversation, ResetStartsBothSidesAgain) {
  Channel a, b;
  feed(b, said(a, 'p'));
  a.reset();
  b.reset();
  EXPECT_EQ(feed(b, said(a, 'r')), "r");
}

}  // namespace
