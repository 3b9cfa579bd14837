// Key decoding: the table of what terminals send for each key, looked up byte by byte.
#include "platform/key_decoder.h"

#include <string_view>

namespace platform {

namespace {

struct KeySequence {
  std::string_view bytes;  // what the user's terminal sends
  std::string_view keys;   // what the program gets
};

// Several terminals' variants of each key (xterm, VT220, the Linux console, rxvt). Keys
// are written "\033X" (octal) since "\x1bX" would read X as a hex digit.
constexpr KeySequence key_table[] = {
    {"\x1bOP", "\xF1"},
    {"\x1b[11~", "\xF1"},
    {"\x1b[[A", "\xF1"},
    {"\x1b[28~", "\xF1"},  // the VT220's HELP key
    {"\x1b[A", "\033A"},
    {"\x1b[B", "\033B"},
    {"\x1b[C", "\033C"},
    {"\x1b[D", "\033D"},
    {"\x1bOA", "\033A"},
    {"\x1bOB", "\033B"},
    {"\x1bOC", "\033C"},
    {"\x1bOD", "\033D"},
    {"\x1b[H", "\033T"},
    {"\x1b[1~", "\033T"},
    {"\x1b[7~", "\033T"},
    {"\x1bOH", "\033T"},
    {"\x1b[F", "\033E"},
    {"\x1b[4~", "\033E"},
    {"\x1b[8~", "\033E"},
    {"\x1bOF", "\033E"},
    {"\x1b[2~", "\033@"},
    {"\x1b[3~", "\x7F"},
    {"\x1b[5~", "\x15"},
    {"\x1b[6~", "\x04"},
    // Today's terminals send DEL for the backspace key; the program knows it as 0x08 (the
    // Delete key arrives as a sequence and becomes 0x7F).
    {"\x7F", "\x08"},
};

// An unknown sequence longer than this is not a key sequence at all.
constexpr std::size_t max_sequence_length = 32;

bool applies(const KeySequence& entry, bool raw) {
  return !raw || (entry.keys.size() == 1 &&
                  static_cast<std::uint8_t>(entry.keys[0]) == function_command_key);
}

// The entry whose bytes are exactly partial, if any; prefix tells whether some entry's
// bytes start with partial. Raw mode knows only the function-command key's entries.
const KeySequence* find_sequence(std::string_view partial, bool raw, bool& prefix) {
  prefix = false;
  for (const auto& entry : key_table) {
    if (!applies(entry, raw)) continue;
    if (entry.bytes == partial) return &entry;
    if (entry.bytes.starts_with(partial)) prefix = true;
  }
  return nullptr;
}

void push_bytes(std::string_view bytes, std::deque<int>& keys) {
  for (char c : bytes) keys.push_back(static_cast<std::uint8_t>(c));
}

}  // namespace

void KeyDecoder::feed(std::uint8_t byte, std::deque<int>& keys) {
  if (partial_.empty()) started_us_ = -1;
  partial_.push_back(static_cast<char>(byte));
  bool prefix = false;
  if (const KeySequence* entry = find_sequence(partial_, raw_, prefix)) {
    if (raw_) {
      keys.push_back(raw_function_key);  // the only sequence raw mode knows
    } else {
      push_bytes(entry->keys, keys);
    }
    partial_.clear();
    return;
  }
  if (prefix) return;
  if (partial_.size() == 1) {
    // A byte that starts no sequence is the key itself.
    partial_.clear();
    keys.push_back(byte);
    return;
  }
  if (raw_ || partial_.size() == 2) {
    // ESC and a byte that starts no sequence (in raw mode: anything that is not F1's
    // sequence): the bytes so far as keys, then the last byte on its own.
    give_back(keys);
    return;
  }
  // Inside a CSI or SS3 sequence nobody knows: parameters wait, a final byte ends it and
  // the whole sequence is dropped, anything else breaks it off and is taken on its own.
  if (byte >= 0x20 && byte <= 0x3F) {
    if (partial_.size() > max_sequence_length) partial_.pop_back();  // still in it, kept short
    return;
  }
  partial_.clear();
  if (byte >= 0x40 && byte <= 0x7E) return;
  feed(byte, keys);
}

void KeyDecoder::give_back(std::deque<int>& keys) {
  const auto last = static_cast<std::uint8_t>(partial_.back());
  partial_.pop_back();
  flush_pending(keys);
  // The last byte may start a sequence of its own (a second ESC).
  feed(last, keys);
}

void KeyDecoder::arrived(std::int64_t now_us) {
  if (pending()) started_us_ = now_us;
}

std::int64_t KeyDecoder::deadline_us() const {
  if (!pending() || started_us_ < 0) return -1;
  return started_us_ + escape_wait_us;
}

void KeyDecoder::flush_pending(std::deque<int>& keys) {
  push_bytes(partial_, keys);
  partial_.clear();
  started_us_ = -1;
}

}  // namespace platform
