#include "port_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "param_name.h"

namespace {

struct SortCase {
  const char* name;
  std::vector<std::string> input;
  std::vector<std::string> expected;
};

class SortPortNames : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortPortNames, GivesTextOrderWithoutRegardToCase) {
  EXPECT_EQ(sort_port_names(GetParam().input), GetParam().expected);
}

const SortCase kCases[] = {
    {"TextNotNumber", {"COM2", "COM10", "COM1"}, {"COM1", "COM10", "COM2"}},
    {"Empty", {}, {}},
    {"EmptyNamesSkipped", {"", "COM3", "", "COM1", ""}, {"COM1", "COM3"}},
    {"OnlyEmptyNames", {"", ""}, {}},
    {"DuplicatesKept", {"COM4", "COM1", "COM4"}, {"COM1", "COM4", "COM4"}},
    {"CaseIgnored", {"com3", "COM2", "Com1"}, {"Com1", "COM2", "com3"}},
    {"SameButForCaseKeepsOrder", {"com1", "COM1", "Com1"}, {"com1", "COM1", "Com1"}},
    {"PrefixFirst", {"COM12", "COM1", "COM"}, {"COM", "COM1", "COM12"}},
    // Letters compare as lower case, so '_' (between 'Z' and 'a') comes before every letter, as
    // punctuation does in a locale's text order.
    {"UnderscoreBeforeLetters", {"/dev/ttyS0", "/dev/tty_X"}, {"/dev/tty_X", "/dev/ttyS0"}},
    {"DevicePaths",
     {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyS10", "/dev/ttyS2", "/dev/ttyS1"},
     {"/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyS10", "/dev/ttyS2", "/dev/ttyUSB0"}},
};

INSTANTIATE_TEST_SUITE_P(Table, SortPortNames, ::testing::ValuesIn(kCases), NameField());

}  // namespace
