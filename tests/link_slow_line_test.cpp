// The extended link on a 9600 bit/s line with a delay each way, in the simulated world: clean,
// the data keeps the line busy; one byte flipped in a data frame costs that frame once more,
// sent again within a round trip and a frame's time, with one CHECKSUM ERROR on each side.
#include <gtest/gtest.h>

#include "link/frames.h"
#include "tests/support.h"
#include "tests/timed_line.h"

namespace {

namespace frames = link_protocol::frames;

constexpr double line_rate = 960;  // 9600 bit/s, 10 bits a byte

struct SeenFrame {
  std::uint64_t offset;
  std::size_t length;
  bool sound;
  std::int64_t done_us;  // when its last byte arrived
};

// The data frames that crossed one way, sound or damaged, as a decoder finds them.
std::vector<SeenFrame> data_frames(const test::TimedCopies::Way& way) {
  std::vector<SeenFrame> seen;
  std::size_t fed = 0;
  frames::Decoder d([&](const frames::Event& e) {
    const std::int64_t at = way.arrived_us[fed - 1];
    if (e.kind == frames::Event::Kind::data) seen.push_back({e.offset, e.payload.size(), true, at});
    if (e.kind == frames::Event::Kind::damaged) seen.push_back({e.offset, 0, false, at});
  });
  while (fed < way.bytes.size()) d.feed(static_cast<std::uint8_t>(way.bytes[fed++]));
  return seen;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST(ExtendedSlowLine, CleanKeepsTheLineBusyAndOneFlipCostsOneFrameSoon) {
  const std::string data = test::data_of(60'000, 3);
  for (const std::int64_t delay_us : {0, 20'000, 100'000}) {
    for (const bool flip : {false, true}) {
      SCOPED_TRACE(testing::Message() << delay_us / 1000 << " ms each way, flip " << flip);
      test::TimedCopies t(line_rate, delay_us);
      t.dir_a.write("DATA.BIN", data);
      // A byte well inside the data.
      if (flip) {
        t.a_to_b.fault = [](std::uint8_t& byte, std::size_t index, bool&) {
          if (index == 30'000) byte ^= 0x10;
        };
      }
      t.b->console.type("g data.bin\r");
      for (int step = 0; step < 200; ++step) {
        t.world.run_for(platform::sim::seconds(1));
        if (t.b->console.output.find("1 File(s) received.") != std::string::npos) break;
      }
      ASSERT_TRUE(t.dir_b.read("DATA.BIN") == data) << t.b->console.output;
      const auto seen = data_frames(t.a_to_b);
      ASSERT_FALSE(seen.empty());
      // Clean: the data phase carries the file at the line's rate, less the frames' overhead
      // and what a flip costs.
      const double span_s = double(seen.back().done_us - seen.front().done_us) / 1e6;
      const double first_frame_s = double(seen.front().length + frames::data_overhead) / line_rate;
      const double rate = double(data.size()) / (span_s + first_frame_s) / line_rate;
      EXPECT_EQ(count_of(t.b->console.output, "CHECKSUM ERROR!"), flip ? 1u : 0u);
      EXPECT_EQ(count_of(t.a->console.output, "CHECKSUM ERROR!"), flip ? 1u : 0u);
      if (!flip) {
        EXPECT_GE(rate, 0.985);
        continue;
      }
      auto bad =
          std::find_if(seen.begin(), seen.end(), [](const SeenFrame& f) { return !f.sound; });
      ASSERT_NE(bad, seen.end());
      auto again = std::find_if(
          bad, seen.end(), [&](const SeenFrame& f) { return f.sound && f.offset == bad->offset; });
      ASSERT_NE(again, seen.end());
      EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                              [&](const SeenFrame& f) { return f.offset == bad->offset; }),
                2);
      // Asked for as soon as it was found damaged: the frame on its way meanwhile, the round
      // trip, and the frame itself.
      const double frame_s = double(again->length + frames::data_overhead) / line_rate;
      const double waited_s = double(again->done_us - bad->done_us) / 1e6;
      EXPECT_LE(waited_s, 2 * frame_s + 2 * double(delay_us) / 1e6 + 0.2);
      // All it costs is about that frame once more.
      EXPECT_GE(rate, 0.985 * double(data.size()) / double(data.size() + again->length + 200));
    }
  }
}

}  // namespace
