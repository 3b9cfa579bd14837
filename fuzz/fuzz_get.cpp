// Fuzz target: a copy whose operator typed a get command, answered by arbitrary line bytes.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_copy("n\rg *.* \r", data, size);
  return 0;
}
