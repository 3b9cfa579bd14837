// QUORLINK.DAT as it lands on disk and as it is read back.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

using test::OneCopy;

TEST(SettingsFile, CreatedWithDefaultsInEmptyDirectory) {
  OneCopy t;
  t.start();
  std::string bytes = t.dir.read("QUORLINK.DAT");
  ASSERT_EQ(bytes.size(), 1030u);
  EXPECT_EQ(bytes.substr(0, 518), test::default_settings_bytes());
}

TEST(SettingsFile, ShortFileLoadsItsSettingsAndZeroSequences) {
  OneCopy t;
  t.dir.write("QUORLINK.DAT", std::string("\x02\x07\x02"
                                          "E\x04\x14",
                                          6));
  t.start();
  const auto& r = t.copy.program.settings.record;
  EXPECT_EQ(r.baud_index, 2);
  EXPECT_EQ(r.data_bits, 7);
  EXPECT_EQ(r.stop_bits, 2);
  EXPECT_EQ(r.parity, 'E');
  EXPECT_EQ(r.autodial_mode, 4);
  EXPECT_EQ(r.timeout_seconds, 20);
  for (std::size_t i = 0; i < 260; ++i) {
    ASSERT_EQ(r.autodial_start_sequence[i], 0) << i;
    if (i < 252) {
      ASSERT_EQ(r.autodial_finish_sequence[i], 0) << i;
    }
  }
  // The file is not rewritten by a load.
  EXPECT_EQ(t.dir.read("QUORLINK.DAT").size(), 6u);
  // The port was programmed from the loaded record: 1200 bit/s, 7 data bits, even, 2 stops.
  ASSERT_FALSE(t.modem.a().configurations.empty());
  const auto& s = t.modem.a().configurations.back();
  EXPECT_EQ(s.rx_bps, 1200u);
  EXPECT_EQ(s.data_bits, 7u);
  EXPECT_EQ(s.parity, platform::Parity::even);
  EXPECT_EQ(s.stop_bits, platform::StopBits::two);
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
  for (int i = 0; i < 250; ++i) finish[2 + i] = static_cast<std::uint8_t>('a' + i % 26);
  finish[252] = 0x1A;
  ASSERT_TRUE(settings.save_settings());
  std::string bytes = t.dir.read("QUORLINK.DAT");
  ASSERT_EQ(bytes.size(), 1030u);
  EXPECT_EQ(bytes[1], 7);
  EXPECT_EQ(bytes[3], 'E');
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
  ASSERT_TRUE(t.copy.drives.select_drive(1));
  t.copy.program.settings.record.timeout_seconds = 30;
  ASSERT_TRUE(t.copy.program.settings.save_settings());
  EXPECT_EQ(t.dir.read("QUORLINK.DAT")[5], 30);
  EXPECT_FALSE(other.exists("QUORLINK.DAT"));
}

TEST(SettingsFile, VersionOptionSetsOsVersion) {
  core::Options options;
  options.dos_version = 1;
  OneCopy t(options);
  t.start();
  EXPECT_EQ(t.copy.program.settings.os_version, 1);
  OneCopy u;
  u.start();
  EXPECT_EQ(u.copy.program.settings.os_version, 3);
}

}  // namespace
