/*
 * Checks two port helpers through parameterized tables: sort_port_names, which orders names as
 * text ignoring case, and port_choice_note, which builds the line saying which serial port was
 * picked and why. Each case gives the inputs and the exact expected output, and the generator
 * passed last gives each instance its test name.
 */
#include "core/port_names.h"

#include <gtest/gtest.h>

#include <optional>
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

// Comparison goes character by character, so COM10 precedes COM2 and a prefix precedes longer
// names; empty strings are dropped, duplicates stay, and names equal but for case keep their input
// order.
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

struct NoteCase {
  const char* name;
  // nullopt means no -com option at all, which gives a different reason in the note than an
  // argument that is no port number.
  std::optional<std::string> com_arg;
  std::vector<std::string> com_list;
  const char* port_name;
  const char* device;
  const char* note;
};

class PortChoiceNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(PortChoiceNote, SaysWhichPortAndWhy) {
  const NoteCase& c = GetParam();
  EXPECT_EQ(port_choice_note(c.com_arg, c.com_list, c.port_name, c.device), c.note);
}

// With ports found, the note names the last entry of com_list and lists them all; "0" and "0x0"
// both count as naming no port and are quoted as typed. With no ports found, it names the device,
// with port_name in parentheses.
const NoteCase kNotes[] = {
    {"NoComOneOfSeveral",
     std::nullopt,
     {"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"},
     "/dev/ttyUSB0",
     "/dev/ttyUSB0",
     "Port: /dev/ttyUSB0, the last of the serial ports found (/dev/ttyACM0, /dev/ttyS0, /dev/ttyUSB0), as no "
     "\"-com\" was given."},
    {"ZeroOnlyOne",
     "0",
     {"/dev/ttyS0"},
     "/dev/ttyS0",
     "/dev/ttyS0",
     "Port: /dev/ttyS0, the last of the serial ports found (/dev/ttyS0), as \"-com 0\" names no port."},
    {"HexZero",
     "0x0",
     {"/dev/ttyS0"},
     "/dev/ttyS0",
     "/dev/ttyS0",
     "Port: /dev/ttyS0, the last of the serial ports found (/dev/ttyS0), as \"-com 0x0\" names no port."},
    {"NoNumberNoPorts",
     "ttyUSB0",
     {},
     "COM2",
     "/dev/ttyS1",
     "Port: /dev/ttyS1 (COM2), as no serial port was found and \"-com ttyUSB0\" is no port number."},
    {"NoComNoPorts",
     std::nullopt,
     {},
     "COM2",
     "/dev/ttyS1",
     "Port: /dev/ttyS1 (COM2), as no serial port was found and no \"-com\" was given."},
};

INSTANTIATE_TEST_SUITE_P(Table, PortChoiceNote, ::testing::ValuesIn(kNotes), NameField());

}  // namespace
