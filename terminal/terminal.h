// Terminal mode's state, and what the rest of the program asks of it.
#pragma once

namespace terminal {

struct TerminalState {
  // Set while the terminal loop runs: link operations then stay quiet, and a time-out goes
  // back to the terminal loop instead of the prompt.
  bool terminal_mode_active = false;

  // A break leaves terminal mode for the prompt.
  void abandon() { terminal_mode_active = false; }
};

}  // namespace terminal
