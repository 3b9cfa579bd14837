// Fuzz target: an arbitrary page-file record read into the page model and drawn, as ^D and ^U
// do, on the PC's graphics screen and its text screen (whose glyph tables and character
// codes a byte of 0x80 or more must not run past); then the rest of the input arrives from
// the host onto that page.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "viewdata/page.h"
#include "viewdata/pc_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  viewdata::PcScreen screen(true);
  screen.prepare_screen();
  viewdata::PageDecoder decoder(screen);
  const std::size_t record = std::min<std::size_t>(size, sizeof(viewdata::ViewdataPage));
  std::memcpy(&decoder.page, data, record);
  decoder.redraw_page();
  decoder.redraw_flashing(true);
  decoder.redraw_flashing(false);
  screen.update_cursor(decoder);
  screen.switch_layout(decoder);  // the text screen, drawn again from the model
  for (std::size_t i = record; i < size; ++i) decoder.feed(data[i]);
  screen.switch_layout(decoder);
  return 0;
}
