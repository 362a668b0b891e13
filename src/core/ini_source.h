#pragma once

#include <cstdint>
#include <string>

#include "core/text_convert.h"

// Reading side of an INI file: section and key names without regard to case, values trimmed and
// stripped of one pair of enclosing quotes, the caller's default for a missing section or key.
class IniSource {
 public:
  virtual ~IniSource() = default;
  virtual std::string ReadString(const std::string& section, const std::string& key,
                                 const std::string& default_value) const = 0;

  // A missing key, or a text that is no number, gives the default.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t default_value) const {
    std::string text = ReadString(section, key, "");
    if (auto v = parse_int(text)) return *v;
    return default_value;
  }
};
