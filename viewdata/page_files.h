// Viewdata page files and printing: the page on the screen saved as one record of a page
// file, the pages of a file shown forwards and backwards, the file closed, the page printed;
// and the side-panel or status-row messages they show.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/drives.h"

namespace core {
class Program;
}

namespace viewdata {

class PageDecoder;
class ViewdataScreen;

// One record of a page file is one page model, byte for byte.
inline constexpr std::uint16_t page_record_size = 2880;

// At most one page file, open either for saving or for reading.
struct PageFiles {
  platform::FcbName file_name;
  platform::DosFile file;
  bool save_file_open = false;
  bool read_file_open = false;
  std::uint32_t next_save_record = 0;  // where the next saved page goes
  std::uint16_t next_read_page = 0;    // the page ^D shows next
  std::uint16_t last_page = 0;         // the last whole page of the file being read
};

// ^G: the page model appended to the save file, which is asked for (and created) first.
void save_page(core::Program& p, PageDecoder& page, ViewdataScreen& screen, PageFiles& files);
// ^D: the next page of the read file (after the last, the first), asked for first.
void read_next_page(core::Program& p, PageDecoder& page, ViewdataScreen& screen, PageFiles& files);
// ^U, while a file is open for reading: the page before the one shown (before the first,
// the last).
void read_previous_page(core::Program& p, PageDecoder& page, ViewdataScreen& screen,
                        PageFiles& files);
// ^F and leaving the mode: the open page file closed, with a message only if one was open.
void close_page_files(core::Program& p, ViewdataScreen& screen, PageFiles& files);
// An abandoned mode: the open page file closed without a word, its pages kept.
void abandon_page_files(core::Program& p, PageFiles& files);

// ^W: the page as text to the printer, mosaics as "=".
void print_page(core::Program& p, PageDecoder& page, ViewdataScreen& screen);

// A message of the page files or of printing: its text, then the spaces that wipe out a
// longer one before it, then the backspaces that bring the cursor back for typing.
struct PanelMessage {
  std::string_view text;
  std::uint8_t spaces = 0;
  std::uint8_t backspaces = 0;
};
enum class MessagePlace : std::uint8_t { message, print };
void show_message(core::Program& p, ViewdataScreen& screen, MessagePlace place,
                  const PanelMessage& message);

inline constexpr PanelMessage ok_message{"O.K.", 35};

// The active position as an operation found it, put back however the operation ends.
class ActivePositionKept {
 public:
  explicit ActivePositionKept(PageDecoder& page);
  ~ActivePositionKept();
  ActivePositionKept(const ActivePositionKept&) = delete;
  ActivePositionKept& operator=(const ActivePositionKept&) = delete;

 private:
  PageDecoder& page_;
  int row_;
  int column_;
};

}  // namespace viewdata
