// The telephone numbers file: loaded by N, listed by T, and an entry dialled by its code with A
// (the terminal function commands).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace core {
class Program;
}

namespace dial {

inline constexpr std::size_t numbers_capacity = 4096;

struct NumbersState {
  // Zero bytes past the loaded part.
  std::array<std::uint8_t, numbers_capacity> text{};
  std::uint16_t length = 0;  // 0 until a file has been loaded
  bool too_big = false;      // the file went on past the buffer
};

// N: asks for a file name, loads the file and shows it (which asks for a code).
void load_numbers(core::Program& p);
// T: lists the loaded text (SPACE pauses, ESC stops), then asks for a code.
void show_numbers(core::Program& p);
// A: asks for a code and dials the number of the first entry with that code.
void dial_by_code(core::Program& p);

}  // namespace dial
