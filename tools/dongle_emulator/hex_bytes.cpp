/*
 * Converts between hex text and bytes for the emulator's options and stdin injection.
 * parse_hex_bytes and parse_number read characters through hex_digit, and parse_hex_bytes splits
 * tokens with is_separator. format_hex_bytes writes the form used in the log. No state is shared;
 * each function works only on its arguments.
 */
#include "hex_bytes.h"

namespace dongle_emu {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<Bytes> parse_hex_bytes(std::string_view text) {
  Bytes out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_separator(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end])) ++end;
    std::string_view token = text.substr(i, end - i);
    // Only a token longer than two characters loses its prefix, so a bare "0x" stays as it is and
    // then fails on 'x'.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) token.remove_prefix(2);
    // An odd count cannot be split into pairs, so "ABC" rejects the whole text.
    if (token.empty() || token.size() % 2 != 0) return std::nullopt;
    for (std::size_t k = 0; k < token.size(); k += 2) {
      int hi = hex_digit(token[k]);
      int lo = hex_digit(token[k + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "F1" gives 15 * 16 + 1 = 241.
      out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    i = end;
  }
  // A text made only of separators yields no bytes and is refused.
  if (out.empty()) return std::nullopt;
  return out;
}

std::string format_hex_bytes(const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    if (i) out.push_back(' ');
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int d = hex_digit(c);
    // In decimal, the letter digits are refused: "1a" fails because 10 >= 10.
    if (d < 0 || d >= base) return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    // The check runs after every digit, so with max 255 the text "256" stops at the last digit,
    // and value never grows past max * 16 + 15.
    if (value > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace dongle_emu
