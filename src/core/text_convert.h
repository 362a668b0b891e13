#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Number texts as the tool reads and writes them (command line, layout file, log lines).

// Raised by StrToInt for a text that is no number; what() is "'<text>' is not a valid integer value".
class ConvertError : public std::runtime_error {
 public:
  explicit ConvertError(const std::string& text);
  // The message whole: what() ends at the first NUL byte the text holds.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Blanks before, an optional sign, then decimal digits within the 32-bit signed range, or one of the
// prefixes "0x", "0X", "$", "x", "X" and one to eight hexadecimal digits; nothing may follow.
// Hexadecimal values keep their 32 bits ("$FFFFFFFF" is -1).
std::optional<int32_t> parse_int(std::string_view text);

int32_t StrToInt(const std::string& text);  // throws ConvertError

// Upper-case hexadecimal of the value's 32 bits, at least `digits` digits, more where needed.
std::string IntToHex(int64_t value, int digits);
std::string IntToStr(int64_t value);

// The text without the blanks (space, tab, CR, VT, FF) before and after it.
std::string_view trim_blanks(std::string_view text);
// The text with A to Z lowered; every other byte as it is.
std::string ascii_lower(std::string_view text);
