#pragma once

// A program run as the user nobody (group nogroup, no other groups), for tests that need a user
// without rights while they run as root, who may read and open anything.
#include <string>
#include <vector>

inline const std::string kSetpriv = "/usr/bin/setpriv";

// The arguments of kSetpriv that run `program` with `args` as nobody.
inline std::vector<std::string> as_nobody(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> out{"--reuid=nobody", "--regid=nogroup", "--clear-groups", program};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}
