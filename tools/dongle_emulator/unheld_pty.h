#pragma once

// A pseudo-terminal that no running program still holds by its serial-port lock file. The kernel hands
// out the lowest free terminal number at once, so a terminal just closed under a program that has not
// noticed yet comes back under the same name, with that program's lock still on it: a tool pointed at
// it would be refused as if the port were in use. Header-only: the emulator and the tests share it.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// Where the serial-port library may keep the lock file of the device at `path` ("LCK..pts_3" for
// /dev/pts/3, in each folder where such locks live).
inline std::vector<std::string> serial_lock_paths(const std::string& path) {
  std::string name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
  std::replace(name.begin(), name.end(), '/', '_');
  std::vector<std::string> paths;
  for (const char* dir : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
                          "/var/lock/lockdev", "/run/lock"}) {
    paths.push_back(std::string(dir) + "/LCK.." + name);
  }
  return paths;
}

// Whether a live process holds the lock file of the device at `path`. A lock whose process is gone
// holds nothing.
inline bool serial_lock_held(const std::string& path) {
  for (const std::string& lock_path : serial_lock_paths(path)) {
    std::ifstream lock(lock_path);
    long pid = 0;
    if (lock >> pid && pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) return true;
  }
  return false;
}

// openpty, passing over terminals whose name a live lock still holds. Both ends are close-on-exec.
// On failure `master` and `slave` are -1.
inline bool open_unheld_pty(int& master, int& slave) {
  std::vector<std::pair<int, int>> held;  // kept open meanwhile, so the kernel hands out the next number
  master = slave = -1;
  bool found = false;
  for (int tries = 0; tries < 64 && !found; ++tries) {
    int m = -1, s = -1;
    if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0) break;
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(s, F_SETFD, FD_CLOEXEC);
    char name[256] = {};
    found = ptsname_r(m, name, sizeof name) == 0 && !serial_lock_held(name);
    if (found) {
      master = m;
      slave = s;
    } else {
      held.emplace_back(m, s);
    }
  }
  for (const auto& [m, s] : held) {
    ::close(m);
    ::close(s);
  }
  if (!found && !held.empty()) errno = EBUSY;
  return found;
}
