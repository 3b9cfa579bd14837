// QUORLINK.DAT as it lands on disk and as it is read back.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "config/dialog.h"
#include "tests/support.h"

namespace {

using test::OneCopy;

// A start in a directory without QUORLINK.DAT writes the file at once. Its 1030 bytes are 6
// one-byte settings, 260 bytes of starter sequence, 252 of finish sequence (518 so far) and 512
// bytes of tail. Only the first 518 are compared here.
TEST(SettingsFile, CreatedWithDefaultsInEmptyDirectory) {
  OneCopy t;
  t.start();
  std::string bytes = t.dir.read("QUORLINK.DAT");
  ASSERT_EQ(bytes.size(), 1030u);
  EXPECT_EQ(bytes.substr(0, 518), test::default_settings_bytes());
}

TEST(SettingsFile, ShortFileLoadsItsSettingsAndItsMissingSequencesAreEmpty) {
  OneCopy t;
  // The length is given because these are raw bytes, and the literal is split before E because a
  // hex escape takes every hex digit after it: \x02E would be read as one number. The order is
  // speed, data bits, stop bits, parity, autodial, time-out, so 0x14 in the last place is 20
  // seconds.
  const std::string six(
      "\x02\x07\x02"
      "E\x04\x14",
      6);
  t.dir.write("QUORLINK.DAT", six);
  t.start();
  const auto& r = t.copy.program.settings.record;
  EXPECT_EQ(r.baud_index, 2);
  EXPECT_EQ(r.data_bits, 7);
  EXPECT_EQ(r.stop_bits, 2);
  EXPECT_EQ(r.parity, 'E');
  EXPECT_EQ(r.autodial_mode, 4);
  EXPECT_EQ(r.timeout_seconds, 20);
  // The file holds no sequence (what it lacks reads as zero, with no ^Z): both are empty.
  const config::SettingsRecord defaults;
  EXPECT_EQ(r.autodial_start_sequence, defaults.autodial_start_sequence);
  EXPECT_EQ(r.autodial_finish_sequence, defaults.autodial_finish_sequence);
  // The six settings are all good, so the notice names the two sequences alone: a missing part of
  // the file counts as not valid, but does not spoil the parts that are there.
  EXPECT_NE(t.screen().find_row(
                "QUORLINK.DAT not valid, defaults used for: STARTER SEQUENCE, FINISH SEQUENCE."),
            -1);
  // The file is not rewritten by a load.
  EXPECT_EQ(t.dir.read("QUORLINK.DAT"), six);
  // The port was programmed from the loaded record: 1200 bit/s, 7 data bits, even, 2 stops.
  ASSERT_FALSE(t.modem.a().configurations.empty());
  const auto& s = t.modem.a().configurations.back();
  EXPECT_EQ(s.rx_bps, 1200u);
  EXPECT_EQ(s.data_bits, 7u);
  EXPECT_EQ(s.parity, platform::Parity::even);
  EXPECT_EQ(s.stop_bits, platform::StopBits::two);
}

// A whole file as this program writes it, with the defaults.
std::string default_file() {
  // 518 bytes of settings and 512 of ^Z make the 1030 of a full file.
  return test::default_settings_bytes() + std::string(512, '\x1a');
}

// A sequence field of the file: capacity and count 250, the characters, then ^Z filling.
std::string sequence_field(const std::string& characters, std::size_t size = 260) {
  // The resize both fills and cuts. With 251 characters the first ^Z lands at offset 253 of the
  // field, one too far; with 250 characters and a size of 252 the field is exactly full and holds
  // no ^Z at all. The count byte stays 250 however few characters are given.
  std::string f = "\xfa\xfa" + characters;
  f.resize(size, '\x1a');
  return f;
}

// Each case spoils some fields of a file and checks three things: the notice names exactly those
// fields, they hold their defaults, and the remaining one-byte settings are still taken from the
// file.
TEST(SettingsFile, WhatTheDialogCannotSetTakesItsDefaultAndTheNoticeNamesIt) {
  const std::string notice = "QUORLINK.DAT not valid, defaults used for: ";
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> rows;  // the notice as the screen shows it
  };
  // Overwrites in place, so the file keeps its 1030 bytes and every later field its offset: 0 to 5
  // for the one-byte settings, 6 for the starter, 266 for the finish sequence. For example, three
  // bytes put at 3 replace parity, autodial mode and time-out.
  auto with = [](std::size_t at, const std::string& bytes) {
    std::string f = default_file();
    f.replace(at, bytes.size(), bytes);
    return f;
  };
  // The limits lie one step past what is accepted: 60 seconds, a starter of 251 characters, stop
  // bits 4. The file cut at 517 lacks just the last of the 250 finish characters, so neither a ^Z
  // nor a full sequence is there. In the "parity X" case the middle byte, autodial 3, is valid and
  // must not be named.
  const Case cases[] = {
      {"time-out 0", with(5, std::string(1, '\0')), {notice + "TIMEOUT."}},
      {"time-out 60", with(5, "\x3c"), {notice + "TIMEOUT."}},
      {"time-out 155, parity X", with(3, "X\x03\x9b"), {notice + "PARITY, TIMEOUT."}},
      {"lower-case parity", with(3, "e"), {notice + "PARITY."}},
      {"speed, data bits, stop bits, autodial",
       with(0, std::string("\x08\x06\x00N\x05", 5)),
       {notice + "BAUD RATE, DATA BITS, STOP BITS,", "AUTODIAL."}},
      {"stop bits 4, data bits 9", with(1, "\x09\x04"), {notice + "DATA BITS, STOP BITS."}},
      {"starter without its ^Z", with(6, std::string(260, 'a')), {notice + "STARTER SEQUENCE."}},
      {"starter of 251 characters",
       with(6, sequence_field(std::string(251, 'a'))),
       {notice + "STARTER SEQUENCE."}},
      {"finish without its ^Z, file cut inside it",
       (default_file().substr(0, 266) + sequence_field(std::string(250, 'b'))).substr(0, 517),
       {notice + "FINISH SEQUENCE."}},
      {"empty file",
       "",
       {notice + "BAUD RATE, DATA BITS, STOP BITS,",
        "PARITY, TIMEOUT, AUTODIAL, STARTER SEQUENCE, FINISH SEQUENCE."}},
      {"10 bytes, starter cut",
       default_file().substr(0, 6) + "\xfa\xfa"
                                     "AT",
       {notice + "STARTER SEQUENCE, FINISH SEQUENCE."}},
      // The starter's ^Z is in the file: a short file keeps what it holds.
      {"9 bytes, empty starter", default_file().substr(0, 9), {notice + "FINISH SEQUENCE."}},
      {"3 bytes",
       "\x01\x07\x02",
       {notice + "PARITY, TIMEOUT, AUTODIAL,", "STARTER SEQUENCE, FINISH SEQUENCE."}},
  };
  const config::SettingsRecord defaults;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OneCopy t;
    t.dir.write("QUORLINK.DAT", c.file);
    t.start();
    int first = t.screen().find_row(c.rows[0]);
    ASSERT_NE(first, -1) << t.screen().text();
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      // A long notice wraps between names, so each row is compared by itself.
      EXPECT_EQ(t.screen().row(first + static_cast<int>(i)), c.rows[i]) << t.screen().text();
    }
    // The notice stands right under the banner, and the prompt right under it.
    EXPECT_EQ(t.screen().row(first - 1), "");
    EXPECT_EQ(t.screen().row(first + static_cast<int>(c.rows.size())), "A=>");
    // Each field named holds its default; the others hold what the file holds.
    const auto& r = t.copy.program.settings.record;
    // Joins the wrapped rows with the space lost at the break, so that a field is found on
    // whichever row it stands. The reference keeps the temporary string alive to the end of the
    // pass.
    const std::string& all = c.rows.size() == 1 ? c.rows[0] : c.rows[0] + " " + c.rows[1];
    auto named = [&](const char* name) { return all.find(name) != std::string::npos; };
    // Called only for a field the notice does not name. That keeps the index inside short files:
    // with 3 bytes, parity, autodial and time-out are named, and offsets 3 to 5 are not read.
    auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(c.file[at]); };
    EXPECT_EQ(r.baud_index, named("BAUD RATE") ? defaults.baud_index : byte(0));
    EXPECT_EQ(r.data_bits, named("DATA BITS") ? defaults.data_bits : byte(1));
    EXPECT_EQ(r.stop_bits, named("STOP BITS") ? defaults.stop_bits : byte(2));
    EXPECT_EQ(r.parity, named("PARITY") ? defaults.parity : byte(3));
    EXPECT_EQ(r.autodial_mode, named("AUTODIAL") ? defaults.autodial_mode : byte(4));
    EXPECT_EQ(r.timeout_seconds, named("TIMEOUT") ? defaults.timeout_seconds : byte(5));
    if (named("STARTER SEQUENCE")) {
      EXPECT_EQ(r.autodial_start_sequence, defaults.autodial_start_sequence);
    }
    if (named("FINISH SEQUENCE")) {
      EXPECT_EQ(r.autodial_finish_sequence, defaults.autodial_finish_sequence);
    }
    // Nothing of the file is lost until the operator saves.
    EXPECT_EQ(t.dir.read("QUORLINK.DAT"), c.file);
  }
}

