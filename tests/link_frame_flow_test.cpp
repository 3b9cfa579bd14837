// The extended link's data flow on its own: the sender's window sizes itself from the round
// trips it measures and sends again exactly the frame asked for; the receiver writes in order,
// holds what comes beyond a gap and asks for the missing frame on the first evidence, and again
// only on new evidence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/frame_flow.h"
#include "link/frames.h"

namespace {

using link_protocol::flow::Reassembly;
using link_protocol::flow::SendWindow;

// A sender on a line of rate bytes a second and a one-way delay, every frame acknowledged as
// it arrives whole: the window it settles on after a few seconds of frames.
std::uint64_t settled_window(double rate, double delay_s, std::size_t file = 1u << 30) {
  SendWindow w(rate, 0);
  double line_free = 0;  // when the line has sent what it was given
  struct Pending {
    double ack_at;
    std::uint64_t end;
  };
  std::vector<Pending> pending;
  double now = 0;
  for (int step = 0; step < 4000 && w.acked() < file; ++step) {
    while (w.room(file)) {
      const std::size_t n = w.next_length(file);
      line_free = std::max(line_free, now) + double(n + 17) / rate;
      w.sent(n, static_cast<std::int64_t>(now * 1e6));
      pending.push_back({line_free + 2 * delay_s, w.next()});
    }
    now = pending.front().ack_at;
    w.acknowledged(pending.front().end, static_cast<std::int64_t>(now * 1e6));
    pending.erase(pending.begin());
  }
  return w.window();
}

TEST(ExtendedFlow, WindowIsARoundTripOfDataAndAFrameOnSlowLinesAndFillsFastOnes) {
  struct Case {
    double rate, delay_s;
    std::uint64_t at_least, at_most;
  };
  const Case cases[] = {
      // 9600 bit/s: two frames of 4096 and the delay's bytes; a third would only wait.
      {960, 0, 8192, 8192 + 100},
      {960, 0.1, 8192, 8192 + 300},
      // A fast pty: the 50 ms cushion keeps megabytes on their way.
      {60e6, 0.0001, 2'500'000, 4'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " B/s, " << c.delay_s << " s");
    const std::uint64_t w = settled_window(c.rate, c.delay_s);
    EXPECT_GE(w, c.at_least);
    EXPECT_LE(w, c.at_most);
  }
}

TEST(ExtendedFlow, RepeatSendsTheSameFrameAndCutsTheFrameOncePerLoss) {
  SendWindow w(960, 0);
  const std::size_t first = w.frame();
  for (int i = 0; i < 3; ++i) w.sent(first, i);
  const auto r = w.repeat(first);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start, first);
  EXPECT_EQ(r->end, 2 * first);
  EXPECT_EQ(w.frame(), first / 2);
  // The same loss asked for again (its repeat lost): sent again, the frame not cut twice.
  ASSERT_TRUE(w.repeat(first));
  EXPECT_EQ(w.frame(), first / 2);
  // Nothing this side sent, or already acknowledged: nothing to send.
  EXPECT_FALSE(w.repeat(3 * first));
  w.acknowledged(2 * first, 10);
  EXPECT_FALSE(w.repeat(first));
  // A frame sent before the cut is the same loss; one sent after it, a new one, cuts again.
  const std::uint64_t after_cut = w.next();
  w.sent(w.next_length(1u << 20), 11);
  EXPECT_TRUE(w.repeat(2 * first));
  EXPECT_EQ(w.frame(), first / 2);
  EXPECT_TRUE(w.repeat(after_cut));
  EXPECT_EQ(w.frame(), first / 4);
}

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t fill) {
  return std::vector<std::uint8_t>(n, fill);
}

