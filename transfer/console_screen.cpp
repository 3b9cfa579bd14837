// The batch transfers' lines on the console.
#include "transfer/console_screen.h"

#include "core/program.h"

namespace transfer {

namespace {

// Integer division cuts and does not round: 12 gives "1.2".
std::string one_decimal(std::uint64_t tenths) {
  std::string text = std::to_string(tenths / 10);
  text += '.';
  text += std::to_string(tenths % 10);
  return text;
}

// Built by appending throughout: GCC 12 at -O3 warns falsely about a literal added to a string.
std::string plural(std::size_t n, const char* one) {
  std::string text = std::to_string(n);
  text += ' ';
  text += one;
  // Zero takes the plural too: "0 files", "1 file", "2 files".
  if (n != 1) text += 's';
  return text;
}

}  // namespace

// Dividing by a tenth of the unit leaves tenths for one_decimal: 1234 / 100 = 12 gives "1.2 KB/s".
// As the rest is cut off, 999,999 gives "999.9 KB/s" and never "1000.0 KB/s".
std::string rate_text(std::uint64_t bytes_per_second) {
  std::string text;
  if (bytes_per_second < 1000) {
    text = std::to_string(bytes_per_second);
    text += " B/s";
  } else if (bytes_per_second < 1'000'000) {
    text = one_decimal(bytes_per_second / 100);
    text += " KB/s";
  } else {
    text = one_decimal(bytes_per_second / 100'000);
    text += " MB/s";
  }
  return text;
}

std::string duration_text(std::uint64_t seconds) {
  const std::uint64_t h = seconds / 3600;
  const std::uint64_t m = seconds / 60 % 60;
  const std::uint64_t s = seconds % 60;
  auto two = [](std::string& text, std::uint64_t v) {
    text += ':';
    if (v < 10) text += '0';
    text += std::to_string(v);
  };
  // The leading figure is not padded, the later ones are. 7500 seconds give h = 2, m = 125 % 60 =
  // 5 and s = 0, so "2:05:00"; 7 seconds give "0:07".
  std::string text = std::to_string(h > 0 ? h : m);
  if (h > 0) two(text, m);
  two(text, s);
  return text;
}

std::string progress_text(const Progress& pr) {
  std::string figures = "  ";
  figures += std::to_string(pr.bytes);
  if (pr.size) {
    figures += " of ";
    figures += std::to_string(*pr.size);
  }
  figures += " bytes";
  if (pr.bytes_per_second > 0) {
    figures += "  ";
    figures += rate_text(pr.bytes_per_second);
    // The subtraction is unsigned, so a count beyond the announced size must not reach it. The
    // outer test keeps the rate from being a zero divisor.
    if (pr.size && *pr.size >= pr.bytes) {
      figures += "  ";
      figures += duration_text((*pr.size - pr.bytes) / pr.bytes_per_second);
      figures += " left";
    }
  }
  if (pr.errors > 0) {
    figures += "  ";
    figures += plural(pr.errors, "error");
  }
  std::string name(pr.name);
  // The name gives way, never the figures. With 50 bytes of figures, room is 79 - 50 - 3 = 26, and
  // 26 + 3 dots + 50 fill the 79 exactly. Widths are counted in bytes, not in characters.
  if (name.size() + figures.size() > line_width) {
    const std::size_t room = line_width > figures.size() + 3 ? line_width - figures.size() - 3 : 0;
    // Cut where a UTF-8 character begins: the screen shows no half of one.
    std::size_t end = std::min(room, name.size());
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
    name += "...";
  }
  return name + figures;
}

std::string file_end_text(std::string_view name, bool ok, std::string_view why, std::uint64_t bytes,
                          std::uint64_t bytes_per_second, bool sending) {
  std::string text(name);
  // The reason decides between the other two endings: a file that is not ok and has an empty why
  // was skipped, not failed.
  if (ok) {
    text += "  ";
    text += std::to_string(bytes);
    text += sending ? " bytes sent" : " bytes received";
    if (bytes_per_second > 0) {
      text += ", ";
      text += rate_text(bytes_per_second);
    }
  } else if (why.empty()) {
    text += "  skipped";
  } else {
    text += "  failed: ";
    text += why;
  }
  return text;
}

std::string outcome_text(const Outcome& o, bool sending) {
  std::string text = plural(o.files_done, "file");
  text += sending ? " sent." : " received.";
  if (o.files_failed > 0) {
    text += ' ';
    text += std::to_string(o.files_failed);
    text += " failed.";
  }
  // A cancel says why by itself.
  if (o.cancelled) {
    text += " Transfer cancelled.";
  } else if (!o.why.empty()) {
    text += " Transfer failed: ";
    text += o.why;
  }
  return text;
}

void ConsoleScreen::file_begins(std::string_view name, std::optional<std::uint64_t> size,
                                std::uint64_t from) {
  end_line();
  name_ = std::string(name);
  size_ = size;
  from_ = from;
  // Starts at the resume offset, so that the rate counts only bytes moved in this session.
  bytes_ = from;
  errors_ = 0;
  began_us_ = p_.plat.clock.monotonic_us();
  if (from > 0) note("    " + name_ + ": resumed at " + std::to_string(from) + " bytes");
  draw(began_us_);
}

void ConsoleScreen::progress(std::uint64_t bytes, std::uint32_t errors) {
  bytes_ = bytes;
  errors_ = errors;
  const std::int64_t now = p_.plat.clock.monotonic_us();
  // The figures are stored even when the drawing is left out, so file_ends still has the latest
  // ones.
  if (now - drawn_us_ >= redraw_every_us) draw(now);
}

void ConsoleScreen::file_ends(bool ok, std::string_view why) {
  const std::int64_t now = p_.plat.clock.monotonic_us();
  // Drawn whatever the time since the last drawing, or the finished line could stay short of the
  // final count.
  if (ok) draw(now);
  end_line();
  // A file resumed at 10000 and ended at 40000 after 10 seconds moved 30000 bytes, shown as 3.0
  // KB/s, while the line still gives the full 40000.
  const std::uint64_t moved = bytes_ >= from_ ? bytes_ - from_ : 0;
  const std::int64_t took = now - began_us_;
  const std::uint64_t per_second =
      took > 0 ? moved * 1'000'000 / static_cast<std::uint64_t>(took) : 0;
  p_.con.write(file_end_text(name_, ok, why, bytes_, per_second, sending_));
  p_.con.new_line();
}

void ConsoleScreen::note(std::string_view text) {
  end_line();
  p_.con.write(text);
  p_.con.new_line();
}

void ConsoleScreen::end_line() {
  if (!line_open_) return;
  line_open_ = false;
  // The next drawing starts on a fresh line, where there is nothing to blank out.
  drawn_width_ = 0;
  p_.con.new_line();
}

std::uint64_t ConsoleScreen::rate(std::int64_t now) const {
  const std::int64_t took = now - began_us_;
  // Under half a second the figure says little.
  if (took < 500'000 || bytes_ < from_) return 0;
  return (bytes_ - from_) * 1'000'000 / static_cast<std::uint64_t>(took);
}

void ConsoleScreen::draw(std::int64_t now) {
  std::string text = progress_text({name_, bytes_, size_, rate(now), errors_});
  const std::size_t width = text.size();
  // Blanks over what a longer line drew before.
  if (width < drawn_width_) text.append(drawn_width_ - width, ' ');
  p_.con.write("\r" + text);
  // The width without the blanks: after 60 columns, a text of 50 is padded by 10, and the next
  // drawing needs to cover only 50.
  drawn_width_ = width;
  drawn_us_ = now;
  line_open_ = true;
}

}  // namespace transfer
