// The clean-ups a fatal signal runs: a fixed table, filled before any signal can use it.
#include "platform/posix/fatal_cleanup.h"

#include <signal.h>

#include <cstddef>

namespace platform::posix {
namespace {

constexpr std::size_t max_cleanups = 4;
FatalCleanup g_cleanups[max_cleanups] = {};
volatile sig_atomic_t g_count = 0;

}  // namespace

void add_fatal_cleanup(FatalCleanup cleanup) {
  for (sig_atomic_t i = 0; i < g_count; ++i) {
    if (g_cleanups[i] == cleanup) return;
  }
  if (static_cast<std::size_t>(g_count) >= max_cleanups) return;
  g_cleanups[g_count] = cleanup;
  g_count = g_count + 1;
}

void run_fatal_cleanups() {
  for (sig_atomic_t i = 0; i < g_count; ++i) g_cleanups[i]();
}

}  // namespace platform::posix