TEST(SettingsFile, EverythingTheDialogCanSetLoadsWithoutANotice) {
  // 8 characters and 242 more make 250, the longest sequence a field can hold.
  const std::string starter = "ATDT|w05" + std::string(242, 's');
  const std::string finish(250, 'f');  // its ^Z is the one the file never holds
  // The highest and the lowest choices.
  const std::string highest("\x07\x07\x03O\x04\x3b", 6);
  const std::string lowest(
      "\x00\x08\x01"
      "E\x01\x02",
      6);
  for (const auto& six : {highest, lowest}) {
    OneCopy t;
    // The starter's ^Z follows its 250 characters at offset 252 of the field, which has room for
    // it in 260 bytes. The finish field ends at 252 bytes, right after its last character.
    std::string file = six + sequence_field(starter + "\x1a") + sequence_field(finish, 252);
    // The tail is zeros here, not ^Z, so the byte after the finish sequence cannot pass for its
    // terminator: the load has to supply that itself.
    file.resize(1030, '\0');
    t.dir.write("QUORLINK.DAT", file);
    t.start();
    EXPECT_EQ(t.screen().find_row("QUORLINK.DAT"), -1) << t.screen().text();
    const auto& r = t.copy.program.settings.record;
    EXPECT_EQ(r.baud_index, six[0]);
    EXPECT_EQ(r.data_bits, six[1]);
    EXPECT_EQ(r.stop_bits, six[2]);
    EXPECT_EQ(r.parity, six[3]);
    EXPECT_EQ(r.autodial_mode, six[4]);
    EXPECT_EQ(r.timeout_seconds, six[5]);
    // Skips the capacity and count bytes and takes 251: the 250 characters and the ^Z.
    EXPECT_EQ(
        std::string(r.autodial_start_sequence.begin() + 2, r.autodial_start_sequence.begin() + 253),
        starter + "\x1a");
    EXPECT_EQ(std::string(r.autodial_finish_sequence.begin() + 2,
                          r.autodial_finish_sequence.begin() + 253),
              finish + "\x1a");
  }
}

