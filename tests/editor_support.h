// The editor's tests' fixture: one copy in the editor, rows read from 1 as the editor counts
// them, and the text set up line by line.
#pragma once

#include <cstdio>
#include <string>

#include "tests/support.h"

namespace test {

struct InEditor : OneCopy {
  // model: the machine model the editor is entered on; command: what is typed at the prompt.
  explicit InEditor(int model = 3, const std::string& command = "w\r") {
    start();
    copy.program.serial.machine_model = static_cast<std::uint8_t>(model);
    type(command);
  }
  std::string row(int r) { return screen().row(r - 1); }
  // "Line nnn Column nnn" of the status row.
  std::string position() { return row(25).substr(0, 19); }
  editor::EditorState& ed() { return copy.program.editor; }
  // Lines from..to hold "Lnnn", then the window is shown again from the top.
  void number_lines(int from, int to) {
    for (int line = from; line <= to; ++line) {
      char mark[16];
      std::snprintf(mark, sizeof mark, "L%03d", line);
      for (int c = 0; c < 4; ++c) ed().text.store(line, c + 1, static_cast<std::uint8_t>(mark[c]));
    }
    type("\x1bT");
  }
};

inline std::string position_text(int line, int column) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Line %3d Column %3d", line, column);
  return buf;
}

}  // namespace test
