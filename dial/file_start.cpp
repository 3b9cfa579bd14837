// Reading the start of a text file into a fixed buffer.
#include "dial/file_start.h"

#include <algorithm>

namespace dial {

FileStart read_file_start(platform::Drives& drives, const platform::FcbName& name,
                          std::span<std::uint8_t> buffer) {
  FileStart result;
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  platform::DosFile file;
  // The whole buffer is one record, so reading record 0 fetches everything; the size must fit 16
  // bits.
  file.record_size = static_cast<std::uint16_t>(buffer.size());
  if (!drives.open(name, file)) return result;
  result.opened = true;
  result.longer = file.too_large || file.size > buffer.size();
  const platform::RecordResult read = drives.read_record(file, 0, buffer.data());
  drives.close(file);
  if (read == platform::RecordResult::ok || read == platform::RecordResult::partial) {
    // With a 4096-byte buffer, a 1000-byte file counts 1000; a 5000-byte one counts 4096 and is
    // marked longer.
    result.count = static_cast<std::uint16_t>(std::min<std::size_t>(file.size, buffer.size()));
  } else {
    // opened stays true here, so callers see an empty file, not a missing one.
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  }
  return result;
}

}  // namespace dial
