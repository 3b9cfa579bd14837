// The configuration dialog and the configuration display.
#pragma once

#include <string_view>

namespace core {
class Program;
}

namespace config {

// What the dialog and the autodial sequence entry show when QUORLINK.DAT was not written.
inline constexpr const char* not_saved_message =
    "\r\x07THIS SETUP COULD NOT BE SAVED: \x22QUORLINK.DAT\x22 WAS NOT WRITTEN";

// Asks for speed, data bits, stop bits, parity, time-out and autodial mode, then saves.
void configuration_dialog(core::Program& p);
// Clears the screen and shows the heading and the settings lines.
void show_configuration(core::Program& p);
// Prints first_text, then the settings lines.
void show_settings_lines(core::Program& p, std::string_view first_text);

}  // namespace config
