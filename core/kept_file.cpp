// The line that marks a received file left incomplete, and the closing that goes with it.
#include "core/kept_file.h"

#include "core/program.h"

namespace core {

std::string kept_incomplete_text(const std::string& shown_name, std::uint64_t on_disk,
                                 std::uint64_t size) {
  std::string text = shown_name;
  text +=
      " kept incomplete: " + std::to_string(on_disk) + " of " + std::to_string(size) + " bytes.";
  return text;
}

std::string kept_incomplete_text(const platform::FcbName& name, std::uint64_t on_disk,
                                 std::uint64_t size) {
  return kept_incomplete_text(platform::spaced_name(name.name), on_disk, size);
}

void keep_incomplete(Program& p, const platform::FcbName& name, platform::DosFile& file,
                     std::uint64_t size) {
  if (file.wide) {
    // Written by offset (the extended link): only checked data, in order, is on the disk.
    if (file.full_size > size) file.full_size = size;
  } else if (file.size > size) {
    file.size = static_cast<std::uint32_t>(size);
  }
  p.plat.drives.close(file);
  p.plat.drives.flush_all();
  // What close left on the disk: the whole records written (a failed write is cut back).
  p.con.write("\n\r" + kept_incomplete_text(name, file.wide ? file.full_size : file.size, size));
}

}  // namespace core
