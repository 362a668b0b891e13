#pragma once

#include <optional>
#include <string>
#include <vector>

// The port list as the main window shows it: sorted as text without regard to case, not by number
// (COM10 comes before COM2), empty names left out, duplicates kept. Names that differ only in case
// keep the order in which they came.
std::vector<std::string> sort_port_names(std::vector<std::string> names);

// Standard error's line for a console run whose "-com" names no port (`com_arg`, the "-com" value: none
// given, 0, or no number), which opens the port chosen at start-up: `device` (named `port_name`), the
// last of `com_list` (the sorted port list), or the default port when that list is empty. Says
// which port and why, for example
// "Port: /dev/ttyUSB0, the last of the serial ports found (/dev/ttyS0, /dev/ttyUSB0), as no "-com" was given."
std::string port_choice_note(const std::optional<std::string>& com_arg, const std::vector<std::string>& com_list,
                             const std::string& port_name, const std::string& device);
