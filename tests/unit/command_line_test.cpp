/*
 * Tests cmd_par, which turns an argument list into RunSettings and writes text meant for the
 * console. Each table row gives the arguments, every settings field expected and the whole console
 * text. That text ends with the echo of the values held. A rejected option puts the usage text
 * before the echo, and a bad COM number adds a line. Two further tests cover a device path given
 * for the COM and an exhaustive run over short argument lists.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The text cmd_par writes ahead of the echo when it rejects an option. It is compared byte for
// byte, so its blanks, tabs and line breaks must stay exactly as they are.
const std::string kUsage =
    "Ombrix OTA Tool -------- support@ombrix.example \n       Usage:  \n\tOmbrixOta  [-gui  on/off]  "
    "[-com  int_number]  [-file   filename_str]  [-cmd  command_str] \n      ";

// Builds the block every console text ends with. COM is the number held or the device path, and
// gui is "on" or "off". For example, the console_full row's "-com 0x10" is echoed as "16".
std::string echo(const std::string& com, const std::string& gui, const std::string& file, const std::string& cmd) {
  return "initial values = { \n\t\tCOM = " + com + "\n\t\tgui = " + gui + "\n\t\tfile = " + file +
         "\n\t\tcmd = " + cmd + "\n\t}\n";
}

// One row: `what` names the test instance, `args` are the words passed, the next six fields are
// the RunSettings expected, and `console` is the full text expected.
struct Case {
  const char* what;
  std::vector<std::string> args;
  bool gui;
  bool debug;
  int com;
  std::string file;
  std::string cmd;
  bool args_ok;
  std::string console;
};

class CmdParTest : public ::testing::TestWithParam<Case> {};

// Every field is compared, so each row also pins the defaults it leaves alone: gui on, debug off,
// COM 0, empty file and cmd, arguments accepted.
TEST_P(CmdParTest, SettingsAndConsoleText) {
  const Case& c = GetParam();
  std::string console;
  RunSettings s = cmd_par(c.args, console);
  EXPECT_EQ(s.g_cmd_pkt, c.gui);
  EXPECT_EQ(s.debug_mode, c.debug);
  EXPECT_EQ(s.com_number, c.com);
  EXPECT_EQ(s.bin_path, c.file);
  EXPECT_EQ(s.cmd_str, c.cmd);
  EXPECT_EQ(s.args_ok, c.args_ok);
  EXPECT_EQ(console, c.console);
}

// One case a row, laid out as a table.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rules, CmdParTest,
    ::testing::Values(
        Case{"none", {}, true, false, 0, "", "", true, echo("0", "on", "", "")},
        Case{"single_misspelt_option_ignored", {"-COM"}, true, false, 0, "", "", true, echo("0", "on", "", "")},
        Case{"console_full",
             {"-gui", "off", "-com", "0x10", "-file", "fw.bin", "-cmd", "x"},
             false, false, 16, "fw.bin", "x", true, echo("16", "off", "fw.bin", "x")},
        Case{"gui_values_case_sensitive", {"-gui", "OFF"}, true, false, 0, "", "", true, echo("0", "on", "", "")},
        Case{"gui_other_word", {"-gui", "no"}, true, false, 0, "", "", true, echo("0", "on", "", "")},
        Case{"debug_on", {"-debug", "on"}, true, true, 0, "", "", true, echo("0", "on", "", "")},
        Case{"debug_capitals", {"-debug", "ON"}, true, false, 0, "", "", true, echo("0", "on", "", "")},
        Case{"later_pair_overrides", {"-debug", "on", "-debug", "x", "-com", "4", "-com", "-3"}, true, false, -3, "",
             "", true, echo("-3", "on", "", "")},
        Case{"com_decimal", {"-com", "7"}, true, false, 7, "", "", true, echo("7", "on", "", "")},
        Case{"com_dollar_hex", {"-com", "$1F"}, true, false, 31, "", "", true, echo("31", "on", "", "")},
        Case{"com_blanks_before", {"-com", "  12"}, true, false, 12, "", "", true, echo("12", "on", "", "")},
        Case{"com_bad_goes_on",
             {"-com", "seven", "-file", "a.bin"},
             true, false, 0, "a.bin", "", true, "the COM number is wrong!\n" + echo("0", "on", "a.bin", "")},
        Case{"com_bad_after_good_gives_zero", {"-com", "4", "-com", "seven"}, true, false, 0, "", "", true,
             "the COM number is wrong!\n" + echo("0", "on", "", "")},
        Case{"com_trailing_text", {"-com", "7x"}, true, false, 0, "", "", true,
             "the COM number is wrong!\n" + echo("0", "on", "", "")},
        Case{"com_empty", {"-com", ""}, true, false, 0, "", "", true,
             "the COM number is wrong!\n" + echo("0", "on", "", "")},
        Case{"unpaired_last_not_examined", {"-gui", "off", "-debug"}, false, false, 0, "", "", true,
             echo("0", "off", "", "")},
        Case{"value_looks_like_option",
             {"-gui", "-debug", "on", "-com", "5"},
             true, false, 0, "", "", false, kUsage + echo("0", "on", "", "")},
        Case{"unknown_stops_parsing",
             {"-com", "3", "-x", "y", "-file", "fw.bin"},
             true, false, 3, "", "", false, kUsage + echo("3", "on", "", "")},
        Case{"option_word_case_sensitive", {"-COM", "3"}, true, false, 0, "", "", false,
             kUsage + echo("0", "on", "", "")},
        Case{"option_word_whole", {"-guix", "off"}, true, false, 0, "", "", false, kUsage + echo("0", "on", "", "")},
        Case{"cmd_without_console", {"-cmd", "update"}, true, false, 0, "", "update", true,
             echo("0", "on", "", "update")}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.what); });
// clang-format on

TEST(CmdParTest, DevicePathStandsInEchoAndLaterNumberReplacesIt) {
  std::string console;
  // A COM value that is a device path lands in com_path and leaves com_number at 0. The echo shows
  // the path itself.
  RunSettings s = cmd_par({"-gui", "off", "-com", "/dev/pts/7"}, console);
  EXPECT_EQ(s.com_path, "/dev/pts/7");
  EXPECT_EQ(s.com_number, 0);
  EXPECT_EQ(console, echo("/dev/pts/7", "off", "", ""));

  console.clear();
  // A later numeric -com replaces an earlier path: com_path is emptied and the number kept.
  s = cmd_par({"-com", "/dev/ttyUSB0", "-com", "2"}, console);
  EXPECT_TRUE(s.com_path.empty());
  EXPECT_EQ(s.com_number, 2);
}

TEST(CmdParTest, AnyArgumentListParsesWithoutThrowing) {
  // Every option word, plus values at the edges: an empty word, a bare hex prefix, a lone dash,
  // and a number too big for an int.
  const std::vector<std::string> words = {"-gui", "-com", "-file", "-cmd", "-debug",      "",         "on",
                                          "off",  "0x",   "$",     "-",    "99999999999", "\xff\xfe", "/"};
  // 14 × 14 × 14 = 2744 lists of the form a, b, c, b, so that b appears both as an option and as a
  // value.
  for (size_t a = 0; a < words.size(); ++a) {
    for (size_t b = 0; b < words.size(); ++b) {
      for (size_t c = 0; c < words.size(); ++c) {
        std::string console;
        EXPECT_NO_THROW(cmd_par({words[a], words[b], words[c], words[b]}, console));
        // The echo comes even after the usage text, so it is present for every list.
        EXPECT_NE(console.find("initial values = { \n"), std::string::npos);
      }
    }
  }
}

}  // namespace
