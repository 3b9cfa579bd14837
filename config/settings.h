// The settings record that survives from run to run, and its file QUORLINK.DAT.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

namespace core {
class Program;
}

namespace config {

inline constexpr std::size_t settings_file_size = 1030;
inline constexpr std::size_t sequence_field_size = 260;

// Layout of the old buffered line input: capacity, count, then the characters ended by ^Z.
using SequenceField = std::array<std::uint8_t, sequence_field_size>;

struct SettingsRecord {
  std::uint8_t baud_index = 5;
  std::uint8_t parity = 'N';
  std::uint8_t data_bits = 8;
  std::uint8_t stop_bits = 1;
  std::uint8_t autodial_mode = 3;
  std::uint8_t timeout_seconds = 10;
  SequenceField autodial_start_sequence = filled_with_ctrl_z();
  SequenceField autodial_finish_sequence = filled_with_ctrl_z();

  static SequenceField filled_with_ctrl_z() {
    SequenceField f;
    f.fill(0x1A);
    return f;
  }
};

// The record's fields in the order the configuration display shows them, then the two
// autodial sequences.
enum class SettingsField {
  baud_rate,
  data_bits,
  stop_bits,
  parity,
  timeout,
  autodial,
  starter_sequence,
  finish_sequence,
};
inline constexpr std::size_t settings_field_count = 8;
using SettingsFields = std::bitset<settings_field_count>;

// Whether the configuration dialog could have put value into the record's field (one of the
// six setting bytes).
bool dialog_can_set(std::uint8_t SettingsRecord::*field, std::uint8_t value);

// The file image of a record, and a record filled from the first length bytes of a file
// image. A field that holds what the dialog (or the sequence entry) could not have set, or
// that lies past a short image's end, takes its default value; those fields are returned.
// Sequence bytes past a short image's end read as zero.
std::array<std::uint8_t, settings_file_size> settings_image(const SettingsRecord& record);
SettingsFields apply_settings_image(SettingsRecord& record, const std::uint8_t* image,
                                    std::size_t length);

class Settings {
 public:
  explicit Settings(core::Program& program) : p_(program) {}

  // Clears the screen, records the system version, reads QUORLINK.DAT or creates it, then
  // starts a command file named on the command line.
  void load_settings();
  // Writes QUORLINK.DAT on the drive that was current at start. True when the file was
  // written completely.
  bool save_settings();
  // The line that tells the operator which fields of the loaded file were not valid and now
  // hold their defaults (broken between names to fit the screen); empty when all were valid.
  std::string defaults_notice() const;

  SettingsRecord record;
  std::uint8_t os_version = 3;
  // The fields the last load found not valid in the file.
  SettingsFields defaults_used;

 private:
  core::Program& p_;
  std::uint8_t file_drive_ = 0;  // 1 = A; fixed by the first access
};

}  // namespace config
