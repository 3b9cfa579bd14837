// The page decoder: received characters into the page model and draw calls, the attribute
// scan that recomputes a cell's look from its row's codes, and the redraws of a row, the
// page, the flashing cells and one cell. No I/O: everything shown goes through PageScreen.
#include "viewdata/page.h"

#include <algorithm>
#include <array>

namespace viewdata {
namespace {

constexpr std::uint8_t space = 0x20;
constexpr std::uint8_t code_double_height = 0x4D;
constexpr std::uint8_t code_new_background = 0x5D;
constexpr std::uint8_t code_hold = 0x5E;
constexpr std::uint8_t form_feed = 0x0C;

// What a character does outside an escape sequence, by its 7-bit value.
enum class Action : std::uint8_t {
  ignore,
  enq,
  backspace,
  tab,
  line_feed,
  line_up,
  clear,
  carriage_return,
  cursor_on,
  cursor_off,
  escape,
  home,
  show
};

constexpr std::array<Action, 128> make_actions() {
  std::array<Action, 128> t{};
  for (std::size_t c = 0x20; c < t.size(); ++c) t[c] = Action::show;
  t[0x05] = Action::enq;
  t[0x08] = Action::backspace;
  t[0x09] = Action::tab;
  t[0x0A] = Action::line_feed;
  t[0x0B] = Action::line_up;
  t[0x0C] = Action::clear;
  t[0x0D] = Action::carriage_return;
  t[0x11] = Action::cursor_on;
  t[0x14] = Action::cursor_off;
  t[0x1B] = Action::escape;
  t[0x1E] = Action::home;
  return t;
}
constexpr std::array<Action, 128> actions = make_actions();

// What a code in a row does to the cells it reaches. Set-after codes reach only the cells to
// their right; the others take effect in their own cell too.
enum class Effect : std::uint8_t {
  none,
  alphanumeric_colour,
  mosaic_colour,
  flash_on,
  flash_off,
  normal_height,
  double_height,
  conceal,
  contiguous,
  separated,
  black_background,
  new_background,
  hold_on,
  hold_off
};

struct CodeRule {
  Effect effect = Effect::none;
  bool set_after = false;
};

constexpr std::array<CodeRule, 128> make_code_rules() {
  std::array<CodeRule, 128> t{};
  for (std::size_t c = 0x41; c <= 0x47; ++c) t[c] = {Effect::alphanumeric_colour, true};
  for (std::size_t c = 0x51; c <= 0x57; ++c) t[c] = {Effect::mosaic_colour, true};
  t[0x48] = {Effect::flash_on, true};
  t[0x49] = {Effect::flash_off, false};
  t[0x4C] = {Effect::normal_height, false};
  t[0x4D] = {Effect::double_height, false};
  t[0x58] = {Effect::conceal, false};
  t[0x59] = {Effect::contiguous, false};
  t[0x5A] = {Effect::separated, false};
  t[0x5C] = {Effect::black_background, false};
  t[0x5D] = {Effect::new_background, false};
  t[0x5E] = {Effect::hold_on, false};
  t[0x5F] = {Effect::hold_off, false};
  return t;
}
constexpr std::array<CodeRule, 128> code_rules = make_code_rules();

// The driver's colour numbers by the low three bits of a colour code: it merges green with
// blue, red with magenta and yellow with cyan.
constexpr std::array<std::uint8_t, 8> colour_numbers = {3, 2, 1, 3, 1, 2, 3, 7};

void set_colour(CellAttributes& a, std::uint8_t code) {
  a.colour = colour_numbers[code & 7];
  a.foreground = static_cast<Colour>(code & 7);
}

// A drawing mode on for one call and put back as it was afterwards.
class ModeOn {
 public:
  explicit ModeOn(bool& mode) : mode_(mode), was_(mode) { mode_ = true; }
  ~ModeOn() { mode_ = was_; }
  ModeOn(const ModeOn&) = delete;
  ModeOn& operator=(const ModeOn&) = delete;

