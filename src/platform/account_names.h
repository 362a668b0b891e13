#pragma once

#include <sys/types.h>

#include <string>

// The names of a user and a group as the system's databases give them; the number where there is none.
std::string user_name(uid_t uid);
std::string group_name(gid_t gid);
