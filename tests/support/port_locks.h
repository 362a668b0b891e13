#pragma once

// The lock files that the serial library takes beside a port ("LCK..pts_3" for /dev/pts/3) while a
// program has it open, as tests see them.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "unheld_pty.h"

// The lock files of `device` that exist now.
inline std::vector<std::filesystem::path> serial_lock_files(const std::string& device) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  for (const std::string& candidate : serial_lock_paths(device)) {
    std::error_code ec;
    const fs::path path(candidate);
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