TEST(ExtendedFlow, ReassemblyWritesInOrderAndAsksOnEvidenceOnly) {
  Reassembly in(0, 4000);
  std::string written;
  auto write = [&](std::span<const std::uint8_t> p) { written.append(p.begin(), p.end()); };
  const auto a = bytes(1000, 'a'), b = bytes(1000, 'b'), c = bytes(1000, 'c'), d = bytes(1000, 'd');
  EXPECT_FALSE(in.data(0, a, write));
  // Frame b damaged where it is expected: asked for at once.
  EXPECT_TRUE(in.damaged(1000));
  in.asked();
  // The frames after it are held, and ask nothing more.
  EXPECT_FALSE(in.data(2000, c, write));
  EXPECT_FALSE(in.data(3000, d, write));
  EXPECT_EQ(written, std::string(1000, 'a'));
  EXPECT_EQ(in.held_bytes(), 2000u);
  // Its repeat fills the gap: everything held follows, in order.
  EXPECT_FALSE(in.data(1000, b, write));
  EXPECT_TRUE(in.complete());
  EXPECT_EQ(written, std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c') +
                         std::string(1000, 'd'));
  EXPECT_EQ(in.held_bytes(), 0u);
}

TEST(ExtendedFlow, ReassemblyAsksAgainWhenTheRepeatIsLostAndFramesKeepComing) {
  Reassembly in(0, 1u << 20);
  auto write = [](std::span<const std::uint8_t>) {};
  const auto f = bytes(1000, 'x');
  // A first loss, repaired after two frames beyond it: the line's depth is learned.
  EXPECT_TRUE(in.data(1000, f, write));
  in.asked();
  EXPECT_FALSE(in.data(2000, f, write));
  EXPECT_FALSE(in.data(0, f, write));
  EXPECT_EQ(in.expected(), 3000u);
  // A second loss whose repeat never comes: asked again once far more than that depth came.
  EXPECT_TRUE(in.data(4000, f, write));
  in.asked();
  int frames_until_asked = 0;
  for (std::uint64_t at = 5000; at < 20000; at += 1000) {
    ++frames_until_asked;
    if (in.data(at, f, write)) break;
  }
  EXPECT_GT(frames_until_asked, 1);
  EXPECT_LE(frames_until_asked, 6);
  // A damaged frame beyond the gap while the ask is out is no new evidence; one where the
  // repeat belongs is.
  in.asked();
  EXPECT_FALSE(in.damaged(30000));
  EXPECT_TRUE(in.damaged(3000));
}

TEST(ExtendedFlow, ReassemblyIgnoresFramesOutsideTheFile) {
  Reassembly in(0, 1500);
  std::size_t written = 0;
  auto write = [&](std::span<const std::uint8_t> p) { written += p.size(); };
  EXPECT_FALSE(in.data(1000, bytes(1000, 'x'), write));  // runs past the end
  EXPECT_FALSE(in.data(0, {}, write));                   // empty
  EXPECT_EQ(in.held_bytes(), 0u);
  EXPECT_FALSE(in.data(0, bytes(1500, 'x'), write));
  EXPECT_EQ(written, 1500u);
  EXPECT_TRUE(in.complete());
}

TEST(ExtendedFrames, SealedFrameInPlaceIsTheEncodedFrame) {
  namespace frames = link_protocol::frames;
  const auto payload = bytes(300, 0x5a);
  std::vector<std::uint8_t> encoded;
  frames::encode_data(encoded, 0x0102030405060708ull, payload);
  std::vector<std::uint8_t> built(frames::data_header_size + payload.size() + 4);
  std::copy(payload.begin(), payload.end(), built.begin() + frames::data_header_size);
  frames::seal_data(built.data(), 0x0102030405060708ull, payload.size());
  EXPECT_EQ(built, encoded);
}

TEST(ExtendedFrames, GivingUpAFrameCutShortFindsTheControlFrameAfterIt) {
  namespace frames = link_protocol::frames;
  std::vector<std::uint8_t> line;
  frames::encode_data(line, 0, bytes(2000, 7));
  line.resize(500);  // the rest was dropped
  frames::encode_control(line, frames::abort_ctrl_z);
  std::vector<char> controls;
  frames::Decoder d([&](const frames::Event& e) {
    if (e.kind == frames::Event::Kind::control) controls.push_back(e.type);
  });
  d.feed(line);
  EXPECT_TRUE(controls.empty());  // still inside the frame's announced length
  d.give_up_frame();
  EXPECT_EQ(controls, std::vector<char>{frames::abort_ctrl_z});
}

}  // namespace
