/*
 * Turns ids into names through the reentrant lookups, and gives the decimal id when a lookup fails
 * or finds nothing.
 */
#include "platform/account_names.h"

#include <grp.h>
#include <pwd.h>

#include <vector>

std::string user_name(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // pw_name points into buffer, so it is copied into the result before buffer goes.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

std::string group_name(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->gr_name;
  return std::to_string(gid);
}
