// The word editor's state (the text, the cursor and window, the insert state, the model 1
// video buffer) and its entry point.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/console_io.h"
#include "editor/text_buffer.h"

namespace core {
class Program;
}

namespace editor {

inline constexpr int window_rows = 13;
inline constexpr int highest_top = text_lines - window_rows;  // 241
inline constexpr std::size_t record_size = 128;
inline constexpr std::uint8_t name_capacity = 15;

// Model 1's video memory, kept in memory: 25 rows of 80 cells of character and attribute.
// The original wrote it directly and waited for the display's retrace before each write; the
// display ports have no meaning here, so nothing waits.
class VideoBuffer {
 public:
  static constexpr int rows = 25;
  static constexpr int columns = 80;
  struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attribute = 0x07;
  };
  // Rows and columns from 1.
  void put(int row, int column, std::uint8_t ch, std::uint8_t attribute) {
    cells_[index(row, column)] = Cell{ch, attribute};
  }
  void put_text(int row, int column, std::string_view text, std::uint8_t attribute);
  const Cell& at(int row, int column) const { return cells_[index(row, column)]; }
  // Row r's characters, all 80.
  std::string row_text(int row) const;
  void clear() { cells_.fill(Cell{}); }

 private:
  static std::size_t index(int row, int column) {
    return static_cast<std::size_t>(row - 1) * columns + static_cast<std::size_t>(column - 1);
  }
  std::array<Cell, rows * columns> cells_{};
};

struct EditorState {
  TextBuffer text;
  int edit_col = 1;  // 1..80
  int edit_row = 1;  // 1..13, within the window
  int edit_top = 0;  // lines above the window
  bool insert_mode = false;

  // ^T and ^P.
  bool print_mode = false;
  bool xoff_paused = false;

  core::LineInput file_name_line{name_capacity, 0, {}};
  std::array<std::uint8_t, record_size> record_buffer{};
  std::uint16_t editor_record_number = 0;

  // Model 1: the equipment list's initial video mode says the display (tests set it); the
  // memory and attributes are chosen from it at each entry.
  bool monochrome_display = false;
  std::uint16_t video_memory = 0xB800;
  std::uint8_t text_attribute = 0x1F;
  std::uint8_t help_attribute = 0x78;
  VideoBuffer video;

  int cursor_line() const { return edit_top + edit_row; }
};

// The editor, until ^Q (or the keyboard's end). file_name: typed after the command-mode W, read
// at once; empty when none was given.
void run_editor(core::Program& p, std::string_view file_name = {});

}  // namespace editor
