// The waits for characters of the line that every protocol uses, with the link's time-out
// setting, and the time-out handling that ends an operation whose other side went silent.
#pragma once

#include <cstdint>

namespace core {
class Program;
}

namespace serial {

// One received character, waited for up to the time-out setting; when none comes, the
// time-out handling runs and this does not return.
int receive_with_timeout(core::Program& p);
// Waits for one given character, dropping every other; each character received starts a new
// time-out, so a stream of other characters never times out.
void await_char(core::Program& p, std::uint8_t wanted);
// "* TIME-OUT *": open transfer files are closed, the failure is recorded for command files,
// and control goes back to the terminal loop when terminal mode runs, else to the prompt.
[[noreturn]] void time_out(core::Program& p);

}  // namespace serial