// What the configuration display shows, read back into line settings.
platform::LineSettings as_displayed(const platform::sim::Screen& screen) {
  const std::string first = screen.row(3), second = screen.row(4);
  platform::LineSettings s;
  const std::pair<const char*, std::pair<unsigned, unsigned>> speeds[] = {
      {"BAUD RATE: 300/300 ", {300, 300}},     {"BAUD RATE: 600/600 ", {600, 600}},
      {"BAUD RATE: 1200/1200 ", {1200, 1200}}, {"BAUD RATE: 2400/2400 ", {2400, 2400}},
      {"BAUD RATE: 4800/4800 ", {4800, 4800}}, {"BAUD RATE: 9600/9600 ", {9600, 9600}},
      {"BAUD RATE: 1200/75 ", {1200, 75}},     {"BAUD RATE: 75/1200 ", {75, 1200}},
  };
  // Stays 0 when no speed text matches, so a display with an empty speed cannot agree with a
  // programmed port.
  s.rx_bps = s.tx_bps = 0;
  for (const auto& [text, bps] : speeds) {
    // A match at position 0 means the row starts with the text. The first number is the receive
    // speed: 1200/75 gives rx 1200 and tx 75.
    if (first.rfind(text, 0) == 0) std::tie(s.rx_bps, s.tx_bps) = bps;
  }
  s.data_bits = first.find("DATA BITS: 8 PER CHARACTER") != std::string::npos ? 8 : 7;
  // The end of the row tells 1 from 1.5: a row ending in "1.5" does not end in "STOP BITS: 1" and
  // falls through to one and a half.
  s.stop_bits = first.ends_with("STOP BITS: 1")   ? platform::StopBits::one
                : first.ends_with("STOP BITS: 2") ? platform::StopBits::two
                                                  : platform::StopBits::one_and_half;
  s.parity = second.rfind("PARITY   : NONE", 0) == 0   ? platform::Parity::none
             : second.rfind("PARITY   : EVEN", 0) == 0 ? platform::Parity::even
                                                       : platform::Parity::odd;
  return s;
}

