// The editor's entry and key loop: the table of editing keys, the cursor and window movement,
// typing in insert and overwrite mode.
#include "editor/editor.h"

#include <algorithm>

#include "core/program.h"
#include "editor/screen.h"

namespace editor {

namespace {

constexpr int escape = 0x1B;
constexpr int ctrl_q = 0x11;
constexpr int tab_width = 8;
constexpr int page_lines = 12;
// The ESC-prefixed keys' letters and the IBM PC's extended codes after a 0 key code.
constexpr int extended_prefix = 0x00;

void cursor_down(core::Program& p) {
  auto& e = state(p);
  if (e.edit_row < window_rows) {
    ++e.edit_row;
  } else if (e.edit_top < highest_top) {
    ++e.edit_top;
    redraw_window(p);
  }
  place_edit_cursor(p);
}

void cursor_up(core::Program& p) {
  auto& e = state(p);
  if (e.edit_row > 1) {
    --e.edit_row;
  } else if (e.edit_top > 0) {
    --e.edit_top;
    redraw_window(p);
  }
  place_edit_cursor(p);
}

void type_char(core::Program& p, std::uint8_t ch) {
  auto& e = state(p);
  const bool moves_rest = e.insert_mode && e.edit_col < line_columns;
  e.text.type(e.cursor_line(), e.edit_col, ch, e.insert_mode);
  if (moves_rest) {
    redisplay_line_rest(p);
  } else {
    show_at_cursor(p, ch, e.text_attribute);
  }
  if (e.edit_col < line_columns) {
    ++e.edit_col;
  } else {
    // Only the cursor wraps; no character moves to the next line.
    e.edit_col = 1;
    cursor_down(p);
  }
}

void delete_char(core::Program& p) {
  auto& e = state(p);
  e.text.delete_at(e.cursor_line(), e.edit_col);
  redisplay_line_rest(p);
}

void backspace(core::Program& p) {
  auto& e = state(p);
  if (e.edit_col == 1) return;
  --e.edit_col;
  delete_char(p);
}

void carriage_return(core::Program& p) {
  state(p).edit_col = 1;
  cursor_down(p);
}

void tab(core::Program& p) {
  auto& e = state(p);
  if (e.edit_col < line_columns) e.edit_col = (e.edit_col / tab_width + 1) * tab_width;
}

void erase_line(core::Program& p) {
  state(p).text.erase_line(state(p).cursor_line());
  redraw_window(p);
}

void insert_line(core::Program& p) {
  // Line 254 pushed out would lose text the user may not see.
  if (!state(p).text.insert_line(state(p).cursor_line())) {
    p.con.ring_bell();
    return;
  }
  redraw_window(p);
}

void erase_all(core::Program& p) {
  state(p).text.erase_all();
  go_home(p);
  redraw_window(p);
}

void page_down(core::Program& p) {
  auto& e = state(p);
  e.edit_top = std::min(e.edit_top + page_lines, highest_top);
  redraw_window(p);
}

void page_up(core::Program& p) {
  auto& e = state(p);
  e.edit_top = std::max(e.edit_top - page_lines, 0);
  redraw_window(p);
}

void top(core::Program& p) {
  go_home(p);
  redraw_window(p);
}

void end(core::Program& p) {
  auto& e = state(p);
  const int last = e.text.last_line();
  e.edit_top = last >= window_rows ? std::min(last - page_lines, highest_top) : 0;
  redraw_window(p);
}

void right(core::Program& p) {
  auto& e = state(p);
  if (e.edit_col <= line_columns - 2) ++e.edit_col;
}

void left(core::Program& p) {
  auto& e = state(p);
  if (e.edit_col >= 2) --e.edit_col;
}

void toggle_insert(core::Program& p) {
  state(p).insert_mode = !state(p).insert_mode;
  show_insert_state(p);
}

void transmit(core::Program& p) {
  state(p).print_mode = false;
  transmit_text(p);
}

void print(core::Program& p) {
  state(p).print_mode = true;
  transmit_text(p);
}

void read_file(core::Program& p) {
  read_text_file(p);
}

void write_file(core::Program& p) {
  write_text_file(p);
}

struct KeyAction {
  int key;
  void (*run)(core::Program&);
};

constexpr KeyAction single_keys[] = {
    {0x7F, delete_char}, {0x08, backspace},   {0x0D, carriage_return}, {0x09, tab},
    {0x05, erase_line},  {0x0C, insert_line}, {0x1A, erase_all},       {0x04, page_down},
    {0x0A, page_down},   {0x15, page_up},     {0x14, transmit},        {0x10, print},
    {0x12, read_file},   {0x17, write_file},
};

// The second key after ESC or after a 0 key code (0: no ESC form).
struct SecondKey {
  int after_escape;
  int after_zero;
  void (*run)(core::Program&);
};

constexpr SecondKey second_keys[] = {
    {'T', 'G', top},     {'E', 'O', end},   {'A', 'H', cursor_up},     {'B', 'P', cursor_down},
    {'C', 'M', right},   {'D', 'K', left},  {'@', 'R', toggle_insert}, {0, 'S', delete_char},
    {0, 'Q', page_down}, {0, 'I', page_up},
};

void second_key(core::Program& p, int prefix) {
  // The second key of a pair is there at once, or the pair does nothing.
  const int key = p.input.next_input_key();
  if (key == platform::no_key) return;
  for (const auto& k : second_keys) {
    const int wanted = prefix == escape ? k.after_escape : k.after_zero;
    if (wanted != 0 && wanted == key) {
      k.run(p);
      return;
    }
  }
}

void act(core::Program& p, int key) {
  if (key == escape || key == extended_prefix) {
    second_key(p, key);
    return;
  }
  if (key > 0x1F && key != 0x7F && key <= 0xFF) {
    type_char(p, static_cast<std::uint8_t>(key));
    return;
  }
  for (const auto& k : single_keys) {
    if (k.key == key) {
      k.run(p);
      return;
    }
  }
}

void choose_display(EditorState& e) {
  e.video_memory = e.monochrome_display ? 0xB000 : 0xB800;
  e.text_attribute = e.monochrome_display ? 0x0F : 0x1F;
  e.help_attribute = e.monochrome_display ? 0x70 : 0x78;
}

}  // namespace

void run_editor(core::Program& p, std::string_view file_name) {
  auto& e = state(p);
  // The editor has no use for Ctrl-C as a key: it is the break key here, also when the
  // terminal loop (where it is the host's) called the editor.
  p.plat.console.set_ctrl_c_breaks(true);
  if (video_model(p)) choose_display(e);
  try {
    clear_editor_screen(p);
    show_help(p);
    go_home(p);
    redraw_window(p);
    if (!file_name.empty()) read_text_file(p, file_name);
    for (;;) {
      show_status(p);
      place_edit_cursor(p);
      const int key = p.con.wait_key();
      // No key can come any more: leave as ^Q does rather than wait for good.
      if (key == ctrl_q || key == platform::no_key) break;
      act(p, key);
    }
  } catch (const core::EnterCommandMode&) {
    // A break: the prompt comes next, on a screen without the editor's rows (and out of the
    // reverse video the break may have cut short).
    p.con.write("\x1bq");
    clear_editor_screen(p);
    throw;
  }
  clear_editor_screen(p);
}

}  // namespace editor
