#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/ini_source.h"

// An INI file read once, whole. Section and key names match without regard to (ASCII) case; a value
// is the text after the first '=' without its surrounding blanks and one pair of matching enclosing
// quotes. Lines that start with ';' are comments; lines without '=' outside a section header are
// skipped. Where a key repeats within a section (or a section repeats), the first value wins.
// A file that cannot be read gives an empty source.
class IniFile : public IniSource {
 public:
  // Null when no file exists at the path, or what is there is no regular file (a named pipe, a
  // device, a folder), which is never opened. The path is bytes, used as given.
  static std::unique_ptr<IniFile> open(const std::string& path);
  static std::unique_ptr<IniFile> from_text(std::string_view text);

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& default_value) const override;

 private:
  IniFile() = default;
  void parse(std::string_view text);

  // Lower-cased section name -> lower-cased key name -> value.
  std::map<std::string, std::map<std::string, std::string>> sections_;
};
