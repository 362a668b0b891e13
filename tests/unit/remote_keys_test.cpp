/*
 * Tests RemoteKeys on four fronts: loading a key layout from INI text, the colour and geometry
 * helpers, cutting a key name to a character limit, and the key test driven by codes and timer
 * ticks. `load` builds an IniFile from text and hands it to `config_load`, which fills `buttons`,
 * `item_count` and `mode` and reports problems through a message callback that the tests collect.
 * In the key test, `command` and `command_clear` light keys by code and `timer_judge` sets
 * `result_text` and `result_colour`. `clear` resets the states and the record kept in
 * `last_index`. The fixture sets the table's fields by hand and then calls `clear`, so those tests
 * need no INI text.
 */
#include "core/remote_keys.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/text_convert.h"
#include "param_name.h"
#include "platform/ini_file.h"

namespace {

// These are the exact `result_text` values a judgement writes, compared byte for byte as UTF-8.
const std::string kPassed = "测试成功";
const std::string kFailed = "测试失败";

// Loads the INI text and records every message shown.
struct Loaded {
  RemoteKeys keys;
  std::vector<std::string> messages;
};

// The INI object lives until `load` returns, so `config_load` reads it only within this call; each
// message is appended to the returned struct in the order shown.
Loaded load(const std::string& ini_text) {
  Loaded out;
  auto ini = IniFile::from_text(ini_text);
  out.keys.config_load(ini.get(), [&](const std::string& m) { out.messages.push_back(m); });
  return out;
}

// A [common] section with the given ITEMCNT line (none when null), and sections ITEM0..ITEM256,
// each named K<i> with key code i.
std::string numbered_layout(const char* itemcnt_line) {
  // There are 257 sections, ITEM0 to ITEM256, one more than the 256 allowed, so a count that was
  // not capped would find a section to read.
  std::string text = "[common]\n";
  if (itemcnt_line != nullptr) text += std::string(itemcnt_line) + "\n";
  for (int i = 0; i <= 256; ++i) {
    text +=
        "[ITEM" + std::to_string(i) + "]\nname=K" + std::to_string(i) + "\nvalid=1\ncmd=" + std::to_string(i) + "\n";
  }
  return text;
}

// --- loading -------------------------------------------------------------------------------------

struct CountCase {
  const char* itemcnt_line;
  // This is the count `config_load` stores. A value above 256 is capped, and a negative value is
  // kept as written.
  int32_t item_count;
  bool message;
  int keys_loaded;  // records K0..K(n-1) filled, record n empty
};

class ItemCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(ItemCountTest, BoundsAndDefaults) {
  const CountCase& c = GetParam();
  Loaded l = load(numbered_layout(c.itemcnt_line));
  EXPECT_EQ(l.keys.item_count, c.item_count);
  if (c.message) {
    EXPECT_EQ(l.messages, std::vector<std::string>{"Buttons More than 256!"});
  } else {
    EXPECT_TRUE(l.messages.empty());
  }
  // With nothing loaded there is no last record to check.
  if (c.keys_loaded > 0) {
    const ButtonItem& last = l.keys.buttons[static_cast<size_t>(c.keys_loaded - 1)];
    EXPECT_EQ(last.name, "K" + std::to_string(c.keys_loaded - 1));
    EXPECT_EQ(last.cmd, c.keys_loaded - 1);
  }
  // The following record is checked only when fewer than 256 were loaded.
  if (c.keys_loaded < 256) {
    const ButtonItem& next = l.keys.buttons[static_cast<size_t>(c.keys_loaded)];
    EXPECT_EQ(next.name, "");
    EXPECT_EQ(next.valid, 0);
  }
}

// Traced cases: 257 or 1000 cap to 256 with the one message. -3 is stored as is, but no section is
// read. A count that is not a number, is empty or is missing becomes 1.
INSTANTIATE_TEST_SUITE_P(Table, ItemCountTest,
                         ::testing::Values(CountCase{"ITEMCNT=256", 256, false, 256},
                                           CountCase{"ITEMCNT=257", 256, true, 256},
                                           CountCase{"ITEMCNT=1000", 256, true, 256},
                                           CountCase{"ITEMCNT=3", 3, false, 3}, CountCase{"ITEMCNT=0", 0, false, 0},
                                           CountCase{"ITEMCNT=-3", -3, false, 0}, CountCase{"ITEMCNT=abc", 1, false, 1},
                                           CountCase{"ITEMCNT=", 1, false, 1}, CountCase{nullptr, 1, false, 1}));

// Without a [common] section the count falls back to 1, so ITEM1 is never read and keeps an empty
// name.
TEST(ConfigLoadTest, NoCommonSectionLoadsOneKeyFromItem0) {
  Loaded l = load("[ITEM0]\nname=OK\nvalid=1\n[ITEM1]\nname=MENU\n");
  EXPECT_EQ(l.keys.item_count, 1);
  EXPECT_EQ(l.keys.mode, 0);
  EXPECT_EQ(l.keys.buttons[0].name, "OK");
  EXPECT_EQ(l.keys.buttons[1].name, "");
}

// With no file at all the count stays 0 rather than taking the default of 1, and the callback is
// never called.
TEST(ConfigLoadTest, NoFileLeavesEverythingEmptyWithoutMessage) {
  RemoteKeys keys;
  bool shown = false;
  keys.config_load(nullptr, [&](const std::string&) { shown = true; });
  EXPECT_FALSE(shown);
  EXPECT_EQ(keys.item_count, 0);
  EXPECT_EQ(keys.mode, 0);
  EXPECT_EQ(keys.buttons[0].name, "");
}

// ITEM1 has no type line, so it becomes an ellipse. Every loaded key starts as BTN_BLUE.
TEST(ConfigLoadTest, ExampleLayoutReadsEveryField) {
  Loaded l = load(
      "[common]\nITEMCNT=2\nmode=0\n"
      "[ITEM0]\nname=OK\ntype=retangle\nx=120\ny=300\nwidth=70\nheight=50\nvalid=1\ncmd=0x20\n"
      "[ITEM1]\nname=MENU\nx=40\ny=400\nwidth=50\nheight=50\nvalid=1\ncmd=49\n");
  const ButtonItem& ok = l.keys.buttons[0];
  EXPECT_EQ(ok.name, "OK");
  EXPECT_EQ(ok.is_ellipse, 0);
  EXPECT_EQ(ok.x, 120);
  EXPECT_EQ(ok.y, 300);
  EXPECT_EQ(ok.width, 70);
  EXPECT_EQ(ok.height, 50);
  EXPECT_EQ(ok.valid, 1);
  EXPECT_EQ(ok.cmd, 0x20);
  EXPECT_EQ(ok.state, BTN_BLUE);
  const ButtonItem& menu = l.keys.buttons[1];
  EXPECT_EQ(menu.is_ellipse, 1);
  EXPECT_EQ(menu.cmd, 49);
  EXPECT_EQ(menu.x, 40);
  EXPECT_EQ(menu.y, 400);
}

TEST(ConfigLoadTest, ModeIsRead) {
  EXPECT_EQ(load("[common]\nITEMCNT=0\nmode=2\n").keys.mode, 2);
  // A mode that is not a number reads as 0.
  EXPECT_EQ(load("[common]\nITEMCNT=0\nmode=cycle\n").keys.mode, 0);
}

struct FieldCase {
  const char* line;  // the line in ITEM0, or null for none
  int32_t expected;
};

class XFieldTest : public ::testing::TestWithParam<FieldCase> {};
TEST_P(XFieldTest, NumberForms) {
  // The line goes into ITEM0. Key names match in any case, values are trimmed and unquoted,
  // trailing text such as "px" gives 0, and a y line leaves x at 0.
  Loaded l = load(std::string("[common]\nITEMCNT=1\n[ITEM0]\n") + GetParam().line + "\n");
  EXPECT_EQ(l.keys.buttons[0].x, GetParam().expected) << GetParam().line;
}
INSTANTIATE_TEST_SUITE_P(Table, XFieldTest,
                         ::testing::Values(FieldCase{"x=0x10", 16}, FieldCase{"x=$10", 16}, FieldCase{"x=16", 16},
                                           FieldCase{"x=16px", 0}, FieldCase{"x = -4 ", -4}, FieldCase{"X=\"16\"", 16},
                                           FieldCase{"y=16", 0}));

class CmdFieldTest : public ::testing::TestWithParam<FieldCase> {};
// Hex is read after a 0x, 0X, $ or bare x prefix. With no cmd line the code stays 0.
TEST_P(CmdFieldTest, NumberForms) {
  const char* line = GetParam().line;
  Loaded l = load(std::string("[common]\nITEMCNT=1\n[ITEM0]\nvalid=1\n") + (line ? line : "") + "\n");
  EXPECT_EQ(l.keys.buttons[0].cmd, GetParam().expected) << (line ? line : "(no cmd)");
}
INSTANTIATE_TEST_SUITE_P(Table, CmdFieldTest,
                         ::testing::Values(FieldCase{"cmd=0x1F", 31}, FieldCase{"cmd=0X1f", 31},
                                           FieldCase{"cmd=$1F", 31}, FieldCase{"cmd=x1F", 31}, FieldCase{"cmd=31", 31},
                                           FieldCase{"cmd=0x100", 256}, FieldCase{"CMD=0x1f", 31},
                                           FieldCase{nullptr, 0}));

struct TypeCase {
  const char* line;
  int32_t is_ellipse;
};
class TypeFieldTest : public ::testing::TestWithParam<TypeCase> {};
// The value is trimmed, then compared with its case kept. Anything else, including an empty or
// missing type, gives an ellipse.
TEST_P(TypeFieldTest, OnlyExactRetangleIsARectangle) {
  const char* line = GetParam().line;
  Loaded l = load(std::string("[common]\nITEMCNT=1\n[ITEM0]\n") + (line ? line : "") + "\n");
  EXPECT_EQ(l.keys.buttons[0].is_ellipse, GetParam().is_ellipse) << (line ? line : "(no type)");
}
INSTANTIATE_TEST_SUITE_P(Table, TypeFieldTest,
                         ::testing::Values(TypeCase{"type=retangle", 0}, TypeCase{"type = retangle ", 0},
                                           TypeCase{"type=Retangle", 1}, TypeCase{"type=RETANGLE", 1},
                                           TypeCase{"type=rectangle", 1}, TypeCase{"type=ellipse", 1},
                                           TypeCase{"type=", 1}, TypeCase{nullptr, 1}));

// A valid value that is not a number reads as 0, so the key takes no part.
TEST(ConfigLoadTest, ValidThatIsNoNumberTakesNoPart) {
  Loaded l = load("[common]\nITEMCNT=2\n[ITEM0]\nvalid=yes\n[ITEM1]\nvalid=1\n");
  EXPECT_EQ(l.keys.buttons[0].valid, 0);
  EXPECT_EQ(l.keys.buttons[1].valid, 1);
}

// ITEM5 is missing under a count of 8: it gets the defaults and ITEM6 is still read.
TEST(ConfigLoadTest, MissingSectionGivesDefaults) {
  std::string text = "[common]\nITEMCNT=8\n";
  for (int i = 0; i < 8; ++i) {
    if (i == 5) continue;
    text += "[ITEM" + std::to_string(i) + "]\nname=N\ntype=retangle\nx=1\ny=2\nwidth=3\nheight=4\nvalid=1\ncmd=9\n";
  }
  Loaded l = load(text);
  const ButtonItem& k = l.keys.buttons[5];
  EXPECT_EQ(k.name, "");
  EXPECT_EQ(k.is_ellipse, 1);
  EXPECT_EQ(k.x, 0);
  EXPECT_EQ(k.y, 0);
  EXPECT_EQ(k.width, 0);
  EXPECT_EQ(k.height, 0);
  EXPECT_EQ(k.valid, 0);
  EXPECT_EQ(k.cmd, 0);
  EXPECT_EQ(l.keys.buttons[6].name, "N");
}

// Section names and key names both match regardless of case.
TEST(ConfigLoadTest, NamesInAnotherCaseReadTheSame) {
  Loaded l = load("[COMMON]\nItemcnt=2\nMODE=0\n[item1]\nNAME=Vol+\nTYPE=retangle\nX=5\nVALID=1\nCmd=0x21\n");
  EXPECT_EQ(l.keys.item_count, 2);
  const ButtonItem& k = l.keys.buttons[1];
  EXPECT_EQ(k.name, "Vol+");
  EXPECT_EQ(k.is_ellipse, 0);  // the value keeps its case rule, the key name does not
  EXPECT_EQ(k.x, 5);
  EXPECT_EQ(k.valid, 1);
  EXPECT_EQ(k.cmd, 0x21);
}

struct BadCmdCase {
  const char* itemcnt;
  std::string cmd_line;
  std::optional<std::string> error;  // none: loads without error
};
class BadCmdTest : public ::testing::TestWithParam<BadCmdCase> {};
// Only sections below the count are read. With ITEMCNT=2, ITEM2 is never reached, so a bad cmd
// there loads without error.
TEST_P(BadCmdTest, ThrowsOnlyBelowTheCount) {
  const BadCmdCase& c = GetParam();
  const std::string text =
      std::string("[common]\nITEMCNT=") + c.itemcnt + "\n[ITEM0]\ncmd=1\n[ITEM1]\ncmd=2\n[ITEM2]\n" + c.cmd_line + "\n";
  if (!c.error) {
    Loaded l;
    // `l` is declared first so that the assignment can sit inside EXPECT_NO_THROW.
    EXPECT_NO_THROW(l = load(text));
    EXPECT_EQ(l.keys.buttons[1].cmd, 2);
    return;
  }
  try {
    load(text);
    FAIL() << "no ConvertError";
  } catch (const KeyCodeError& e) {
    // The message quotes the trimmed value, so "cmd=  " reads as ''. 0x123456789 does not fit 32
    // bits.
    EXPECT_EQ(e.message(), *c.error);
    EXPECT_EQ(e.section(), "ITEM2");
    // The failure text is the message, then ".\n", then the path, then the section and key.
    EXPECT_EQ(key_code_failure(e, "/opt/ombrix/config/display.ini"),
              *c.error + ".\n/opt/ombrix/config/display.ini: section [ITEM2], key cmd");
  }
}
INSTANTIATE_TEST_SUITE_P(
    Table, BadCmdTest,
    ::testing::Values(BadCmdCase{"3", "cmd=K1", "'K1' is not a valid integer value"},
                      BadCmdCase{"3", "cmd=", "'' is not a valid integer value"},
                      BadCmdCase{"3", "cmd=  ", "'' is not a valid integer value"},
                      BadCmdCase{"3", "cmd=0x123456789", "'0x123456789' is not a valid integer value"},
                      // Whole, past a NUL byte (what() ends there).
                      BadCmdCase{"3", std::string("cmd=z\0z", 7),
                                 std::string("'z\0z' is not a valid integer value", 34)},
                      BadCmdCase{"2", "cmd=K1", std::nullopt}, BadCmdCase{"2", "cmd=", std::nullopt}));

TEST(ConfigLoadTest, UnicodeNamesKeptWhole) {
  // A multi-byte UTF-8 name is stored byte for byte.
  EXPECT_EQ(load("[common]\nITEMCNT=1\n[ITEM0]\nname=音量+\n").keys.buttons[0].name, "音量+");
}

// --- colours --------------------------------------------------------------------------------------

struct ColourCase {
  int32_t state;
  int32_t valid;
  TColor fill;
  TColor name;
};
class KeyColourTest : public ::testing::TestWithParam<ColourCase> {};
TEST_P(KeyColourTest, FillAndName) {
  ButtonItem key;
  key.state = GetParam().state;
  key.valid = GetParam().valid;
  EXPECT_EQ(key_fill_colour(key), GetParam().fill);
  EXPECT_EQ(key_name_colour(key), GetParam().name);
}
// Any valid of 0 gives a grey fill and a black name, whatever the state, as does state 4. A valid
// of -1 counts as taking part.
INSTANTIATE_TEST_SUITE_P(Table, KeyColourTest,
                         ::testing::Values(ColourCase{0, 1, 0xFF0000, 0x00FFFF}, ColourCase{1, 1, 0x0000FF, 0xFFFF00},
                                           ColourCase{2, 1, 0x00FFFF, 0xFF0000}, ColourCase{3, 1, 0x00FF00, 0xFF00FF},
                                           ColourCase{4, 1, 0x808080, 0x000000}, ColourCase{0, 0, 0x808080, 0x000000},
                                           ColourCase{3, 0, 0x808080, 0x000000},
                                           ColourCase{2, -1, 0x00FFFF, 0xFF0000}));

// TColor keeps red in the low byte, so 0xFF0000 is blue and 0x008080 has red 0x80, green 0x80 and
// blue 0.
TEST(ColourTest, TColorKeepsRedInTheLowByte) {
  const Rgb blue = to_rgb(0xFF0000);
  EXPECT_EQ(blue.r, 0);
  EXPECT_EQ(blue.g, 0);
  EXPECT_EQ(blue.b, 255);
  const Rgb money = to_rgb(0xC0DCC0);
  EXPECT_EQ(money.r, 0xC0);
  EXPECT_EQ(money.g, 0xDC);
  EXPECT_EQ(money.b, 0xC0);
  const Rgb olive = to_rgb(0x008080);
  EXPECT_EQ(olive.r, 0x80);
  EXPECT_EQ(olive.g, 0x80);
  EXPECT_EQ(olive.b, 0);
}

// All cases fit origin + (b - c) / 2 in 32-bit wrapping arithmetic. 100 + (70 - 21) / 2 = 100 + 24
// = 124. 0 + (INT32_MIN - 1) / 2 = INT32_MAX / 2 = 1073741823.
TEST(CentredOriginTest, HalvesTowardZeroInThirtyTwoBits) {
  EXPECT_EQ(centred_origin(100, 10, 15), 98);  // -5 / 2 is -2
  EXPECT_EQ(centred_origin(100, 70, 21), 124);
  EXPECT_EQ(centred_origin(-7, 0, 3), -8);
  EXPECT_EQ(centred_origin(INT32_MAX, 10, 0), INT32_MIN + 4);  // wraps at 32 bits
  EXPECT_EQ(centred_origin(0, INT32_MIN, 1), 1073741823);      // INT32_MIN - 1 wraps to INT32_MAX
}

struct DrawableCase {
  const char* name;
  std::string text;
  size_t max_chars;
  std::string drawn;
};
void PrintTo(const DrawableCase& c, std::ostream* os) { *os << c.name; }

class DrawableNameTest : public ::testing::TestWithParam<DrawableCase> {};

// A complete UTF-8 sequence counts as one character. A lead byte whose sequence is cut short, and
// a stray continuation byte, each count as one. "\xE6\xB5ab" at 2 therefore keeps just those two
// bytes, and a NUL is an ordinary character.
TEST_P(DrawableNameTest, CutToSoManyCharactersNeverInsideOne) {
  EXPECT_EQ(std::string(drawable_name(GetParam().text, GetParam().max_chars)), GetParam().drawn);
}

// 测 is E6 B5 8B, 😀 is F0 9F 98 80.
INSTANTIATE_TEST_SUITE_P(
    Table, DrawableNameTest,
    ::testing::Values(DrawableCase{"fits", "MENU", 314, "MENU"}, DrawableCase{"exactly_the_limit", "MENU", 4, "MENU"},
                      DrawableCase{"cut", "MENU", 3, "MEN"}, DrawableCase{"nothing", "MENU", 0, ""},
                      DrawableCase{"empty", "", 5, ""},
                      DrawableCase{"three_byte_characters", "\xE6\xB5\x8B\xE6\xB5\x8B\xE6\xB5\x8B", 2,
                                   "\xE6\xB5\x8B\xE6\xB5\x8B"},
                      DrawableCase{"four_byte_character",
                                   "a\xF0\x9F\x98\x80"
                                   "b",
                                   2, "a\xF0\x9F\x98\x80"},
                      // Bytes that start no sequence count one each.
                      DrawableCase{"stray_continuation_bytes", "\x80\x80\x80\x80", 3, "\x80\x80\x80"},
                      DrawableCase{"sequence_cut_short",
                                   "\xE6\xB5"
                                   "ab",
                                   2, "\xE6\xB5"},
                      DrawableCase{"sequence_at_the_end_cut_short", "ab\xF0\x9F", 3, "ab\xF0"},
                      DrawableCase{"nul_byte", std::string("a\0b", 3), 2, std::string("a\0", 2)},
                      DrawableCase{"megabytes", std::string(4 << 20, 'W'), 314, std::string(314, 'W')}),
    NameField());

// --- key states and the key test -------------------------------------------------------------------

// A key-test table built in place, cleared to grey as after construction.
class KeyTestFixture : public ::testing::Test {
 protected:
  // One key per code, all valid unless listed in invalid.
  void make(const std::vector<int>& codes, const std::vector<int>& invalid = {}, int32_t mode = 0) {
    // The fields are written directly, bypassing `config_load`. Every key starts as BTN_BLUE so
    // that `clear` has something to change, and indices in `invalid` must be below `codes.size()`.
    keys.mode = mode;
    keys.item_count = static_cast<int32_t>(codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
      keys.buttons[i].cmd = codes[i];
      keys.buttons[i].valid = 1;
      keys.buttons[i].state = BTN_BLUE;
    }
    for (int i : invalid) keys.buttons[static_cast<size_t>(i)].valid = 0;
    keys.tick_count = 0;
    keys.last_index = -1;
    // In mode 0 this greys only valid keys, so invalid ones stay BTN_BLUE. In mode 1 it changes no
    // key.
    keys.clear(BTN_GRAY);
  }
  // Only the first `item_count` records are read, so a count of 0 or below gives an empty vector.
  std::vector<int32_t> states() const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < keys.item_count; ++i) out.push_back(keys.buttons[static_cast<size_t>(i)].state);
    return out;
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) keys.timer_judge();
  }

  RemoteKeys keys;
};

