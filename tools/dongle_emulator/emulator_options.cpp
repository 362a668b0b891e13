/*
 * Turns the command-line arguments into EmulatorOptions and supplies the help text. parse_options
 * walks the arguments once: bare flags set booleans, every other accepted option takes a value
 * inline after '=' or from the next argument, and the value is parsed into its field. The first
 * bad argument ends the walk with an error result, and -h or --help ends it with a help result.
 * Fault options name a request by either its request or its reply type, folded to the request type
 * by request_type_of so they compare with the type byte Dongle counts.
 */
#include "emulator_options.h"

#include <string_view>

namespace dongle_emu {
namespace {

// Replies that carry a status byte, by the type of their request.
bool has_status_byte(std::uint8_t request_type) {
  // These are the request types whose replies Dongle::answer builds with a status index; 0x0B and
  // 0x30 replies carry -1, so --status is refused for them.
  return request_type == 0x01 || request_type == 0x03 || request_type == 0x05 || request_type == 0x07 ||
         request_type == 0x09;
}

// Any byte value is accepted and then folded: "4" and "0x03" both give 3.
std::optional<std::uint8_t> parse_type(std::string_view text) {
  auto value = parse_number(text, 0xFF);
  if (!value) return std::nullopt;
  return request_type_of(static_cast<std::uint8_t>(*value));
}

// Parses TYPE:K at the first colon; a K of 0 is refused because Dongle counts requests from 1.
std::optional<Occurrence> parse_occurrence(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto type = parse_type(text.substr(0, colon));
  auto nth = parse_number(text.substr(colon + 1), 0xFFFFFFFFu);
  if (!type || !nth || *nth == 0) return std::nullopt;
  return Occurrence{*type, *nth};
}

}  // namespace

// Folds a reply type onto its request: 0x31 gives 0x30, and an even type from 0x02 to 0x0C gives
// the odd one below it, 0x04 giving 0x03 and 0x0C giving 0x0B. Every other value, request types
// included, is returned unchanged.
std::uint8_t request_type_of(std::uint8_t type) {
  if (type == 0x31) return 0x30;
  if (type >= 0x02 && type <= 0x0C && type % 2 == 0) return static_cast<std::uint8_t>(type - 1);
  return type;
}

ParseResult parse_options(const std::vector<std::string>& args) {
  ParseResult result;
  EmulatorOptions& o = result.options;
  // Marks the result as an error and returns a copy, so each caller can return fail(...) directly;
  // the options parsed so far stay in that copy.
  auto fail = [&result](std::string message) {
    result.kind = ParseResult::Kind::error;
    result.error = std::move(message);
    return result;
  };

  // i also advances inside the body when an option takes its value from the next argument.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    // Only names starting with -- are split at '=': "--drop=3:5" gives name --drop and value 3:5,
    // while "-h=1" stays whole and is reported as unknown.
    if (name.rfind("--", 0) == 0) {
      auto eq = name.find('=');
      if (eq != std::string::npos) {
        inline_value = name.substr(eq + 1);
        name.resize(eq);
      }
    }
    // A flag written with '=' is not taken as the flag, so "--stats=1" falls through to the
    // valued-option check and fails as unknown.
    auto is_flag = [&](const char* flag) { return name == flag && !inline_value; };
    if (is_flag("-h") || is_flag("--help")) {
      result.kind = ParseResult::Kind::help;
      return result;
    }
    if (is_flag("--byte-by-byte")) {
      o.byte_by_byte = true;
      continue;
    }
    if (is_flag("--stats")) {
      o.stats = true;
      continue;
    }
    if (is_flag("--stdin")) {
      o.stdin_inject = true;
      continue;
    }

    static const char* const kWithValue[] = {"--revision", "--ota-total", "--ota-step",      "--drop",
                                             "--status",   "--mute",      "--inject-before", "--close-after",
                                             "--byte-gap", "--baud",      "--frame-timeout", "--image-out",
                                             "--log",      "--key-every", "--key-report"};
    bool known = false;
    for (const char* option : kWithValue) known = known || name == option;
    // The message quotes the argument as typed, so "--bogus=1" is reported whole.
    if (!known) return fail("unknown option: " + args[i]);
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value even when it looks like an option: "--log --stats"
      // logs to a file named --stats.
      value = args[++i];
    } else {
      return fail(name + " needs a value");
    }
    auto bad = [&]() { return fail("bad value for " + name + ": \"" + value + "\""); };