TEST(SettingsFile, PortAndDisplayAgreeWhateverTheFileHolds) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. The generator
  // runs on from size to size, which makes the five files of 1030 bytes differ.
  std::mt19937 random(20240917);
  // The short sizes stop at different places: 4 after the parity, 6 before the starter, 10 inside
  // the starter, 300 inside the finish sequence.
  for (std::size_t size : {0u, 1u, 4u, 6u, 10u, 300u, 1030u, 1030u, 1030u, 1030u, 1030u}) {
    std::string file;
    for (std::size_t i = 0; i < size; ++i) file.push_back(static_cast<char>(random() & 0xFF));
    SCOPED_TRACE(size);
    OneCopy t;
    t.dir.write("QUORLINK.DAT", file);
    t.start();
    config::show_configuration(t.copy.program);
    ASSERT_FALSE(t.modem.a().configurations.empty());
    const auto& port = t.modem.a().configurations.back();
    const auto shown = as_displayed(t.screen());
    EXPECT_EQ(port.rx_bps, shown.rx_bps) << t.screen().text();
    EXPECT_EQ(port.tx_bps, shown.tx_bps) << t.screen().text();
    EXPECT_EQ(port.data_bits, shown.data_bits) << t.screen().text();
    EXPECT_EQ(port.stop_bits, shown.stop_bits) << t.screen().text();
    EXPECT_EQ(port.parity, shown.parity) << t.screen().text();
    // Agreement with the port says nothing about the time-out, so its range is checked directly.
    // Random bytes mostly fall outside 2 to 59, and those must have been replaced.
    const auto timeout = t.copy.program.settings.record.timeout_seconds;
    EXPECT_TRUE(timeout >= 2 && timeout <= 59) << int(timeout);
  }
}

TEST(SettingsFile, SaveWritesFieldsInFileOrderAndLongFinishSequenceSurvives) {
  OneCopy t;
  t.start();
  auto& settings = t.copy.program.settings;
  settings.record.parity = 'E';
  settings.record.data_bits = 7;
  auto& finish = settings.record.autodial_finish_sequence;
  finish[0] = 250;
  finish[1] = 250;
  // The letters cycle from a to z, so a sequence shifted or cut on its way through the file would
  // not compare equal.
  for (int i = 0; i < 250; ++i) finish[2 + i] = static_cast<std::uint8_t>('a' + i % 26);
  // This ^Z would be the 253rd byte of a field that has 252 in the file. The comparison after the
  // reload therefore also covers its being put back.
  finish[252] = 0x1A;
  ASSERT_TRUE(settings.save_settings());
  std::string bytes = t.dir.read("QUORLINK.DAT");
  ASSERT_EQ(bytes.size(), 1030u);
  EXPECT_EQ(bytes[1], 7);
  EXPECT_EQ(bytes[3], 'E');
  // Starts from the defaults, so the long sequence can only have come from the saved bytes.
  config::SettingsRecord reloaded;
  config::apply_settings_image(reloaded, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               bytes.size());
  EXPECT_EQ(reloaded.autodial_finish_sequence, finish);
}

TEST(SettingsFile, SavedOnTheStartDriveAfterTheCurrentDriveChanged) {
  test::TempDir other;
  OneCopy t;
  std::string error;
  ASSERT_TRUE(t.copy.drives.map_drive('B', other.path(), "", error)) << error;
  t.start();
  // Drives are counted from 0, so 1 selects B, the directory mapped above. The save must still go
  // to the directory the program started in.
  ASSERT_TRUE(t.copy.drives.select_drive(1));
  t.copy.program.settings.record.timeout_seconds = 30;
  ASSERT_TRUE(t.copy.program.settings.save_settings());
  EXPECT_EQ(t.dir.read("QUORLINK.DAT")[5], 30);
  EXPECT_FALSE(other.exists("QUORLINK.DAT"));
}

TEST(SettingsFile, VersionOptionSetsOsVersion) {
  core::Options options = test::classic_link();
  options.dos_version = 1;
  OneCopy t(options);
  t.start();
  EXPECT_EQ(t.copy.program.settings.os_version, 1);
  // A second copy without the option shows the value used otherwise, 3, so the 1 above did come
  // from the option.
  OneCopy u;
  u.start();
  EXPECT_EQ(u.copy.program.settings.os_version, 3);
}

}  // namespace
