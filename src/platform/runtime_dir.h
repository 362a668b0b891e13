#pragma once

#include <string>

// The toolkit wants XDG_RUNTIME_DIR, a folder of the user's own with mode 0700, and complains on
// standard error on every start where it is missing (root from su or sudo, services, cron). Where it
// is missing, this points it at the folder the toolkit would fall back to, <TMPDIR or /tmp>/runtime-
// <user>, made when missing and used only when it is private to the user; otherwise at a fresh
// private folder that is removed again at the end. Create it before the application object.
class PrivateRuntimeDir {
 public:
  PrivateRuntimeDir();
  ~PrivateRuntimeDir();
  PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
  PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;

  // The folder given to the toolkit; empty when XDG_RUNTIME_DIR was set already (or none could be had).
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool remove_at_end_ = false;
};