 private:
  bool& mode_;
  bool was_;
};

bool inside_page(int row, int column) {
  return row >= 1 && row <= page_rows && column >= 1 && column <= page_columns;
}

}  // namespace

PageDecoder::Event PageDecoder::feed(std::uint8_t received) {
  if (escape_pending_) {
    // The code may be any value, a NUL included.
    escape_pending_ = false;
    const std::uint8_t code = received & 0x7F;
    if (code == form_feed) {
      clear_page();
    } else {
      place_code(code);
    }
    return Event::none;
  }
  if (received == 0) return Event::none;
  const std::uint8_t c = received & 0x7F;
  switch (actions[c]) {
    case Action::ignore:
      break;
    case Action::enq:
      return Event::enq;
    case Action::backspace:
      if (--cursor_col < 1) {
        cursor_col = page_columns;
        if (--cursor_row < 1) cursor_row = page_rows;
      }
      break;
    case Action::tab:
      advance();
      break;
    case Action::line_feed:
      cursor_row = cursor_row % page_rows + 1;
      break;
    case Action::line_up:
      cursor_row = cursor_row == 1 ? page_rows : cursor_row - 1;
      break;
    case Action::clear:
      clear_page();
      break;
    case Action::carriage_return:
      cursor_col = 1;
      break;
    case Action::cursor_on:
    case Action::cursor_off:
      cursor_visible = actions[c] == Action::cursor_on;
      screen_.show_cursor_state(cursor_visible);
      break;
    case Action::escape:
      escape_pending_ = true;
      break;
    case Action::home:
      cursor_row = 1;
      cursor_col = 1;
      break;
    case Action::show:
      show_char(cursor_row, cursor_col, c, false);
      advance();
      break;
  }
  return Event::none;
}

void PageDecoder::advance() {
  if (++cursor_col > page_columns) {
    cursor_col = 1;
    cursor_row = cursor_row % page_rows + 1;
  }
}

void PageDecoder::mark_lower_row(int row) {
  // Row 25 is never a page row, so marking it would mean nothing.
  if (row >= 2 && row <= page_rows) lower_rows_.set(static_cast<std::size_t>(row));
}

void PageDecoder::place_code(std::uint8_t code) {
  const int row = cursor_row;
  const int column = cursor_col;
  // Whatever is sent to the lower half of a double-height row is neither stored nor shown:
  // a code there would otherwise sit under a cell whose character was refused, and come
  // back to life in a saved page read again.
  if (is_lower_row(row)) {
    advance();
    return;
  }
  page.cell_codes[cell_index(row, column)] = code;
  const CellAttributes left = column > 1 ? scan_attributes(row, column - 1) : CellAttributes{};
  // A new code changes the look of the cells to its right; under hold nothing changes.
  if (!left.hold && code != code_hold) redraw_row(row, column);
  std::uint8_t shown = space;
  if (left.graphics && (left.hold || code == code_hold)) {
    shown = held_char & 0x7F;
  } else {
    held_char = space;
  }
  show_char(row, column, shown, true);
  advance();
}

void PageDecoder::show_char(int row, int column, std::uint8_t x, bool code_cell) {
  if (!inside_page(row, column) || is_lower_row(row)) return;
  const bool drawing_again = redraw_mode_ || flash_redraw_mode_;
  const CellAttributes a = scan_attributes(row, column);
  CellKind kind = CellKind::alphanumeric;
  if (a.graphics && (x & 0x20) != 0) {
    kind = CellKind::mosaic;
    held_char = x;
  }
  if (a.double_height && !drawing_again) mark_lower_row(row + 1);
  if (!a.conceal) screen_.draw_cell(row, column, x, kind, a);
  if (flash_redraw_mode_) return;
  const std::size_t i = cell_index(row, column);
  // A cell shown again keeps its stored byte: a page read from a file stays as it was read.
  if (!redraw_mode_) page.cell_chars[i] = x;
  page.cell_flash[i] = a.flashing ? 1 : 0;
  const std::uint8_t code = page.cell_codes[i];
  if (!redraw_mode_ && !code_cell && code != code_double_height && code != code_new_background) {
    page.cell_codes[i] = 0;
  }
}

CellAttributes PageDecoder::scan_attributes(int row, int column) {
  CellAttributes a;
  if (row < 1 || row > page_rows) return a;
  const bool drawing_again = redraw_mode_ || flash_redraw_mode_;
  const int last = std::min(column, page_columns);
  for (int k = 1; k <= last; ++k) {
    const std::uint8_t code = page.cell_codes[cell_index(row, k)];
    const CodeRule rule = code < code_rules.size() ? code_rules[code] : CodeRule{};
    if (rule.set_after && k == column) break;
    switch (rule.effect) {
      case Effect::none:
        break;
      case Effect::alphanumeric_colour:
        a.graphics = false;
        held_char = space;
        set_colour(a, code);
        break;
      case Effect::mosaic_colour:
        a.graphics = true;
        set_colour(a, code);
        break;
      case Effect::flash_on:
        a.flashing = true;
        break;
      case Effect::flash_off:
        a.flashing = false;
        break;
      case Effect::normal_height:
        a.double_height = false;
        break;
      case Effect::double_height:
        a.double_height = true;
        if (!drawing_again) mark_lower_row(row + 1);
        if (a.new_background) screen_.extend_background_below(*this, row);
        break;
      case Effect::conceal:
        a.conceal = true;
        break;
      case Effect::contiguous:
        a.separated = false;
        break;
      case Effect::separated:
        a.separated = true;
        break;
      case Effect::black_background:
        a.new_background = false;
        a.background = Colour::black;
        screen_.clear_background(*this, row, k, a, drawing_again);
        break;
      case Effect::new_background:
        a.new_background = true;
        a.background = a.foreground;
        screen_.paint_background(*this, row, k, a);
        break;
      case Effect::hold_on:
        a.hold = true;
        break;
      case Effect::hold_off:
        a.hold = false;
        break;
    }
  }
  return a;
}

void PageDecoder::redraw_row(int row, int column) {
  if (row < 1 || row > page_rows || is_lower_row(row)) return;
  for (int k = std::max(column, 1); k <= page_columns; ++k) {
    const std::size_t i = cell_index(row, k);
    const std::uint8_t x = page.cell_chars[i] & 0x7F;
    if (x > space) {
      ModeOn redraw(redraw_mode_);
      show_char(row, k, x, false);
    } else if (page.cell_codes[i] != 0) {
      // Not drawn, but the code's side effects (a lower row, a background) still happen.
      scan_attributes(row, k);
    }
  }
}

void PageDecoder::redraw_page() {
  lower_rows_.reset();
  screen_.forget_backgrounds();
  for (int row = 1; row <= page_rows; ++row) redraw_row(row, 1);
  cursor_row = 1;
  cursor_col = 1;
}

void PageDecoder::clear_page() {
  page.clear();
  lower_rows_.reset();
  screen_.forget_backgrounds();
  screen_.clear_screen_area();
  cursor_row = 1;
  cursor_col = 1;
}

void PageDecoder::redraw_flashing(bool hidden) {
  ModeOn flash_redraw(flash_redraw_mode_);
  for (int row = 1; row <= page_rows; ++row) {
    for (int column = 1; column <= page_columns; ++column) {
      const std::size_t i = cell_index(row, column);
      if (page.cell_flash[i] != 1) continue;
      const std::uint8_t x = page.cell_chars[i] & 0x7F;
      if (x < space) continue;
      show_char(row, column, hidden ? space : x, false);
    }
  }
}

void PageDecoder::redraw_cell(int row, int column) {
  if (!inside_page(row, column)) return;
  const std::uint8_t x = page.cell_chars[cell_index(row, column)] & 0x7F;
  if (x < space) return;
  ModeOn redraw(redraw_mode_);
  show_char(row, column, x, false);
}

}  // namespace viewdata