// `command` lights every key with the code and records the highest matching index. An unknown code
// changes neither the states nor `last_index`.
TEST_F(KeyTestFixture, TwoKeysWithOneCodeBothLightAndTheHigherIsRecorded) {
  make({0x10, 0x20, 0x10, 0x30});
  keys.command(0x10);
  EXPECT_EQ(states(), (std::vector<int32_t>{BTN_LIME, BTN_GRAY, BTN_LIME, BTN_GRAY}));
  EXPECT_EQ(keys.last_index, 2);
  keys.command(0x99);  // no key: only tick_count
  EXPECT_EQ(keys.last_index, 2);
}

// Invalid keys are never lit by `command` or `command_clear`, yet `command` can still record one.
// On judgement the recorded key is set to BTN_LIME, and `clear` then leaves it alone.
TEST_F(KeyTestFixture, KeyThatTakesNoPartIsLeftAloneButCanBeRecorded) {
  make({0x10, 0x20, 0x20}, {2});
  keys.clear(BTN_BLUE);
  keys.clear(BTN_GRAY);
  EXPECT_EQ(keys.buttons[2].state, BTN_BLUE);  // kept from loading
  keys.command_clear(0x20);
  EXPECT_EQ(states(), (std::vector<int32_t>{BTN_GRAY, BTN_LIME, BTN_BLUE}));
  keys.command(0x10);
  keys.command(0x20);
  EXPECT_EQ(keys.last_index, 2);
  EXPECT_EQ(keys.buttons[2].state, BTN_BLUE);
  ticks(1);
  EXPECT_EQ(keys.buttons[2].state, BTN_BLUE);
  ticks(1);  // the recorded key is set pressed, whatever its valid
  EXPECT_EQ(keys.buttons[2].state, BTN_LIME);
  EXPECT_EQ(keys.result_text, kPassed);
  keys.clear(BTN_GRAY);  // and stays so: clear skips it
  EXPECT_EQ(keys.buttons[2].state, BTN_LIME);
}

