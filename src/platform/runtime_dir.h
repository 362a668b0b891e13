#pragma once

#include <string>

// The toolkit wants XDG_RUNTIME_DIR, a folder of the user's own with mode 0700, and complains on
// standard error on every start where it is missing (root from su or sudo, services, cron). Where it
// is missing, this gives the process a fresh private one under TMPDIR (or /tmp) and removes it again
// at the end. Create it before the application object.
class PrivateRuntimeDir {
 public:
  PrivateRuntimeDir();
  ~PrivateRuntimeDir();
  PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
  PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;

  // The folder made here; empty when XDG_RUNTIME_DIR was set already (or none could be made).
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
