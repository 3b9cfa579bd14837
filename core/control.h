// The three ways control leaves the running operation: back to the command-mode prompt, back
// to the terminal loop, and the end of the program. Each is caught at its loop's top.
#pragma once

namespace core {

struct EnterCommandMode {};
struct BackToTerminal {};
struct ShutDown {
  int exit_code = 0;
};

}  // namespace core
