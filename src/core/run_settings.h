#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The run settings, written once by cmd_par before any window or thread exists and only read after.
struct RunSettings {
  bool g_cmd_pkt = true;               // true: graphical mode; false: console mode ("-gui off")
  bool debug_mode = false;             // "-debug on"
  int32_t com_number = 0;              // "-com" number; 0 keeps the port chosen at start-up
  std::string com_path;                // "-com" given as a device path (begins with "/"); empty otherwise
  std::optional<std::string> com_arg;  // the last "-com" value as given; none without "-com"
  std::string bin_path;                // "-file"
  std::string cmd_str;                 // "-cmd"; only "update" starts anything
  bool args_ok = true;                 // false once an unrecognised option was met
};
