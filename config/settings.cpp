// Settings record and QUORLINK.DAT: six setting bytes in file order, then the two sequence
// fields (the finish sequence without its last 8 bytes), then unused bytes.
#include "config/settings.h"

#include <algorithm>
#include <cstring>

#include "core/program.h"

namespace config {

namespace {

constexpr std::size_t sequences_offset = 6;
constexpr std::size_t sequences_length = 512;  // the start field and 252 bytes of the finish field

platform::FcbName settings_file_name(std::uint8_t drive) {
  platform::FcbName name;
  name.drive = drive;
  std::memcpy(name.name.data(), "QUORLINKDAT", 11);
  return name;
}

}  // namespace

std::array<std::uint8_t, settings_file_size> settings_image(const SettingsRecord& r) {
  std::array<std::uint8_t, settings_file_size> image{};
  // Unused tail: ^Z, as the sequence fields' own filler.
  image.fill(0x1A);
  image[0] = r.baud_index;
  image[1] = r.data_bits;
  image[2] = r.stop_bits;
  image[3] = r.parity;
  image[4] = r.autodial_mode;
  image[5] = r.timeout_seconds;
  std::copy(r.autodial_start_sequence.begin(), r.autodial_start_sequence.end(),
            image.begin() + sequences_offset);
  std::copy_n(r.autodial_finish_sequence.begin(), sequences_length - sequence_field_size,
              image.begin() + sequences_offset + sequence_field_size);
  return image;
}

void apply_settings_image(SettingsRecord& r, const std::uint8_t* image, std::size_t length) {
  std::array<std::uint8_t, settings_file_size> buffer{};
  std::copy_n(image, std::min(length, settings_file_size), buffer.begin());
  r.baud_index = buffer[0];
  r.data_bits = buffer[1];
  r.stop_bits = buffer[2];
  r.parity = buffer[3];
  r.autodial_mode = buffer[4];
  r.timeout_seconds = buffer[5];
  std::copy_n(buffer.begin() + sequences_offset, sequence_field_size,
              r.autodial_start_sequence.begin());
  // The finish field's last 8 bytes are not in the file; they keep what they held.
  std::copy_n(buffer.begin() + sequences_offset + sequence_field_size,
              sequences_length - sequence_field_size, r.autodial_finish_sequence.begin());
}

void Settings::load_settings() {
  p_.con.clear_screen();
  os_version = p_.options.dos_version < 2 ? 1 : p_.options.dos_version;
  auto& drives = p_.plat.drives;
  file_drive_ = static_cast<std::uint8_t>(drives.current_drive() + 1);
  platform::DosFile file;
  file.record_size = settings_file_size;
  if (!drives.open(settings_file_name(file_drive_), file)) {
    save_settings();
  } else {
    std::array<std::uint8_t, settings_file_size> buffer{};
    platform::RecordResult result = drives.read_record(file, 0, buffer.data());
    if (result == platform::RecordResult::ok || result == platform::RecordResult::partial) {
      apply_settings_image(record, buffer.data(), buffer.size());
    } else if (result == platform::RecordResult::end_of_file) {
      apply_settings_image(record, buffer.data(), 0);
    }
    drives.close(file);
  }
  p_.input.run_command_tail();
}

bool Settings::save_settings() {
  auto& drives = p_.plat.drives;
  platform::DosFile file;
  file.record_size = settings_file_size;
  if (!drives.create(settings_file_name(file_drive_), file)) return false;
  auto image = settings_image(record);
  bool ok = drives.write_record(file, 0, image.data());
  ok = drives.close(file) && ok;
  drives.flush_all();
  return ok;
}

}  // namespace config