// Every key counts toward passing, valid or not, so an invalid key that was never lit fails each
// judgement.
TEST_F(KeyTestFixture, UnpressedKeyThatTakesNoPartFailsEveryJudgement) {
  make({0x10, 0x20, 0x30}, {1});
  keys.command(0x10);
  keys.command(0x30);
  ticks(2);
  EXPECT_EQ(keys.result_text, kFailed);
}

// `command` resets `tick_count` to 0. The first tick only counts, and the second tick judges.
TEST_F(KeyTestFixture, JudgedFromTheSecondTickAfterTheCommand) {
  make({0x10, 0x20});
  keys.command(0x10);
  keys.command(0x20);
  EXPECT_EQ(keys.tick_count, 0);
  ticks(1);
  EXPECT_EQ(keys.result_text, "");
  ticks(1);
  EXPECT_EQ(keys.result_text, kPassed);
  EXPECT_EQ(keys.result_colour, clBlue);
}

// Judging happens only while `last_index` is the final key. `command_clear` lights a key without
// moving the record, so filling in the others later turns the result into a pass.
TEST_F(KeyTestFixture, FinalKeyFirstFailsUntilTheOthersAreLitWithoutRecording) {
  make({0x10, 0x20, 0x30});
  keys.command(0x30);
  ticks(2);
  EXPECT_EQ(keys.result_text, kFailed);
  EXPECT_EQ(keys.result_colour, clRed);

  keys.command_clear(0x10);
  ticks(1);
  EXPECT_EQ(keys.result_text, kFailed);
  keys.command_clear(0x20);  // the last missing key: the final key stays recorded
  ticks(1);
  EXPECT_EQ(keys.result_text, kPassed);
  EXPECT_EQ(keys.result_colour, clBlue);
}

