// The 8-bit characters of an old host's character set, as UTF-8 for today's terminals.
#pragma once

#include <string_view>

#include "terminal/terminal.h"

namespace terminal {

// The bytes that show ch on a UTF-8 terminal: ch itself for utf8 (bytes pass untouched) and
// for every 7-bit character; otherwise the character's UTF-8 in the host's set.
std::string_view host_char_bytes(HostCharset charset, const std::uint8_t& ch);

// "utf8", "cp437" or "latin1"; false for any other name.
bool parse_host_charset(std::string_view name, HostCharset& out);

}  // namespace terminal
