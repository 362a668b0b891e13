#include "port_open_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "account_names.h"

std::string port_open_failure(const std::string& device, const std::string& reason, bool permission_error) {
  const std::string head = "Cannot open " + device + ": ";
  if (!permission_error) return head + reason;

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