// While `last_index` points at key 1, ticks leave the old result in place. Pressing the final key
// again restarts the two-tick wait.
TEST_F(KeyTestFixture, CommandForAnotherKeyKeepsTheLastResultUntilTheFinalKeyAgain) {
  make({0x10, 0x20, 0x30});
  keys.command(0x30);
  ticks(2);
  ASSERT_EQ(keys.result_text, kFailed);
  keys.command(0x10);
  keys.command(0x20);
  ticks(5);
  EXPECT_EQ(keys.result_text, kFailed);  // not judged while another key is recorded
  keys.command(0x30);
  ticks(1);
  EXPECT_EQ(keys.result_text, kFailed);
  ticks(1);
  EXPECT_EQ(keys.result_text, kPassed);
}

TEST_F(KeyTestFixture, ClearForgetsTheRecordAndEmptiesTheLabel) {
  make({0x10, 0x20});
  keys.command(0x10);
  keys.command(0x20);
  ticks(2);
  ASSERT_EQ(keys.result_text, kPassed);
  keys.clear(BTN_BLUE);
  EXPECT_EQ(keys.last_index, -1);
  EXPECT_EQ(keys.result_text, "");
  EXPECT_EQ(states(), (std::vector<int32_t>{BTN_BLUE, BTN_BLUE}));
  ticks(3);
  EXPECT_EQ(keys.result_text, "");
}

