#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hex_bytes.h"

namespace dongle_emu {

// A request type and the count of its occurrence, counted from 1.
struct Occurrence {
  std::uint8_t type = 0;
  std::uint32_t nth = 0;
};

struct Injection {
  Occurrence at;
  Bytes bytes;
};

struct StatusOverride {
  std::uint8_t type = 0;
  std::uint8_t status = 0;
};

struct EmulatorOptions {
  std::uint16_t revision = 0x0102;
  std::uint16_t ota_total = 200;
  std::uint16_t ota_step = 10;

  // Request types throughout (a reply type given on the command line is turned into its request's).
  std::vector<Occurrence> drops;
  std::vector<StatusOverride> statuses;
  std::vector<std::uint8_t> mutes;
  std::vector<Injection> injections;
  std::optional<Occurrence> close_after;

  bool byte_by_byte = false;
  std::uint32_t byte_gap_us = 2000;
  std::uint32_t baud = 0;
  std::uint32_t frame_timeout_ms = 200;

  std::string image_out;
  std::string log_path;
  bool stats = false;
  bool stdin_inject = false;
  // A report sent on its own every key_every_ms (0: never), as if keys were pressed.
  std::uint32_t key_every_ms = 0;
  Bytes key_report = {0x04, 0x21, 0xF1, 0x00, 0x15};
};

struct ParseResult {
  enum class Kind { run, help, error } kind = Kind::run;
  EmulatorOptions options;
  std::string error;  // for Kind::error
};

ParseResult parse_options(const std::vector<std::string>& args);

std::string usage_text(const std::string& program);

// The request type that a reply type answers (0x02 -> 0x01, 0x31 -> 0x30); other types unchanged.
std::uint8_t request_type_of(std::uint8_t type);

}  // namespace dongle_emu
