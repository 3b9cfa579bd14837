// The editor's screen on both kinds of output: model 1's video buffer, and the console
// language on the other models. What the editing keys and the file, transmit and print
// commands share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {
class Program;
}

namespace editor {

struct EditorState;

inline constexpr int prompt_row = 24;
inline constexpr int status_row = 25;
inline constexpr int message_column = 25;
inline constexpr std::uint8_t status_attribute = 0x07;
inline constexpr std::uint8_t sent_attribute = 0x4F;

EditorState& state(core::Program& p);
bool video_model(core::Program& p);  // machine model 1

// How a text character goes to the console: printable ASCII as itself; controls, DEL and bytes
// from 0x80 as a reverse-video placeholder, so that no byte of a text can move the cursor, clear
// the screen or turn into a mosaic glyph.
std::string console_form(std::uint8_t ch);

void clear_editor_screen(core::Program& p);
void show_help(core::Program& p);
void place_edit_cursor(core::Program& p);
void go_home(core::Program& p);
void redraw_window(core::Program& p);
void redisplay_line_rest(core::Program& p);
// One character at the cursor; attribute is model 1's.
void show_at_cursor(core::Program& p, std::uint8_t ch, std::uint8_t attribute);
void show_status(core::Program& p);
void show_insert_state(core::Program& p);
// A message on row 25 from the column, through the console.
void status_message(core::Program& p, int column, std::string_view text);
// Columns 1 to 57 of row 24 blanked; the cursor left at row 24, column 1.
void wipe_prompt_row(core::Program& p);

// The editor's commands of whole texts.
void read_text_file(core::Program& p, std::string_view typed_name = {});
void write_text_file(core::Program& p);
void transmit_text(core::Program& p);

}  // namespace editor