// With no keys, `last_index` -1 equals `item_count` - 1, so the table is judged. After two ticks
// `tick_count` reads 1, and `clear` leaves it there, so the next tick judges at once.
TEST_F(KeyTestFixture, NoKeysPassFromTheSecondTickAndClearDoesNotResetTheTicks) {
  make({});
  ticks(1);
  EXPECT_EQ(keys.result_text, "");
  ticks(1);
  EXPECT_EQ(keys.result_text, kPassed);
  EXPECT_EQ(keys.result_colour, clBlue);
  keys.clear(BTN_GRAY);
  EXPECT_EQ(keys.result_text, "");
  EXPECT_EQ(keys.tick_count, 1);
  ticks(1);  // judged at once: the clear left tick_count as it was
  EXPECT_EQ(keys.result_text, kPassed);
  keys.command(0x10);
  keys.clear(BTN_GRAY);
  ticks(1);
  EXPECT_EQ(keys.result_text, "");
}

// With a count of -3 the final index is -4, which `last_index` -1 never equals, so no judgement is
// made.
TEST_F(KeyTestFixture, NegativeCountIsNeverJudged) {
  make({});
  keys.item_count = -3;
  keys.command(0x10);
  ticks(10);
  EXPECT_EQ(keys.result_text, "");
  EXPECT_EQ(keys.last_index, -1);
}

