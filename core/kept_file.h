// A file being received that its transfer or capture leaves unfinished: closed where it
// stands, kept on the disk under its final name, and the operator told how much of it is there.
#pragma once

#include <cstdint>
#include <string>

#include "platform/drives.h"

namespace core {

class Program;

// "NAME     EXT kept incomplete: 4096 of 20000 bytes.": the name as the transfer lines show
// it, the bytes on the disk and the size the file was to have.
std::string kept_incomplete_text(const platform::FcbName& name, std::uint64_t on_disk,
                                 std::uint64_t size);
// The same for a name as it stands (the batch transfers' host names).
std::string kept_incomplete_text(const std::string& shown_name, std::uint64_t on_disk,
                                 std::uint64_t size);

// Closes file with what was written of it, never past size (the last record's buffer holds
// stale bytes beyond the end), and shows the line on a new line after whatever the abort
// printed. The caller forgets the file first: a break served while the line is written finds
// nothing left to close.
void keep_incomplete(Program& p, const platform::FcbName& name, platform::DosFile& file,
                     std::uint64_t size);

}  // namespace core
