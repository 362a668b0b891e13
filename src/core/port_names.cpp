/*
 * Orders serial port names for display and words the note telling which port a console run opened
 * and why.
 */
#include "core/port_names.h"

#include <algorithm>
#include <cstddef>

#include "core/text_convert.h"

namespace {

// Folds only ASCII capitals; other bytes compare by their raw value.
unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

bool less_ignoring_case(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = fold(static_cast<unsigned char>(a[i]));
    const unsigned char cb = fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  // On an equal common prefix the shorter name sorts first, so COM1 precedes COM10. Names equal
  // but for case compare equal, and stable_sort keeps their input order.
  return a.size() < b.size();
}

}  // namespace

std::vector<std::string> sort_port_names(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& name) { return name.empty(); });
  std::stable_sort(names.begin(), names.end(), less_ignoring_case);
  return names;
}

std::string port_choice_note(const std::optional<std::string>& com_arg, const std::vector<std::string>& com_list,
                             const std::string& port_name, const std::string& device) {
  std::string why;
  if (!com_arg) {
    why = "no \"-com\" was given";
  } else if (parse_int(*com_arg)) {
    why = "\"-com " + *com_arg + "\" names no port";
  } else {
    why = "\"-com " + *com_arg + "\" is no port number";
  }
  std::string note = "Port: " + device;
  if (port_name != device) note += " (" + port_name + ")";
  if (com_list.empty()) return note + ", as no serial port was found and " + why + ".";
  note += ", the last of the serial ports found (";
  for (size_t i = 0; i < com_list.size(); ++i) note += (i == 0 ? "" : ", ") + com_list[i];
  return note + "), as " + why + ".";
}
