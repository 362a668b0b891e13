#include "port_names.h"

#include <algorithm>
#include <cstddef>

namespace {

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

bool less_ignoring_case(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = fold(static_cast<unsigned char>(a[i]));
    const unsigned char cb = fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

}  // namespace

std::vector<std::string> sort_port_names(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& name) { return name.empty(); });
  std::stable_sort(names.begin(), names.end(), less_ignoring_case);
  return names;
}
