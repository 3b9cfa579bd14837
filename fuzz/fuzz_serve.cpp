// Fuzz target: arbitrary line bytes reach a copy at its prompt, which serves whatever
// requests they hold (files sent to it, files asked of it, directory requests).
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_copy("", data, size);
  return 0;
}
