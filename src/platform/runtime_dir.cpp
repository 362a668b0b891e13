#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/account_names.h"

namespace {

// A folder, not a link to one, owned by this user and closed to everyone else: what the toolkit accepts.
bool private_folder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 0777) == 0700;
}

}  // namespace

PrivateRuntimeDir::PrivateRuntimeDir() {
  const char* current = std::getenv("XDG_RUNTIME_DIR");
  if (current != nullptr && *current != '\0') return;
  const char* tmp_env = std::getenv("TMPDIR");
  const std::string tmp = tmp_env != nullptr && *tmp_env != '\0' ? tmp_env : "/tmp";

  // Shared by every run of this user, so runs that are killed leave nothing behind.
  const std::string shared = tmp + "/runtime-" + user_name(::geteuid());
  ::mkdir(shared.c_str(), 0700);  // fails harmlessly when it exists
  if (private_folder(shared)) {
    path_ = shared;
  } else {
    // Someone else's, or open to others: one of our own for this run.
    std::string pattern = tmp + "/ombrixota-runtime-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return;
    if (!private_folder(name.data())) {  // an odd umask
      ::rmdir(name.data());
      return;
    }
    path_ = name.data();
    remove_at_end_ = true;
  }
  ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

PrivateRuntimeDir::~PrivateRuntimeDir() {
  if (!remove_at_end_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
