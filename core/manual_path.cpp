// Where the user's manual is, from the running executable's place and the install layout the
// build was configured with.
#include "core/manual_path.h"

#include <filesystem>
#include <system_error>

// The build gives these; the fallbacks keep the file compilable on its own.
#ifndef QUORLINK_INSTALL_BINDIR
#define QUORLINK_INSTALL_BINDIR "bin"
#endif
#ifndef QUORLINK_BIN_TO_MANUAL
#define QUORLINK_BIN_TO_MANUAL "../share/doc/quorlink/QUORLINK.DOC"
#endif
#ifndef QUORLINK_SOURCE_MANUAL
#define QUORLINK_SOURCE_MANUAL "QUORLINK.DOC"
#endif

namespace core {

std::string manual_path(const std::string& program_path) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(program_path).parent_path();
  // The path is worked out, not looked for: --help names the place even before the manual
  // is there, and a prefix moved as a whole still names its own copy.
  if (dir.filename() == fs::path(QUORLINK_INSTALL_BINDIR).filename())
    return (dir / QUORLINK_BIN_TO_MANUAL).lexically_normal().string();
  return QUORLINK_SOURCE_MANUAL;
}

std::string running_program_path() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace core
