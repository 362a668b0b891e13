#pragma once

#include <string>
#include <vector>

// The port list as the main window shows it: sorted as text without regard to case, not by number
// (COM10 comes before COM2), empty names left out, duplicates kept. Names that differ only in case
// keep the order in which they came.
std::vector<std::string> sort_port_names(std::vector<std::string> names);
