// The editor's screen: the text window, the help block, the status row and the cursor, written
// into model 1's video buffer or through the console in its language.
#include "editor/screen.h"

#include "core/program.h"
#include "editor/editor.h"

namespace editor {

namespace {

// Draws the editor's screen from the text and edit position held in EditorState. The drawing
// routines ask video_model which way to go: model 1 gets character and attribute cells put into
// the video buffer, the other models get escape sequences and console_form text through p.con.
// redraw_window repaints the whole window, redisplay_line_rest only from the cursor to column 80.
// Console writes start where the cursor stands and leave it after their text, so place_edit_cursor
// has to run before show_at_cursor.
constexpr int help_first_row = 14;
constexpr int help_rows = 10;
constexpr int insert_column = 69;
constexpr int video_insert_column = 70;
// Fits a read_notice with a three-digit wrapped count and a five-digit count left out: 22 + 2 + 33
// columns.
constexpr std::size_t prompt_wipe = 57;

struct HelpEntry {
  int row;  // of the block, from 1
  int column;
  const char* text;
};

constexpr HelpEntry help_entries[] = {
    {1, 32, "QUORLINK EDITOR"},
    {2, 6, "^E"},
    {2, 10, "Erase a line"},
    {2, 44, "Arrow keys"},
    {2, 56, "Move cursor"},
    {3, 6, "^L"},
    {3, 10, "Insert a line"},
    {3, 44, "INS"},
    {3, 56, "Toggle insert/overwrite"},
    {4, 6, "^T"},
    {4, 10, "Transmit all text"},
    {4, 44, "DEL"},
    {4, 56, "Delete a charactor"},
    {5, 6, "^R"},
    {5, 10, "Read a file"},
    {5, 44, "Pg Up"},
    {5, 56, "Up a page"},
    {6, 6, "^W"},
    {6, 10, "Write a file"},
    {6, 44, "Pg Dn"},
    {6, 56, "Down a page"},
    {7, 6, "^U"},
    {7, 10, "UP a page"},
    {7, 44, "Home"},
    {7, 56, "Go to Top"},
    {8, 6, "^D"},
    {8, 10, "DOWN a page"},
    {8, 44, "End"},
    {8, 56, "Go to End"},
    {9, 6, "^P"},
    {9, 10, "Print all text"},
    {9, 44, "^Z"},
    {9, 56, "Erase all text"},
    {10, 6, "^Q"},
    {10, 10, "Quit"},
};

// Each entry replaces as many blanks as it has characters, so the row keeps its width as long as
// the entry ends inside it.
std::string help_row(int row) {
  std::string line(VideoBuffer::columns, ' ');
  for (const auto& e : help_entries) {
    if (e.row == row)
      line.replace(static_cast<std::size_t>(e.column - 1), std::string_view(e.text).size(), e.text);
  }
  return line;
}

// Three columns, leading zeros as blanks.
void put_number(std::string& text, std::size_t at, int value) {
  // Holds for 0 to 999: 7 becomes two blanks and a 7, while 105 keeps its middle zero because a
  // hundreds digit stands before it. From 1000 on this would no longer be a digit.
  const char hundreds = static_cast<char>('0' + value / 100);
  const char tens = static_cast<char>('0' + value / 10 % 10);
  text[at] = hundreds == '0' ? ' ' : hundreds;
  text[at + 1] = tens == '0' && hundreds == '0' ? ' ' : tens;
  text[at + 2] = static_cast<char>('0' + value % 10);
}

void console_status_place(core::Program& p, int column) {
  p.con.write("\x1bx1");
  p.con.move_cursor(status_row, column);
}

}  // namespace

// One cell per byte, with no wrapping here: the caller keeps the text within the row.
void VideoBuffer::put_text(int row, int column, std::string_view text, std::uint8_t attribute) {
  for (const char c : text) put(row, column++, static_cast<std::uint8_t>(c), attribute);
}

std::string VideoBuffer::row_text(int row) const {
  std::string s;
  for (int c = 1; c <= columns; ++c) s += static_cast<char>(at(row, c).ch);
  return s;
}

EditorState& state(core::Program& p) {
  return p.editor;
}

bool video_model(core::Program& p) {
  return p.serial.machine_model == 1;
}

std::string console_form(std::uint8_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return std::string(1, static_cast<char>(ch));
  // Bytes from 0x80 keep the #; 0x0D shows as M, 0x1A as Z. Five bytes go out but only one cell is
  // filled, so columns stay aligned.
  char shown = '#';
  if (ch < 0x20) shown = static_cast<char>('@' + ch);
  if (ch == 0x7F) shown = '?';
  return std::string("\x1bp") + shown + "\x1bq";
}

void clear_editor_screen(core::Program& p) {
  if (video_model(p)) {
    p.con.write("\x1b[2J");
    state(p).video.clear();
  } else {
    p.con.write("\x1bz");
  }
}

void show_help(core::Program& p) {
  auto& e = state(p);
  if (video_model(p)) {
    for (int r = 1; r <= help_rows; ++r)
      e.video.put_text(help_first_row - 1 + r, 1, help_row(r), e.help_attribute);
    return;
  }
  // Each row is placed: a terminal wider than 80 columns does not wrap after the 80th.
  p.con.move_cursor(help_first_row, 1);
  // Reverse video stays on for all ten rows and must be switched off after the last, or later text
  // would be reversed too.
  p.con.write("\x1bp");
  for (int r = 1; r <= help_rows; ++r) {
    p.con.move_cursor(help_first_row - 1 + r, 1);
    p.con.write(help_row(r));
  }
  p.con.write("\x1bq\x1b(");
}

void place_edit_cursor(core::Program& p) {
  p.con.move_cursor(state(p).edit_row, state(p).edit_col);
}

void go_home(core::Program& p) {
  auto& e = state(p);
  e.edit_top = 0;
  e.edit_row = 1;
  e.edit_col = 1;
}

void redraw_window(core::Program& p) {
  auto& e = state(p);
  if (video_model(p)) {
    for (int r = 1; r <= window_rows; ++r) {
      for (int c = 1; c <= line_columns; ++c)
        e.video.put(r, c, e.text.at(e.edit_top + r, c), e.text_attribute);
    }
  } else {
    std::string out;
    for (int r = 1; r <= window_rows; ++r) {
      // Row and column are sent as the number plus 31: row 1 is byte 32, and column 1 is the fixed
      // 32. Placing each row avoids relying on the terminal to wrap.
      out += std::string{'\x1b', 'Y', static_cast<char>(31 + r), static_cast<char>(32)};
      for (int c = 1; c <= line_columns; ++c) out += console_form(e.text.at(e.edit_top + r, c));
    }
    p.con.write(out);
    place_edit_cursor(p);
  }
  show_insert_state(p);
}

void redisplay_line_rest(core::Program& p) {
  auto& e = state(p);
  const int line = e.cursor_line();
  if (video_model(p)) {
    for (int c = e.edit_col; c <= line_columns; ++c) {
      // The cell keeps the attribute it already has, whereas redraw_window resets each one to
      // text_attribute.
      e.video.put(e.edit_row, c, e.text.at(line, c), e.video.at(e.edit_row, c).attribute);
    }
  } else {
    // From the edit cursor, which a key may have moved without placing the console's.
    place_edit_cursor(p);
    std::string out;
    for (int c = e.edit_col; c <= line_columns; ++c) out += console_form(e.text.at(line, c));
    p.con.write(out);
  }
  place_edit_cursor(p);
}

// Does not advance edit_col. The console branch ignores the attribute and writes wherever the
// console's cursor is.
void show_at_cursor(core::Program& p, std::uint8_t ch, std::uint8_t attribute) {
  auto& e = state(p);
  if (video_model(p)) {
    e.video.put(e.edit_row, e.edit_col, ch, attribute);
  } else {
    p.con.write(console_form(ch));
  }
}

void show_status(core::Program& p) {
  auto& e = state(p);
  std::string text = "Line     Column     ";
  // Offsets count from 0: the line number fills columns 6 to 8 and the column number 17 to 19, in
  // the gaps left in the text.
  put_number(text, 5, e.cursor_line());
  put_number(text, 16, e.edit_col);
  if (video_model(p)) {
    e.video.put_text(status_row, 1, text, status_attribute);
  } else {
    console_status_place(p, 1);
    p.con.write(text);
  }
}

void show_insert_state(core::Program& p) {
  auto& e = state(p);
  const char* text = e.insert_mode ? "INSERT ON " : "INSERT OFF";
  if (video_model(p)) {
    e.video.put_text(status_row, video_insert_column, text, status_attribute);
  } else {
    console_status_place(p, insert_column);
    p.con.write(text);
  }
}

// Goes through the console on model 1 too, not into the video buffer. The cursor stays on the
// status row and the text is sent unfiltered, without console_form.
void status_message(core::Program& p, int column, std::string_view text) {
  if (!video_model(p)) p.con.write("\x1bx1");
  p.con.move_cursor(status_row, column);
  p.con.write(text);
}

void wipe_prompt_row(core::Program& p) {
  p.con.move_cursor(prompt_row, 1);
  p.con.write(std::string(prompt_wipe, ' '));
  p.con.move_cursor(prompt_row, 1);
}

}  // namespace editor
