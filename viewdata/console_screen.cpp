// The Viewdata screen through the console of machine models 2 to 4: the split layout's fixed
// parts, cells as characters of the console (mosaics from its own mosaic set), the cursor,
// and the colour sequence, sent only when a cell's colours change.
#include "viewdata/console_screen.h"

#include <string>

#include "core/program.h"
#include "platform/console_language.h"

namespace viewdata {

namespace {

// The console's character for a cell: mosaics from the console's two mosaic blocks.
std::uint8_t console_char(std::uint8_t x, CellKind kind, bool separated) {
  x &= 0x7F;                 // a page read from a file may hold anything
  if (x < 0x20) return ' ';  // a control character would be taken as the console's own
  if (kind == CellKind::alphanumeric || x == 0x20) return x;
  return static_cast<std::uint8_t>(x + (separated ? 0x5F : 0x7F));
}

}  // namespace

void ConsoleScreen::prepare_screen() {
  // The character-set set-up of the two consoles that have one (ESC is written in octal so
  // that the digits after it stay digits).
  if (p_.serial.machine_model == 3) {
    p_.con.write("\03341f*\03341g_\03341]_");
  } else if (p_.serial.machine_model == 2) {
    p_.con.write("\03341^*\03341__");
  }
  p_.con.clear_screen();
  foreground_ = background_ = platform::terminal_colour;  // as the clear leaves them
  p_.con.move_cursor(1, split_title_column);
  p_.con.write(split_title);
  for (int row = 1; row <= page_rows; ++row) {
    p_.con.move_cursor(row, split_bar_column);
    p_.con.write("|");
  }
  int row = split_first_help_row;
  for (const char* line : split_help_lines) {
    p_.con.move_cursor(row++, split_panel_column);
    p_.con.write(line);
  }
}

void ConsoleScreen::place_cursor(int row, int column) {
  use_colours(platform::terminal_colour, platform::terminal_colour);
  p_.con.move_cursor(row, column);
}

void ConsoleScreen::draw_cell(int row, int column, std::uint8_t x, CellKind kind,
                              const CellAttributes& attributes) {
  p_.con.move_cursor(row, column);
  use_colours(static_cast<int>(attributes.foreground), static_cast<int>(attributes.background));
  const auto ch = static_cast<char>(console_char(x, kind, attributes.separated));
  p_.con.write(std::string_view(&ch, 1));
}

void ConsoleScreen::show_cursor_state(bool visible) {
  if (p_.serial.machine_model == 2 || p_.serial.machine_model == 3) {
    p_.con.write(visible ? "\x1by5" : "\x1bx5");
  }
}

void ConsoleScreen::clear_screen_area() {
  use_colours(static_cast<int>(Colour::white), static_cast<int>(Colour::black));
  const std::string blank(page_columns, ' ');
  for (int row = 1; row <= page_rows; ++row) {
    p_.con.move_cursor(row, 1);
    p_.con.print_message(blank);
  }
}

void ConsoleScreen::use_colours(int foreground, int background) {
  if (foreground == foreground_ && background == background_) return;
  p_.con.write(platform::colour_sequence(foreground, background));
  foreground_ = foreground;
  background_ = background;
}

}  // namespace viewdata
