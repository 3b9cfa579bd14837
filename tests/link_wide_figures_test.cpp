// Figures past 32 bits on the screen: listing totals and sizes shown whole (carried in 64 bits
// only to a copy that confirmed the extended link, held at the largest 32-bit value on the
// classic one), file lines whose wide figures keep their blanks and words, and resume questions
// that stay on their row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/fast_link.h"
#include "link/frames.h"
#include "tests/extended_peer.h"
#include "tests/support.h"

namespace {

using platform::sim::seconds;
using test::data_of;

namespace frames = link_protocol::frames;

// A file just past 4 GiB with no data behind it: its size held at 32 bits is 4294967295, and
// that plus QUORLINK.DAT's 1030 bytes wraps to 1029.
constexpr std::uint64_t past_4_gib = 4294967396;
// What the listings show of the space of the drive listed.
constexpr std::uint64_t free_bytes = 5000000000;
constexpr std::uint64_t total_bytes = 8589934592;

void write_sparse(const test::TempDir& dir, const std::string& name, std::uint64_t size) {
  dir.write(name, "");
  ASSERT_EQ(truncate(dir.file(name).c_str(), static_cast<off_t>(size)), 0);
}

TEST(WideFigures, LocalListingShowsRealSizesSumAndSpace) {
  test::OneCopy t;
  write_sparse(t.dir, "BIG.BIN", past_4_gib);
  t.copy.drives.pin_space(1, free_bytes, total_bytes);
  t.start();
  t.type("l /d\r");
  EXPECT_NE(t.screen().find_row("BIG      BIN 4294967396  "), -1) << t.screen().text();
  const int r = t.screen().find_row(" bytes in");
  ASSERT_NE(r, -1);
  EXPECT_EQ(t.screen().row(r),
            "4294968426 bytes in       2 Files 5000000000 bytes free 8589934592 bytes total.");
}

// R between two copies: only a served copy that answered the probe gets the extended request
// "d" and answers in 64-bit fields; otherwise the classic fields hold the figures at their
// largest value instead of wrapping them.
TEST(WideFigures, RemoteListingIsWholeOnlyBetweenExtendedCopies) {
  struct Case {
    const char* name;
    bool server_extended;
    bool operator_extended;
    const char* asked;  // how the operator's side began (the extended request is a message)
    const char* entry;
    const char* totals;
  };
  const char* const held_entry = "BIG      BIN 4294967295  ";
  const char* const held_totals =
      "4294967295 bytes in       2 Files 4294967295 bytes free 4294967295 bytes total.";
  const Case cases[] = {
      {"both extended", true, true, "Q", "BIG      BIN 4294967396  ",
       "4294968426 bytes in       2 Files 5000000000 bytes free 8589934592 bytes total."},
      {"both classic", false, false, "D", held_entry, held_totals},
      {"classic operator", true, false, "D", held_entry, held_totals},
      {"classic server", false, true, "Q", held_entry, held_totals},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TwoCopies t(c.server_extended ? core::Options{} : test::classic_link(),
                      c.operator_extended ? core::Options{} : test::classic_link());
    write_sparse(t.dir_a, "BIG.BIN", past_4_gib);
    t.a.drives.pin_space(1, free_bytes, total_bytes);
    t.start();
    t.b.console.type("r /d\r");
    t.world.run_until_idle(seconds(2));
    const auto& screen = t.b.console.screen;
    EXPECT_NE(screen.find_row(c.entry), -1) << screen.text();
    const int r = screen.find_row(" bytes in");
    ASSERT_NE(r, -1) << screen.text();
    EXPECT_EQ(screen.row(r), c.totals);
    const std::string& asked = t.modem.b().sent;
    EXPECT_EQ(asked.substr(0, std::string(c.asked).size()), c.asked);
    // After the probe (its letter and frame), the classic request or the extended one.
    const std::size_t probe = *c.asked == 'Q' ? 1 + link_protocol::probe_frame().size() : 0;
    if (!c.operator_extended || !c.server_extended) {
      EXPECT_EQ(asked[probe], 'D');
    }
    EXPECT_EQ(test::message_kinds(asked), c.server_extended && c.operator_extended ? "d" : "");
    EXPECT_EQ(asked.substr(asked.size() - 4), "+!!=");
    EXPECT_TRUE(t.a.running());
  }
}

// The file line of a served S as the receiving copy shows it: the progress figure as wide as
// the size, parted from " (Total bytes)" by a blank once past eight digits (eight keep the
// classic columns), and on the next row, under the size, when the row cannot hold both.
TEST(WideFigures, FileLineKeepsItsBlanksAndWordsForEveryWidth) {
  struct Case {
    std::uint64_t size;
    const char* line;
    const char* under;
  };
  const Case cases[] = {
      {99999999, "FILE     BIN    99999999 (Total bytes)99999994 Bytes to come ...", ""},
      {123456789, "FILE     BIN    123456789 (Total bytes) 123456784 Bytes to come ...", ""},
      {5368709120, "FILE     BIN    5368709120 (Total bytes) 5368709115 Bytes to come ...", ""},
      {UINT64_MAX, "FILE     BIN    18446744073709551615 (Total bytes)",
       "                18446744073709551610 Bytes to come ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    test::OneCopy t(core::Options{});
    t.copy.drives.pin_space(1, UINT64_MAX, UINT64_MAX);
    t.start();
    // As a copy sends: after a pause, so that a request letter stands alone on the line.
    auto send = [&](const std::string& bytes) {
      t.world.run_for(100'000);
      t.peer.send(bytes);
      t.world.run_until_idle(seconds(1));
    };
    test::ExtendedPeer them;
    send("Q");
    send(them.say(link_protocol::said::send_request));
    send(them.say(link_protocol::said::offer, test::offer_fields("FILE    BIN", c.size)));
    // Five bytes of data: the progress is rewritten in place.
    std::vector<std::uint8_t> frame;
    const std::uint8_t data[] = {'0', '1', '2', '3', '4'};
    frames::encode_data(frame, 0, data);
    send(std::string(frame.begin(), frame.end()));
    // The progress shown again, at the receiver's first wait for more.
    t.world.run_for(seconds(4));
    const auto& screen = t.screen();
    const int r = screen.find_row("FILE     BIN    ");
    ASSERT_NE(r, -1) << screen.text();
    EXPECT_EQ(screen.row(r), c.line) << screen.text();
    if (*c.under != '\0') {
      EXPECT_EQ(screen.row(r + 1), c.under) << screen.text();
    }
    if (c.size == 99999999) {
      // The classic columns byte for byte: 32 blanks, then 32 backspaces before each figure.
      EXPECT_NE(t.copy.console.output.find("FILE     BIN    99999999 (Total bytes)" +
                                           std::string(32, ' ') + std::string(32, '\x08') +
                                           "99999999 Bytes to come ...      "),
                std::string::npos);
    }
  }
}

// The resume question of the extended link, with the answer echoed, ends within the row: after
// the name on the file line, or under it where the sizes took the row.
TEST(WideFigures, ResumeQuestionsStayOnTheirRow) {
  struct Case {
    const char* command;
    std::uint64_t size;
    const char* above;  // the row before the question's, when the file line is there
    const char* question;
  };
  const char* const remote = "    ... Remote file exists: resume, overwrite, skip? (r/o/s)  s";
  const Case cases[] = {
      {"s up.bin\r", 300000, nullptr, remote},
      {"s up.bin\r", 10000000000000, "UP       BIN    10000000000000 (Total bytes)", remote},
      {"g up.bin\r", 10000000000000, nullptr,
       "    ... Local file exists: resume, overwrite, skip? (r/o/s)  s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command << c.size);
    test::TwoCopies t(core::Options{}, core::Options{});
    // The whole file on the side that sends it, its first bytes kept on the other side.
    const bool b_sends = c.command[0] == 's';
    const test::TempDir& from = b_sends ? t.dir_b : t.dir_a;
    const test::TempDir& to = b_sends ? t.dir_a : t.dir_b;
    write_sparse(from, "UP.BIN", c.size);
    to.write("UP.BIN", std::string(100000, '\0'));
    (b_sends ? t.a : t.b).drives.pin_space(1, std::uint64_t{1} << 60, std::uint64_t{1} << 60);
    t.start();
    t.b.console.type(c.command);
    t.world.run_until_idle(seconds(1));
    t.b.console.type("s");
    t.world.run_until_idle(seconds(1));
    const auto& screen = t.b.console.screen;
    const int r = screen.find_row(c.question);
    ASSERT_NE(r, -1) << screen.text();
    EXPECT_EQ(screen.row(r), (c.above ? std::string(16, ' ') : "UP       BIN    ") + c.question);
    if (c.above) {
      EXPECT_EQ(screen.row(r - 1), c.above);
    }
    EXPECT_EQ(to.read("UP.BIN"), std::string(100000, '\0'));
  }
}

}  // namespace
