/*
 * Parses INI text once into a two-level map, either at open or from_text, and answers ReadString
 * lookups from that map. open first classifies the path with RegularFile: a missing or non-regular
 * file gives null, while an unreadable one gives an empty IniFile. Names are lower-cased both when
 * parsed and when looked up, so matching ignores ASCII case.
 */
#include "platform/ini_file.h"

#include <optional>

#include "core/regular_file.h"
#include "core/text_convert.h"

namespace {

std::string_view unquote(std::string_view s) {
  // Only a matching pair is stripped, so "abc' stays as it is. Requiring size >= 2 keeps a lone
  // quote from counting as both ends.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

}  // namespace

std::unique_ptr<IniFile> IniFile::open(const std::string& path) {
  RegularFile file(path);
  switch (file.result()) {
    case RegularFile::Result::Missing:
    case RegularFile::Result::NotRegular:
      return nullptr;
    case RegularFile::Result::Unreadable:
      return std::unique_ptr<IniFile>(new IniFile);  // exists but cannot be read: empty
    case RegularFile::Result::Opened:
      break;
  }
  std::unique_ptr<IniFile> ini(new IniFile);
  // A failed read still returns the file, empty.
  if (std::optional<std::string> text = file.read_all()) ini->parse(*text);
  return ini;
}

std::unique_ptr<IniFile> IniFile::from_text(std::string_view text) {
  std::unique_ptr<IniFile> ini(new IniFile);
  ini->parse(text);
  return ini;
}

void IniFile::parse(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte order mark
  std::map<std::string, std::string>* section = nullptr;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = trim_blanks(text.substr(0, end));
    // The last line may lack a '\n'; npos then consumes the rest.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // A header without ']' is skipped, so the keys after it stay in the previous section.
      if (close == std::string_view::npos) continue;
      // A repeated section reuses its map, so its keys merge under the first-wins rule.
      section = &sections_[ascii_lower(trim_blanks(line.substr(1, close - 1)))];
      continue;
    }
    const size_t eq = line.find('=');
    // Keys before any header have no section and are dropped.
    if (section == nullptr || eq == std::string_view::npos) continue;
    // emplace keeps an existing entry: the first of repeated keys wins.
    section->emplace(ascii_lower(trim_blanks(line.substr(0, eq))),
                     std::string(unquote(trim_blanks(line.substr(eq + 1)))));
  }
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& default_value) const {
  const auto s = sections_.find(ascii_lower(section));
  if (s == sections_.end()) return default_value;
  const auto k = s->second.find(ascii_lower(key));
  if (k == s->second.end()) return default_value;
  return k->second;
}
