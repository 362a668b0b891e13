#pragma once

#include <string>

// The text of a port that would not open: "Cannot open <device>: <the system's reason>", and where
// that reason alone leaves the user guessing, what to do. `device` is the name the user gave, `opened`
// the real path that was opened. `permission_error` is the serial port's own verdict; it covers a
// device the user may not open, one that another program holds (its lock file, or the device opened
// exclusively), a lock file that cannot be made, a lock file left by a process that has ended which
// this user may not remove, and a device that is not there at all, which are told apart here.
std::string port_open_failure(const std::string& device, const std::string& opened, const std::string& reason,
                              bool permission_error);

// A device whose real path is not UTF-8 text, which the serial port cannot open.
std::string port_path_not_text(const std::string& device, const std::string& opened);

// The name of the lock file that the serial port takes for the device at `path`, in the UUCP manner:
// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK.._tmp_tty1" for /tmp/tty1.
std::string serial_lock_name(const std::string& path);
