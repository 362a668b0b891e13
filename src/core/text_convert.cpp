/*
 * Parses and formats the tool's number texts. parse_int accepts decimal within the int32 range, or
 * one to eight hex digits after a prefix. StrToInt turns a failed parse into ConvertError.
 * IntToHex prints the low 32 bits of a value, and trim_blanks and ascii_lower normalise texts byte
 * by byte.
 */
#include "core/text_convert.h"

namespace {

std::string not_a_number(const std::string& text) { return "'" + text + "' is not a valid integer value"; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ConvertError::ConvertError(const std::string& text)
    : std::runtime_error(not_a_number(text)), message_(not_a_number(text)) {}

std::optional<int32_t> parse_int(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  std::string_view rest = s.substr(i);
  size_t prefix = 0;
  // "0x" is tested before the one-character prefixes; otherwise "0x1F" would fall through to the
  // decimal loop and fail on the 'x'.
  if (rest.substr(0, 2) == "0x" || rest.substr(0, 2) == "0X") {
    prefix = 2;
  } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    prefix = 1;
  }
  if (prefix != 0) {
    std::string_view digits = rest.substr(prefix);
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : digits) {
      int d = hex_digit(c);
      if (d < 0) return std::nullopt;
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    // Example: "-$1" gives v = 1, then 0u - 1 = 0xFFFFFFFF, which is returned as -1.
    if (negative) v = 0u - v;  // wraps like the 32-bit register it models
    return static_cast<int32_t>(v);
  }
  if (rest.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // Stops once the magnitude passes 2^31, the largest any int32 needs (for INT32_MIN); this also
    // keeps a long run of digits from overflowing v.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (negative) v = -v;
  // "2147483648" gets through the loop but is refused here unless it is negative, where it becomes
  // INT32_MIN.
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(v);
}

int32_t StrToInt(const std::string& text) {
  if (auto v = parse_int(text)) return *v;
  throw ConvertError(text);
}

std::string IntToHex(int64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  uint32_t v = static_cast<uint32_t>(value);
  std::string out;
  // The do-while makes zero print "0". Digits are prepended least significant first, and a
  // negative value prints its 32-bit pattern: IntToHex(-1, 2) gives "FFFFFFFF", since digits only
  // pads.
  do {
    out.insert(out.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  if (static_cast<int>(out.size()) < digits) out.insert(0, static_cast<size_t>(digits) - out.size(), '0');
  return out;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
