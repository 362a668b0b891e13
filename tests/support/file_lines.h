#pragma once

// The lines of a text file (a packet log, say), without their line breaks.
#include <fstream>
#include <string>
#include <vector>

inline std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
