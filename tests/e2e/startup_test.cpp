// The real executable's start-up, without a display server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_child.h"

using namespace std::chrono_literals;

namespace {

const std::string kUsage =
    "Ombrix OTA Tool -------- support@ombrix.example \n       Usage:  \n\tOmbrixOta  [-gui  on/off]  "
    "[-com  int_number]  [-file   filename_str]  [-cmd  command_str] \n      ";

// No display at all, and no platform chosen for the program: it must choose the offscreen platform
// itself wherever it shows no window. (CTest hands every test QT_QPA_PLATFORM=offscreen.)
const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

TEST(StartupTest, ConsoleRunEchoesItsSettingsThenCreatesTheMainWindow) {
  TestChild child(OMBRIX_EXE, {"-gui", "off", "-com", "0x10", "-file", "fw.bin", "-cmd", "x"}, kNoDisplay);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_output("MainForm created!\n", 20s)) << child.out() << child.err();
  EXPECT_EQ(child.out().substr(0, child.out().find("MainForm created!\n") + 18),
            "initial values = { \n\t\tCOM = 16\n\t\tgui = off\n\t\tfile = fw.bin\n\t\tcmd = x\n\t}\n"
            "MainForm created!\n");
}

class UnrecognisedOptionTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UnrecognisedOptionTest, UsageThenEchoThenStatusTwo) {
  TestChild child(OMBRIX_EXE, GetParam(), kNoDisplay);
  ASSERT_TRUE(child.started());
  std::optional<int> status = child.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << "the program did not end by itself";
  EXPECT_EQ(*status, 2);
  EXPECT_EQ(child.out().rfind(kUsage + "initial values = { \n", 0), 0u) << child.out();
}

INSTANTIATE_TEST_SUITE_P(Words, UnrecognisedOptionTest,
                         ::testing::Values(std::vector<std::string>{"-COM", "3"},
                                           std::vector<std::string>{"-gui", "off", "-x", "y"}));

}  // namespace
