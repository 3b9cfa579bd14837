// The manual's worked command file, copied out of QUORLINK.DOC and run as it stands (with
// the line feeds of the manual's own lines) between two copies on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support.h"

namespace {

using platform::sim::seconds;

constexpr const char* begin_marker = "---- begin example: NIGHTLY.CMD ----\n";
constexpr const char* end_marker = "---- end example ----\n";

// The lines between the markers, or "" when the manual has no such example.
std::string example_of_manual() {
  std::ifstream in(std::string(QUORLINK_SOURCE_DIR) + "/QUORLINK.DOC", std::ios::binary);
  const std::string doc(std::istreambuf_iterator<char>(in), {});
  const std::size_t begin = doc.find(begin_marker);
  if (begin == std::string::npos) return "";
  const std::size_t from = begin + std::strlen(begin_marker);
  const std::size_t end = doc.find(end_marker, from);
  return end == std::string::npos ? "" : doc.substr(from, end - from);
}

// The office computer serves; the other starts with the command file named after the
// options, as the manual shows, a minute and a half before the time it waits for.
TEST(ManualExample, NightlyFetchWaitsFetchesTheReportsAndEndsBothCopies) {
  const std::string example = example_of_manual();
  ASSERT_FALSE(example.empty()) << "no worked example in QUORLINK.DOC";
  ASSERT_EQ(example.find('\r'), std::string::npos);

  core::Options home;
  home.command_file = "NIGHTLY.CMD";
  test::TwoCopies t(home);
  t.world.set_local_time({2026, 3, 14, 1, 58, 30});
  t.dir_a.write("NIGHTLY.CMD", example);
  const std::string day1 = test::data_of(3000, 1), day2 = test::data_of(70000, 2);
  t.dir_b.write("DAY1.REP", day1);
  t.dir_b.write("DAY2.REP", day2);
  t.dir_b.write("NOTES.TXT", "not a report");
  // Started without the fixture's run until idle, which would sit out the wait.
  t.a.start();
  t.b.start();

  t.world.run_for(seconds(60));
  EXPECT_FALSE(t.dir_a.exists("DAY1.REP")) << "fetched before 02:00";
  EXPECT_TRUE(t.a.running());

  t.world.run_for(seconds(5 * 60));
  EXPECT_EQ(t.dir_a.read("DAY1.REP"), day1);
  EXPECT_EQ(t.dir_a.read("DAY2.REP"), day2);
  EXPECT_FALSE(t.dir_a.exists("NOTES.TXT"));
  const std::string& out = t.a.console.output;
  const std::string said[] = {
      "Waiting until 02:00 to fetch the reports.",
      "Command file will continue at 02:00",
      "Overwrite verification OFF",
      "       2 File(s) received.",
      "DAY1     REP",
      "Reports fetched; both copies ended.",
  };
  std::size_t at = 0;
  for (const std::string& s : said) {
    const std::size_t found = out.find(s, at);
    EXPECT_NE(found, std::string::npos) << s;
    if (found != std::string::npos) at = found;
  }
  EXPECT_FALSE(t.a.running());
  EXPECT_EQ(t.a.exit_code(), 0);
  EXPECT_FALSE(t.b.running());
}

}  // namespace
