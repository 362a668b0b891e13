#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/ini_source.h"
#include "core/text_convert.h"

// The remote simulator's key table, its colour states and the key test, without any drawing.

// Colour states of a key.
constexpr int BTN_BLUE = 0;
constexpr int BTN_RED = 1;
constexpr int BTN_YELLOW = 2;
constexpr int BTN_LIME = 3;  // pressed
constexpr int BTN_GRAY = 4;  // waiting to be pressed

// Colours in the layout's TColor form: 0x00BBGGRR, red in the low byte.
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clGray = 0x808080;
constexpr TColor clOlive = 0x008080;
constexpr TColor clMoneyGreen = 0xC0DCC0;

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};
constexpr Rgb to_rgb(TColor c) {
  return Rgb{static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
             static_cast<uint8_t>((c >> 16) & 0xFF)};
}

struct ButtonItem {
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t state = BTN_BLUE;
  int32_t cmd = 0;
  int32_t is_ellipse = 0;  // 0: rectangle, else ellipse
  int32_t valid = 0;       // 0: drawn grey and left alone by reports and clears
};

constexpr int kMaxButtons = 256;

// Fill of a key in the given state; a state outside BTN_BLUE..BTN_GRAY is drawn like BTN_GRAY.
TColor state_fill_colour(int32_t state);
TColor key_fill_colour(const ButtonItem& key);
// The fill with every colour bit inverted, except black on a grey fill and on a key that takes no part.
TColor key_name_colour(const ButtonItem& key);
// Where a text of text_size starts when centred on a span of span_size from origin: signed 32-bit
// arithmetic, the halving truncated toward zero (a difference of -5 gives -2).
int32_t centred_origin(int32_t origin, int32_t span_size, int32_t text_size);

// A key code in the layout that is no number: StrToInt's message, and the section of the key.
class KeyCodeError : public ConvertError {
 public:
  KeyCodeError(const std::string& value, std::string section) : ConvertError(value), section_(std::move(section)) {}
  const std::string& section() const { return section_; }

 private:
  std::string section_;
};

// What ends start-up over a bad key code of the layout at `layout_path`: the message with a full stop,
// then a line that names the file and the key ("<path>: section [ITEM3], key cmd"). The value is kept
// whole, a NUL byte in it included.
std::string key_code_failure(const KeyCodeError& error, const std::string& layout_path);

// The start of a key name that is laid out to be drawn: at most `max_chars` characters (a UTF-8
// sequence, or a byte that starts none, counts as one), never ending inside a sequence. A name of a
// damaged layout can be megabytes long; laying all of it out would stall the window.
std::string_view drawable_name(std::string_view name, size_t max_chars);

// What a tick of the key test can change: the keys' states, the counters and the verdict.
struct KeyTestState {
  std::array<int32_t, kMaxButtons> states{};
  int32_t tick_count = 0;
  int32_t last_index = -1;
  std::string result_text;
  TColor result_colour = 0;
  bool operator==(const KeyTestState&) const = default;
};

class RemoteKeys {
 public:
  // Loads the layout; a null source means there is no layout file and leaves everything as it is.
  // A cmd that is no number throws KeyCodeError out of here.
  void config_load(const IniSource* ini, const std::function<void(const std::string&)>& show_message);

  void clear(int colour_state);
  void command(int key_code);
  void command_clear(int key_code);
  void key_set(int index, int colour_state);
  // The key test's part of a timer tick, after the redraw.
  void timer_judge();

  bool cycle_mode() const { return mode != 0; }
  KeyTestState test_state() const;

  int32_t item_count = 0;
  int32_t mode = 0;
  std::array<ButtonItem, kMaxButtons> buttons{};
  int32_t tick_count = 0;
  int32_t last_index = -1;
  std::string result_text;
  TColor result_colour = clLime;
};
