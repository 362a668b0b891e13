#pragma once

#include <string>

// The text of a port that would not open: "Cannot open <device>: <the system's reason>", and where
// that reason alone leaves the user guessing, what to do. `permission_error` is the serial port's
// own verdict; it covers both a device the user may not open and one that another program holds
// (its lock file, or the device opened exclusively), which are told apart here.
std::string port_open_failure(const std::string& device, const std::string& reason, bool permission_error);
