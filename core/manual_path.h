// Where the user's manual QUORLINK.DOC is, for --help: in the documentation directory of the
// prefix an installed program runs from, or in the source tree of a program run where it was
// built.
#pragma once

#include <string>

namespace core {

// The manual for the program whose executable is at program_path (absolute). A program in
// an installed bin directory finds it under the same prefix, wherever that prefix was put
// (cmake --install --prefix, a package's /usr, a package unpacked elsewhere).
std::string manual_path(const std::string& program_path);

// The absolute path of the running program's executable; empty when it cannot be read.
std::string running_program_path();

}  // namespace core
