// The manual, QUORLINK.DOC: its worked command file copied out and run as it stands (with the
// line feeds of the manual's own lines) between two copies on the virtual clock; its form
// (plain ASCII, 78 columns, the contents list matching the sections) and the options it covers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <vector>

#include "tests/support.h"

namespace {

using platform::sim::seconds;

constexpr const char* begin_marker = "---- begin example: NIGHTLY.CMD ----\n";
constexpr const char* end_marker = "---- end example ----\n";

std::string manual() {
  std::ifstream in(std::string(QUORLINK_SOURCE_DIR) + "/QUORLINK.DOC", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines between the markers, or "" when the manual has no such example.
std::string example_of_manual() {
  const std::string doc = manual();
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

// Printable ASCII in lines of at most 78 columns; the contents list names the numbered
// sections, each underlined, in its order.
TEST(ManualText, PlainTextWithAContentsListOfItsSections) {
  const std::vector<std::string> lines = lines_of(manual());
  ASSERT_GT(lines.size(), 100u);
  std::vector<std::string> contents, headings;
  const std::regex entry(R"( {2,3}(\d+)\. (\S.*))");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_LE(line.size(), 78u) << "line " << i + 1;
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "line " << i + 1;
    std::smatch m;
    if (headings.empty() && std::regex_match(line, m, entry))
      contents.push_back(m[1].str() + ". " + m[2].str());
    if (i + 1 < lines.size() && !line.empty() && lines[i + 1] == std::string(line.size(), '='))
      headings.push_back(line);
  }
  EXPECT_GT(contents.size(), 10u);
  EXPECT_EQ(contents, headings);
}

// Every option the program's --help names is in the manual.
TEST(ManualText, DescribesEveryOptionOfTheHelp) {
  FILE* help = popen(QUORLINK_BINARY " --help", "r");
  ASSERT_NE(help, nullptr);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, help)) > 0;) text.append(buffer, n);
  ASSERT_EQ(pclose(help), 0);
  const std::string doc = manual();
  const std::regex option("--[a-z][a-z-]+");
  int options = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it, ++options)
    EXPECT_NE(doc.find(it->str()), std::string::npos) << it->str();
  EXPECT_GT(options, 10);
}

}  // namespace
