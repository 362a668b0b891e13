#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dongle_emu {

using Bytes = std::vector<std::uint8_t>;

// Reads "04 21 F1 00 15", "0421F10015" or "0x04,0x21": tokens split by blanks or commas, each an
// even number of hex digits with an optional 0x prefix. Nothing for an empty or malformed text.
std::optional<Bytes> parse_hex_bytes(std::string_view text);

// "04 21 F1": upper-case pairs joined by single blanks.
std::string format_hex_bytes(const std::uint8_t* data, std::size_t size);

// A whole number, decimal or with a 0x prefix, within [0, max].
std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t max);

}  // namespace dongle_emu
