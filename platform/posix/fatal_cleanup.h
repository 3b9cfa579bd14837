// What must still be undone when the program dies of a fatal signal (a crash, an abort): the
// handler of those signals runs these clean-ups before the process ends.
#pragma once

namespace platform::posix {

// An async-signal-safe clean-up (it may only use what it finds ready in memory).
using FatalCleanup = void (*)();

// Adds a clean-up, once for each function however often it is added. Not from a handler.
void add_fatal_cleanup(FatalCleanup cleanup);

// Runs every clean-up added; safe in a signal handler.
void run_fatal_cleanups();

}  // namespace platform::posix