    if (name == "--revision" || name == "--ota-total" || name == "--ota-step") {
      auto v = parse_number(value, 0xFFFF);
      if (!v) return bad();
      // Picks the field by reference so one cast serves all three options.
      std::uint16_t& field = name == "--revision" ? o.revision : name == "--ota-total" ? o.ota_total : o.ota_step;
      field = static_cast<std::uint16_t>(*v);
    } else if (name == "--drop" || name == "--close-after") {
      auto occ = parse_occurrence(value);
      if (!occ) return bad();
      // --drop accumulates; a later --close-after replaces an earlier one.
      if (name == "--drop") {
        o.drops.push_back(*occ);
      } else {
        o.close_after = *occ;
      }
    } else if (name == "--status") {
      auto colon = value.find(':');
      if (colon == std::string::npos) return bad();
      auto type = parse_type(std::string_view(value).substr(0, colon));
      auto status = parse_number(std::string_view(value).substr(colon + 1), 0xFF);
      if (!type || !status) return bad();
      // Also reached with a reply type: "--status 8:1" folds to 7 and is accepted, while "--status
      // 0x0C:1" folds to 0x0B and is refused.
      if (!has_status_byte(*type)) return fail(name + ": the reply to that type has no status byte: \"" + value + "\"");
      o.statuses.push_back({*type, static_cast<std::uint8_t>(*status)});
    } else if (name == "--mute") {
      auto type = parse_type(value);
      if (!type) return bad();
      o.mutes.push_back(*type);
    } else if (name == "--inject-before") {
      // Splits at the second colon so the occurrence keeps TYPE:K and everything after it goes to
      // the hex parser: "3:2:04 21 F1" injects 04 21 F1 before the reply to the second block
      // request.
      auto first = value.find(':');
      auto second = first == std::string::npos ? std::string::npos : value.find(':', first + 1);
      if (second == std::string::npos) return bad();
      auto occ = parse_occurrence(std::string_view(value).substr(0, second));
      auto bytes = parse_hex_bytes(std::string_view(value).substr(second + 1));
      if (!occ || !bytes) return bad();
      o.injections.push_back({*occ, std::move(*bytes)});
    } else if (name == "--byte-gap" || name == "--frame-timeout") {
      // --byte-gap is in microseconds and --frame-timeout in milliseconds, both parsed with the
      // same limit argument.
      auto v = parse_number(value, 10'000'000);
      if (!v) return bad();
      (name == "--byte-gap" ? o.byte_gap_us : o.frame_timeout_ms) = *v;
    } else if (name == "--baud") {
      auto v = parse_number(value, 100'000'000);
      if (!v) return bad();
      o.baud = *v;
    } else if (name == "--key-every") {
      auto v = parse_number(value, 3'600'000);
      if (!v) return bad();
      o.key_every_ms = *v;
    } else if (name == "--key-report") {
      auto bytes = parse_hex_bytes(value);
      if (!bytes) return bad();
      o.key_report = std::move(*bytes);
    } else if (name == "--image-out" || name == "--log") {
      // An empty path, as from "--log=", is refused.
      if (value.empty()) return bad();
      (name == "--image-out" ? o.image_out : o.log_path) = value;
    }
  }
  // Reached once every argument is used; with no arguments the options keep their defaults.
  return result;
}

std::string usage_text(const std::string& program) {
  // The caller's program name heads the usage line; the reply table and option list below describe
  // answer() and parse_options, so a change to either needs the text changed too.
  return "Usage: " + program + R"( [options]

Emulates the radio dongle on a pseudo-terminal. Prints the terminal's device path (for example
/dev/pts/5) as the first line of standard output, then answers the tool's requests like a healthy
dongle until SIGINT or SIGTERM (or --close-after). Point the tool at the printed path:
    OmbrixOta -gui off -com /dev/pts/5 -file fw.bin -cmd update

Replies of a healthy dongle:
  01 start update     -> 02 02 00               (keeps the block count and size)
  03 update block     -> 04 04 lo hi 00         (status 1: wrong check byte; 2: no update started,
                                                 index beyond the count or block longer than the size)
  05 validation       -> 02 06 00 when the CRC-16/MODBUS of the received image matches, else 02 06 01
  07 start OTA        -> 04 08 00 lo hi         (block total, --ota-total)
  09 progress poll    -> 04 0A 00 lo hi         (done count; each poll adds --ota-step, up to the total)
  0B get revision     -> 03 0C lo hi            (--revision)
  30 set vendor ID    -> 03 31 lo hi            (echoes the ID)
Any other type gets no reply.

Dongle:
  --revision N          firmware revision (default 0x0102)
  --ota-total N         block total of the over-the-air update (default 200)
  --ota-step N          blocks done added by each progress poll (default 10)

Faults. TYPE is a request type or its reply's type (3 and 4 both mean the block request), in
decimal or with 0x; K counts the requests of that type from 1. Every fault option but
--close-after may be given several times.
  --drop TYPE:K         withhold the reply to the K-th request of TYPE (the request still takes effect)
  --status TYPE:S       answer every request of TYPE with status S (types 1, 3, 5, 7, 9)
  --mute TYPE           never answer TYPE
  --inject-before TYPE:K:HEX
                        send the bytes HEX ("04 21 F1 00 15", any bytes at all) just before the reply
                        to the K-th request of TYPE (also when that reply is withheld)
  --close-after TYPE:K  handle the K-th request of TYPE, send what is queued, then close the
                        terminal and exit: the tool sees the device hang up
  --byte-by-byte        write replies one byte per write, --byte-gap apart
  --byte-gap US         the gap of --byte-by-byte in microseconds (default 2000)
  --baud N              deliver replies no faster than N baud, 10 bits a byte (default 0: no delay)
  --frame-timeout MS    forget a half-received request after MS ms without a byte (default 200;
                        0: never)

Output:
  --image-out PATH      write the received image (the blocks in order, up to the last block's end;
                        missing bytes 0xFF) at every validation request and at exit
  --log PATH            append one line per packet: RX received, TX sent, DROP withheld reply,
                        INJ injected bytes, DISCARD half-received request
  --stats               print "stats: rx_bytes=.. rx_packets=.. tx_bytes=.. tx_packets=.. dropped=.."
                        on standard output at exit
  --stdin               send each line read from standard input (hex bytes, for example a key
                        report "04 21 F1 00 15") to the tool
  --key-every MS        send the key report every MS ms (default 0: never), as if a key were held
  --key-report HEX      the bytes that --key-every sends (default "04 21 F1 00 15")
  -h, --help            this text

Options take their value as the next argument or after '=' (--drop=3:5).
Exit status: 0 after SIGINT, SIGTERM or --close-after; 1 when the terminal cannot be opened;
2 after a bad option.
)";
}

}  // namespace dongle_emu