// In mode 1, `command` steps each valid matching key from BTN_BLUE to RED, YELLOW, LIME, BLUE and
// round again. Nothing is recorded, `command_clear` sets BTN_LIME directly, and ticks judge
// nothing.
TEST_F(KeyTestFixture, CycleModeMovesThroughFourStatesAndJudgesNothing) {
  make({0x10, 0x10, 0x20}, {1}, 1);
  EXPECT_EQ(states(), (std::vector<int32_t>{BTN_BLUE, BTN_BLUE, BTN_BLUE}));  // clear changes no key
  std::vector<int32_t> seen;
  for (int i = 0; i < 5; ++i) {
    keys.command(0x10);
    seen.push_back(keys.buttons[0].state);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{BTN_RED, BTN_YELLOW, BTN_LIME, BTN_BLUE, BTN_RED}));
  EXPECT_EQ(keys.buttons[1].state, BTN_BLUE);
  EXPECT_EQ(keys.last_index, -1);
  keys.command_clear(0x20);
  EXPECT_EQ(keys.buttons[2].state, BTN_LIME);
  keys.clear(BTN_GRAY);
  EXPECT_EQ(states(), (std::vector<int32_t>{BTN_RED, BTN_BLUE, BTN_LIME}));
  ticks(5);
  EXPECT_EQ(keys.result_text, "");
}

// Indices outside 0 to `item_count` - 1 are ignored. Record 2 lies past the count of 2, so it
// keeps its BTN_BLUE.
TEST_F(KeyTestFixture, KeySetOnlyWithinTheTable) {
  make({0x10, 0x20});
  keys.key_set(1, BTN_RED);
  keys.key_set(2, BTN_RED);
  keys.key_set(-1, BTN_RED);
  EXPECT_EQ(states(), (std::vector<int32_t>{BTN_GRAY, BTN_RED}));
  EXPECT_EQ(keys.buttons[2].state, BTN_BLUE);
}

}  // namespace
