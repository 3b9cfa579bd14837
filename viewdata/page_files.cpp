// Viewdata page files: saving the page model as a record, paging through a file's records,
// closing; the messages at the side panel (split layout) or the status row (full screen).
#include "viewdata/page_files.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/program.h"
#include "viewdata/screen.h"

namespace viewdata {

namespace {

constexpr PanelMessage save_prompt{"Save Page filename:", 15, 14};
constexpr PanelMessage read_prompt{"Read Page filename:", 15, 14};
constexpr PanelMessage overwrite_question{"File exists, overwrite? (y/n)", 2, 1};
constexpr PanelMessage saving_message{"Saving page ...", 24};
constexpr PanelMessage reading_message{"Reading page ...", 23};
constexpr PanelMessage closed_message{"File closed.", 27};
constexpr PanelMessage not_found_message{"File not found", 25};
constexpr PanelMessage erase_prompt{"", 38};
// A page lost on the way to or from the disk must not be reported as saved or shown; the
// file is closed so that what it holds stays as it was.
constexpr PanelMessage write_error_message{"Write error: file closed.", 14};
constexpr PanelMessage read_error_message{"Read error: file closed.", 15};
constexpr PanelMessage create_error_message{"Cannot create file.", 20};

constexpr int console_columns = 80;
constexpr std::size_t name_capacity = 14;
// More pages than the read side can count are not offered.
constexpr std::uint32_t countable_pages = 0x10000;

using Record = std::array<std::uint8_t, page_record_size>;

void to_record(const ViewdataPage& model, Record& record) {
  auto out = record.begin();
  out = std::copy(model.cell_chars.begin(), model.cell_chars.end(), out);
  out = std::copy(model.cell_codes.begin(), model.cell_codes.end(), out);
  std::copy(model.cell_flash.begin(), model.cell_flash.end(), out);
}

void from_record(const Record& record, ViewdataPage& model) {
  auto in = record.begin();
  std::copy_n(in, page_cells, model.cell_chars.begin());
  std::copy_n(in + page_cells, page_cells, model.cell_codes.begin());
  std::copy_n(in + 2 * page_cells, page_cells, model.cell_flash.begin());
}

// The name typed at the file-name prompt (asked again for wildcards or a drive that does not
// exist); false for an empty answer, after the prompt is erased.
bool ask_page_file_name(core::Program& p, ViewdataScreen& screen, const PanelMessage& prompt,
                        platform::FcbName& name) {
  for (;;) {
    screen.clear_status_row();
    show_message(p, screen, MessagePlace::message, prompt);
    screen.show_cursor_state(true);
    core::LineInput in;
    in.capacity = name_capacity;
    p.con.read_line(in);
    if (in.count == 0) {
      show_message(p, screen, MessagePlace::message, erase_prompt);
      return false;
    }
    if (p.plat.drives.parse_file_name(std::string_view(in.text, in.count), name) ==
        platform::parse_plain) {
      return true;
    }
  }
}

enum class Answer : std::uint8_t { yes, no, none };

// The overwrite question, asked until y or n; none when no key can come any more.
Answer ask_overwrite(core::Program& p, ViewdataScreen& screen) {
  for (;;) {
    show_message(p, screen, MessagePlace::message, overwrite_question);
    const int key = p.con.wait_key();
    if (key == platform::no_key) return Answer::none;
    if (key == 'y' || key == 'Y') return Answer::yes;
    if (key == 'n' || key == 'N') return Answer::no;
  }
}

// A confirmed name, the file created for saving; false when nothing was opened.
bool open_save_file(core::Program& p, ViewdataScreen& screen, PageFiles& files) {
  auto& drives = p.plat.drives;
  for (;;) {
    if (!ask_page_file_name(p, screen, save_prompt, files.file_name)) return false;
    platform::DirSearch search;
    if (!drives.search_first(files.file_name, 0, search)) break;
    const Answer answer = ask_overwrite(p, screen);
    if (answer == Answer::yes) break;
    if (answer == Answer::none) {
      show_message(p, screen, MessagePlace::message, erase_prompt);
      return false;
    }
  }
  files.file = platform::DosFile{};
  files.file.record_size = page_record_size;
  if (!drives.create(files.file_name, files.file)) {
    show_message(p, screen, MessagePlace::message, create_error_message);
    return false;
  }
  files.next_save_record = 0;
  files.save_file_open = true;
  return true;
}

// A found name, the file opened for reading; false when nothing was opened.
bool open_read_file(core::Program& p, ViewdataScreen& screen, PageFiles& files) {
  auto& drives = p.plat.drives;
  if (!ask_page_file_name(p, screen, read_prompt, files.file_name)) return false;
  platform::DirSearch search;
  files.file = platform::DosFile{};
  if (!drives.search_first(files.file_name, 0, search) ||
      !drives.open(files.file_name, files.file)) {
    show_message(p, screen, MessagePlace::message, not_found_message);
    screen.show_cursor_state(true);
    return false;
  }
  files.file.record_size = page_record_size;
  const std::uint32_t pages = std::min(files.file.size / page_record_size, countable_pages);
  // A file without one whole page gets 0xFFFF here; its first read comes up short.
  files.last_page = static_cast<std::uint16_t>(pages - 1);
  files.next_read_page = 0;
  files.read_file_open = true;
  return true;
}

// The open file closed and forgotten; false when what was saved may not all have reached
// the disk.
bool close_file(core::Program& p, PageFiles& files) {
  const bool saving = files.save_file_open;
  const bool closed = p.plat.drives.close(files.file);
  p.plat.drives.flush_all();
  files.save_file_open = false;
  files.read_file_open = false;
  return closed || !saving;
}

void read_page(core::Program& p, PageDecoder& page, ViewdataScreen& screen, PageFiles& files) {
  if (!files.read_file_open && !open_read_file(p, screen, files)) return;
  if (files.next_read_page > files.last_page) {
    p.con.ring_bell();
    files.next_read_page = 0;
  }
  show_message(p, screen, MessagePlace::message, reading_message);
  // Read before the page is cleared, so that a page that cannot be read leaves the one shown.
  Record record;
  if (p.plat.drives.read_record(files.file, files.next_read_page, record.data()) !=
      platform::RecordResult::ok) {
    close_file(p, files);
    show_message(p, screen, MessagePlace::message, read_error_message);
    return;
  }
  page.clear_page();
  // Byte for byte: the drawing side keeps bit 7 of what a file holds away from the screen.
  from_record(record, page.page);
  ++files.next_read_page;
  show_message(p, screen, MessagePlace::message, ok_message);
  page.redraw_page();
  screen.show_cursor_state(false);
}

}  // namespace

ActivePositionKept::ActivePositionKept(PageDecoder& page)
    : page_(page), row_(page.cursor_row), column_(page.cursor_col) {}

ActivePositionKept::~ActivePositionKept() {
  page_.cursor_row = row_;
  page_.cursor_col = column_;
}

void show_message(core::Program& p, ViewdataScreen& screen, MessagePlace place,
                  const PanelMessage& message) {
  const bool full = screen.full_screen();
  const int row = full ? 25 : (place == MessagePlace::message ? 7 : 9);
  const int column = full ? 1 : 43;
  // The padding covers 39 columns, one more than the side panel has from column 43: the
  // last space would wrap onto the page's next row, so the padding stops at the edge.
  const int room = console_columns - column + 1 - static_cast<int>(message.text.size());
  const int spaces = std::clamp(static_cast<int>(message.spaces), 0, std::max(room, 0));
  std::string text(message.text);
  text.append(static_cast<std::size_t>(spaces), ' ');
  text.append(message.backspaces, '\x08');
  screen.place_cursor(row, column);
  p.con.write(text);
}

void save_page(core::Program& p, PageDecoder& page, ViewdataScreen& screen, PageFiles& files) {
  ActivePositionKept kept(page);
  if (files.read_file_open) {
    p.con.ring_bell();
    return;
  }
  if (!files.save_file_open && !open_save_file(p, screen, files)) return;
  show_message(p, screen, MessagePlace::message, saving_message);
  Record record;
  to_record(page.page, record);
  const bool written =
      p.plat.drives.write_record(files.file, files.next_save_record, record.data());
  ++files.next_save_record;
  if (!written) {
    close_file(p, files);
    show_message(p, screen, MessagePlace::message, write_error_message);
    return;
  }
  show_message(p, screen, MessagePlace::message, ok_message);
}

void read_next_page(core::Program& p, PageDecoder& page, ViewdataScreen& screen, PageFiles& files) {
  ActivePositionKept kept(page);
  if (files.save_file_open) {
    p.con.ring_bell();
    return;
  }
  read_page(p, page, screen, files);
}

void read_previous_page(core::Program& p, PageDecoder& page, ViewdataScreen& screen,
                        PageFiles& files) {
  ActivePositionKept kept(page);
  if (files.save_file_open) {
    p.con.ring_bell();
    return;
  }
  if (files.next_read_page < 2) {
    files.next_read_page = files.last_page;
    p.con.ring_bell();
  } else {
    files.next_read_page = static_cast<std::uint16_t>(files.next_read_page - 2);
  }
  read_page(p, page, screen, files);
}

void close_page_files(core::Program& p, ViewdataScreen& screen, PageFiles& files) {
  if (!files.save_file_open && !files.read_file_open) return;
  const bool kept = close_file(p, files);
  show_message(p, screen, MessagePlace::message, kept ? closed_message : write_error_message);
}

void abandon_page_files(core::Program& p, PageFiles& files) {
  if (files.save_file_open || files.read_file_open) close_file(p, files);
}

}  // namespace viewdata
