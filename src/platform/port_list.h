#pragma once

#include <string>
#include <vector>

// The serial devices that the system knows, each by its device path ("/dev/ttyUSB0"), in the order
// the system gives them; sort_port_names (port_names.h) puts them in the order the window shows.
std::vector<std::string> system_serial_ports();
