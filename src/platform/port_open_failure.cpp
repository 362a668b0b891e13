#include "platform/port_open_failure.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/account_names.h"

std::string serial_lock_name(const std::string& path) {
  std::string name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
  std::replace(name.begin(), name.end(), '/', '_');
  return "LCK.." + name;
}

std::string port_open_failure(const std::string& device, const std::string& opened, const std::string& reason,
                              bool permission_error) {
  const std::string head = "Cannot open " + device + ": ";
  if (!permission_error) return head + reason;

  // The lock is taken before the device is opened. A lock name longer than a file name may be cannot
  // be made, and the serial port reports that as it reports a lock that another program holds.
  const std::string lock = serial_lock_name(opened);
  if (lock.size() > NAME_MAX) {
    return head + "the port's lock file cannot be made: its name, taken from the device path " + opened +
           ", would be " + std::to_string(lock.size()) + " bytes long, where at most " + std::to_string(NAME_MAX) +
           " fit. Give the device a shorter path of its own; a link to it does not help.";
  }
  // Access as open() would judge it, with the effective user and groups.
  if (::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) == 0 || errno != EACCES) {
    return head + "another program is using the port (" + reason + "). Close that program, or choose another port.";
  }
  struct stat info {};
  const std::string user = user_name(::geteuid());
  if (::stat(device.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
    const std::string group = group_name(info.st_gid);
    return head + reason + ". To use the port, the user " + user + " must be in the group " + group + " that owns " +
           device + " (sudo usermod -aG " + group + " " + user +
           ", then log in again), or the program must run with the rights to it.";
  }
  return head + reason + ". The user " + user + " may not read and write " + device +
         ": run the program as a user with the rights to it.";
}

std::string port_path_not_text(const std::string& device, const std::string& opened) {
  return "Cannot open " + device + ": the device's path " + opened +
         " is not UTF-8 text, which the serial port cannot open. Give the device a name in UTF-8.";
}
