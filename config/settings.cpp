// Settings record and QUORLINK.DAT: six setting bytes in file order, then the two sequence
// fields (the finish sequence without its last 8 bytes), then unused bytes; what a loaded
// file may hold, and the notice of the fields that took their defaults.
#include "config/settings.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/program.h"

namespace config {

namespace {

constexpr std::uint8_t ctrl_z = 0x1A;
constexpr std::size_t sequences_offset = 6;
constexpr std::size_t sequences_length = 512;  // the start field and 252 bytes of the finish field
constexpr std::size_t finish_offset = sequences_offset + sequence_field_size;
// After the capacity and count bytes: up to 250 characters, as the sequence entry takes them.
constexpr std::size_t sequence_text_offset = 2;
constexpr std::size_t longest_sequence = 250;

// One of the six setting bytes: where it stands in the file, how the display names it, and
// what the configuration dialog can set it to.
struct SettingByte {
  std::uint8_t SettingsRecord::*member;
  std::size_t file_offset;
  SettingsField field;
  bool (*settable)(std::uint8_t);
};
constexpr SettingByte setting_bytes[] = {
    {&SettingsRecord::baud_index, 0, SettingsField::baud_rate,
     [](std::uint8_t v) { return v <= 7; }},
    {&SettingsRecord::data_bits, 1, SettingsField::data_bits,
     [](std::uint8_t v) { return v == 7 || v == 8; }},
    {&SettingsRecord::stop_bits, 2, SettingsField::stop_bits,
     [](std::uint8_t v) { return v >= 1 && v <= 3; }},
    {&SettingsRecord::parity, 3, SettingsField::parity,
     [](std::uint8_t v) { return v == 'N' || v == 'O' || v == 'E'; }},
    {&SettingsRecord::autodial_mode, 4, SettingsField::autodial,
     [](std::uint8_t v) { return v >= 1 && v <= 4; }},
    {&SettingsRecord::timeout_seconds, 5, SettingsField::timeout,
     [](std::uint8_t v) { return v >= 2 && v <= 59; }},
};

// The names the configuration display (and the sequence entry) give the fields, in the
// order of SettingsField.
constexpr std::string_view field_names[settings_field_count] = {
    "BAUD RATE", "DATA BITS", "STOP BITS",        "PARITY",
    "TIMEOUT",   "AUTODIAL",  "STARTER SEQUENCE", "FINISH SEQUENCE",
};
constexpr std::string_view notice_start = "QUORLINK.DAT not valid, defaults used for:";
// One short of the screen's 80 columns: a full row would wrap by itself.
constexpr std::size_t notice_width = 79;

// A sequence as the sequence entry leaves it: its ^Z comes within the 250 characters' reach,
// and every character before it was read from the file (held: how many of the field's bytes
// the file holds). The finish field's terminator after 250 characters is never in the file:
// it is the ^Z the record already holds there.
bool sequence_valid(const SequenceField& f, std::size_t held) {
  for (std::size_t i = sequence_text_offset; i <= sequence_text_offset + longest_sequence; ++i) {
    if (f[i] == ctrl_z) return true;
    if (i >= held) return false;
  }
  return false;
}

std::size_t held_from(std::size_t length, std::size_t offset, std::size_t size) {
  return length <= offset ? 0 : std::min(length - offset, size);
}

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
  image.fill(ctrl_z);
  for (const auto& b : setting_bytes) image[b.file_offset] = r.*b.member;
  std::copy(r.autodial_start_sequence.begin(), r.autodial_start_sequence.end(),
            image.begin() + sequences_offset);
  std::copy_n(r.autodial_finish_sequence.begin(), sequences_length - sequence_field_size,
              image.begin() + finish_offset);
  return image;
}

bool dialog_can_set(std::uint8_t SettingsRecord::*field, std::uint8_t value) {
  for (const auto& b : setting_bytes) {
    if (b.member == field) return b.settable(value);
  }
  return false;
}

SettingsFields apply_settings_image(SettingsRecord& r, const std::uint8_t* image,
                                    std::size_t length) {
  length = std::min(length, settings_file_size);
  std::array<std::uint8_t, settings_file_size> buffer{};
  std::copy_n(image, length, buffer.begin());
  const SettingsRecord defaults;
  SettingsFields not_valid;
  for (const auto& b : setting_bytes) {
    // A byte past a short file's end was never set: it takes the default, not a zero.
    std::uint8_t value = buffer[b.file_offset];
    if (b.file_offset < length && b.settable(value)) {
      r.*b.member = value;
    } else {
      r.*b.member = defaults.*b.member;
      not_valid.set(static_cast<std::size_t>(b.field));
    }
  }
  std::copy_n(buffer.begin() + sequences_offset, sequence_field_size,
              r.autodial_start_sequence.begin());
  // The finish field's last 8 bytes are not in the file; they keep what they held.
  std::copy_n(buffer.begin() + finish_offset, sequences_length - sequence_field_size,
              r.autodial_finish_sequence.begin());
  // A sequence without its ^Z would be played into whatever follows it: it is taken as
  // empty, as the default record has it.
  if (!sequence_valid(r.autodial_start_sequence,
                      held_from(length, sequences_offset, sequence_field_size))) {
    r.autodial_start_sequence = defaults.autodial_start_sequence;
    not_valid.set(static_cast<std::size_t>(SettingsField::starter_sequence));
  }
  if (!sequence_valid(r.autodial_finish_sequence,
                      held_from(length, finish_offset, sequences_length - sequence_field_size))) {
    r.autodial_finish_sequence = defaults.autodial_finish_sequence;
    not_valid.set(static_cast<std::size_t>(SettingsField::finish_sequence));
  }
  return not_valid;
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
    std::size_t length = 0;  // a file that cannot be read holds nothing usable
    if (result == platform::RecordResult::ok) {
      length = buffer.size();
    } else if (result == platform::RecordResult::partial) {
      length = std::min<std::size_t>(file.size, buffer.size());
    }
    // The file stays as it is on the disk until the operator saves: nothing of it is lost.
    defaults_used = apply_settings_image(record, buffer.data(), length);
    drives.close(file);
  }
  p_.input.run_command_tail();
}

std::string Settings::defaults_notice() const {
  if (defaults_used.none()) return {};
  std::string notice(notice_start);
  std::size_t column = notice.size();
  std::size_t left = defaults_used.count();
  for (std::size_t i = 0; i < settings_field_count; ++i) {
    if (!defaults_used.test(i)) continue;
    std::string item(field_names[i]);
    item += --left == 0 ? "." : ",";
    // Broken between names, never inside one.
    if (column + 1 + item.size() > notice_width) {
      notice += "\n\r";
      column = 0;
    } else {
      notice += ' ';
      ++column;
    }
    notice += item;
    column += item.size();
  }
  return notice;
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
