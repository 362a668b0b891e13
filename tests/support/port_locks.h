#pragma once

// The lock files that the serial library takes beside a port ("LCK..pts_3" for /dev/pts/3) while a
// program has it open, as tests see them.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// The lock files of `device` in the folders where such locks live.
inline std::vector<std::filesystem::path> serial_lock_files(const std::string& device) {
  namespace fs = std::filesystem;
  std::string name = device.substr(device.rfind("/dev/", 0) == 0 ? 5 : 0);
  std::replace(name.begin(), name.end(), '/', '_');
  std::vector<fs::path> found;
  for (const char* dir : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
                          "/var/lock/lockdev", "/run/lock"}) {
    std::error_code ec;
    const fs::path path = fs::path(dir) / ("LCK.." + name);
    if (fs::exists(path, ec) &&
        std::none_of(found.begin(), found.end(), [&](const fs::path& p) { return fs::equivalent(p, path, ec); })) {
      found.push_back(path);
    }
  }
  return found;
}

// The process that a lock file names (its first line), or 0.
inline pid_t serial_lock_holder(const std::filesystem::path& lock) {
  std::ifstream in(lock);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// A pseudo-terminal gets the lowest free number, often one whose terminal a program closed a moment
// ago. The serial library closes the device before it removes its lock file, so for a moment (tens
// of milliseconds on a loaded machine) the new terminal carries the lock of a program that is still
// running, and a program that opens it then is told that another program uses it. Waits, a few
// seconds at most, until no running program's lock names `device`; a lock whose program is gone is
// taken over by the next program that opens the port.
inline void await_earlier_lock_release(const std::string& device) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto held = [](const std::filesystem::path& lock) {
    const pid_t pid = serial_lock_holder(lock);
    char exe[16];
    // A process that has ended (a zombie too) has no program any more.
    return pid > 0 &&
           (::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe) >= 0 || errno == EACCES);
  };
  for (;;) {
    const std::vector<std::filesystem::path> locks = serial_lock_files(device);
    if (std::none_of(locks.begin(), locks.end(), held)) return;
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
