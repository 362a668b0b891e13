/*
 * Keeps the simulator's key table and runs the key test. Key reports call command, command_clear
 * or clear. Each timer tick calls timer_judge, which marks the recorded key pressed and, once the
 * final key is the recorded one, sets the verdict from how many keys are pressed. In cycle mode a
 * report steps a key through four colours instead, and clears leave key states alone.
 */
#include "core/remote_keys.h"

#include "core/text_convert.h"

namespace {

const char kTestPassed[] = "测试成功";
const char kTestFailed[] = "测试失败";

// Keeps the low 32 bits as a signed value, so a result past the 32-bit range wraps as in 32-bit
// arithmetic.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

TColor state_fill_colour(int32_t state) {
  switch (state) {
    case BTN_BLUE:
      return clBlue;
    case BTN_RED:
      return clRed;
    case BTN_YELLOW:
      return clYellow;
    case BTN_LIME:
      return clLime;
    default:
      return clGray;
  }
}

TColor key_fill_colour(const ButtonItem& key) { return key.valid == 0 ? clGray : state_fill_colour(key.state); }

TColor key_name_colour(const ButtonItem& key) {
  const TColor fill = key_fill_colour(key);
  if (key.valid == 0 || fill == clGray) return clBlack;
  // XOR with 0xFFFFFF inverts each channel: a blue fill of 0xFF0000 gives 0x00FFFF, and red
  // 0x0000FF gives 0xFFFF00.
  return fill ^ 0xFFFFFF;
}

int32_t centred_origin(int32_t origin, int32_t span_size, int32_t text_size) {
  // Each step wraps at 32 bits like the layout file's numbers; / already truncates toward zero.
  const int32_t diff = wrap32(int64_t{span_size} - text_size);
  // For origin 10, span 20 and text 25, diff is -5, which halves to -2, giving 8.
  return wrap32(int64_t{origin} + diff / 2);
}

std::string key_code_failure(const KeyCodeError& error, const std::string& layout_path) {
  return error.message() + ".\n" + layout_path + ": section [" + error.section() + "], key cmd";
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 1 for a byte that starts
// none (a decoder makes one replacement character of it).
size_t sequence_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead < 0x80             ? 1
                        : (lead & 0xE0) == 0xC0 ? 2
                        : (lead & 0xF0) == 0xE0 ? 3
                        : (lead & 0xF8) == 0xF0 ? 4
                                                : 1;
  // A sequence cut off by the end of the text counts as its lead byte alone.
  if (length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i) {
    // A byte outside 10xxxxxx breaks the sequence, so only the lead byte is taken.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

std::string_view drawable_name(std::string_view name, size_t max_chars) {
  size_t end = 0;
  // Each step passes one whole character, so end never falls inside a well-formed sequence; a
  // max_chars of 0 gives an empty view.
  for (size_t chars = 0; chars < max_chars && end < name.size(); ++chars) end += sequence_length(name.substr(end));
  return name.substr(0, end);
}

void RemoteKeys::config_load(const IniSource* ini, const std::function<void(const std::string&)>& show_message) {
  if (ini == nullptr) return;
  int32_t count = ini->ReadInteger("common", "ITEMCNT", 1);
  mode = ini->ReadInteger("common", "mode", 0);
  if (count > kMaxButtons) {
    if (show_message) show_message("Buttons More than 256!");
    count = kMaxButtons;
  }
  item_count = count;
  for (int32_t i = 0; i < count; ++i) {
    const std::string section = "ITEM" + IntToStr(i);
    ButtonItem& key = buttons[static_cast<size_t>(i)];
    key.name = ini->ReadString(section, "name", "");
    // Only the exact text "retangle" gives a rectangle; any other type, or none, gives an ellipse.
    key.is_ellipse = ini->ReadString(section, "type", "") == "retangle" ? 0 : 1;
    key.x = ini->ReadInteger(section, "x", 0);
    key.y = ini->ReadInteger(section, "y", 0);
    key.width = ini->ReadInteger(section, "width", 0);
    key.height = ini->ReadInteger(section, "height", 0);
    key.valid = ini->ReadInteger(section, "valid", 0);
    const std::string code = ini->ReadString(section, "cmd", "0x00");
    const std::optional<int32_t> cmd = parse_int(code);
    // The throw comes partway through the loop: earlier keys are already loaded, and item_count
    // already holds the clamped count.
    if (!cmd) throw KeyCodeError(code, section);
    key.cmd = *cmd;
    key.state = BTN_BLUE;
  }
}

KeyTestState RemoteKeys::test_state() const {
  KeyTestState state;
  for (size_t i = 0; i < buttons.size(); ++i) state.states[i] = buttons[i].state;
  state.tick_count = tick_count;
  state.last_index = last_index;
  state.result_text = result_text;
  state.result_colour = result_colour;
  return state;
}

void RemoteKeys::clear(int colour_state) {
  last_index = -1;
  result_text.clear();
  // In cycle mode the recorded key and the verdict text are still cleared, but key states are
  // kept.
  if (cycle_mode()) return;
  for (int32_t i = 0; i < item_count; ++i) {
    ButtonItem& key = buttons[static_cast<size_t>(i)];
    if (key.valid != 0) key.state = colour_state;
  }
}

void RemoteKeys::command(int key_code) {
  tick_count = 0;
  for (int32_t i = 0; i < item_count; ++i) {
    ButtonItem& key = buttons[static_cast<size_t>(i)];
    // When several keys share a code, each valid one lights, and last_index ends at the highest of
    // them.
    if (key.cmd != key_code) continue;
    if (cycle_mode()) {
      // Steps BTN_BLUE, BTN_RED, BTN_YELLOW, BTN_LIME and back to blue; BTN_GRAY (4) becomes
      // BTN_RED.
      if (key.valid != 0) key.state = (key.state + 1) % 4;
    } else {
      if (key.valid != 0) key.state = BTN_LIME;
      last_index = i;  // recorded whether or not the key takes part
    }
  }
}

// Leaves tick_count and last_index as they were and only lights the matching valid keys.
void RemoteKeys::command_clear(int key_code) {
  for (int32_t i = 0; i < item_count; ++i) {
    ButtonItem& key = buttons[static_cast<size_t>(i)];
    if (key.cmd == key_code && key.valid != 0) key.state = BTN_LIME;
  }
}

void RemoteKeys::key_set(int index, int colour_state) {
  if (index >= 0 && index < item_count) buttons[static_cast<size_t>(index)].state = colour_state;
}

void RemoteKeys::timer_judge() {
  if (cycle_mode()) return;
  // The first tick after a command only redraws.
  if (tick_count <= 0) {
    ++tick_count;
    return;
  }
  // Marks the recorded key pressed on each judging tick, valid or not.
  if (last_index >= 0 && last_index < item_count) buttons[static_cast<size_t>(last_index)].state = BTN_LIME;
  // Judged only while the final key is the recorded one (or, without keys, while none is).
  if (last_index + 1 != item_count) return;
  int32_t pressed = 0;
  for (int32_t i = 0; i < item_count; ++i) {
    if (buttons[static_cast<size_t>(i)].state == BTN_LIME) ++pressed;
  }
  // Every key counts, valid or not. With 4 keys and one still grey, 3 are pressed, giving
  // kTestFailed in red. With no keys, 0 is not below 0, so the test passes.
  if (pressed < item_count) {
    result_colour = clRed;
    result_text = kTestFailed;
  } else {
    result_colour = clBlue;
    result_text = kTestPassed;
  }
}
