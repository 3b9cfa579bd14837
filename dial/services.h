// The instant function menu (the terminal function command I): the menu read once from
// SERVICES.QLX, and the chosen service's command text started as a running text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace core {
class Program;
}

namespace dial {

inline constexpr std::size_t services_capacity = 4096;

struct ServicesState {
  std::array<std::uint8_t, services_capacity> text{};
  std::uint16_t length = 0;
  // Read at the first I that finds the file, never again in the run.
  bool loaded = false;
};

void instant_menu(core::Program& p);

}  // namespace dial
