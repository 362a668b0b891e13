/*
 * Tests the INI reader. One parameterized table looks up keys in a single text and checks that
 * names match in any case, blanks and paired quotes are stripped, the first of repeated keys wins
 * and absent keys give the default. Further tests check integer parsing and keys placed before any
 * section. Fixture tests write real files into a fresh temporary folder, and opening anything but
 * a regular file must give null.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One lookup in kText; `what` is printed with a failed expectation to say which rule broke.
struct ReadCase {
  const char* what;
  const char* section;
  const char* key;
  const char* expected;
};

// Mixes CRLF and bare LF endings and ends without a line break, so both line endings and the
// last-line case are read from one text.
const char kText[] =
    "; a comment line\r\n"
    "[Common]\r\n"
    "ItemCnt = 12 \r\n"
    "spaced\t=\t two words \t\r\n"
    "dq=\"quoted value\"\r\n"
    "sq=' kept blanks '\r\n"
    "mixed=\"half'\r\n"
    "only=\"\r\n"
    "empty=\r\n"
    "eq=a=b\r\n"
    "; name=commented\r\n"
    "repeat=first\r\n"
    "repeat=second\r\n"
    "no equals sign here\r\n"
    "[ ITEM0 ]\n"
    "NAME=OK\n"
    "[item1]\n"
    "name=MENU";  // no line break at the end

class IniFileReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniFileReadTest, ReadsValue) {
  const ReadCase& c = GetParam();
  auto ini = IniFile::from_text(kText);
  // "<default>" appears nowhere in kText, so getting it back proves the key was not found, while
  // "" proves an empty value was found.
  EXPECT_EQ(ini->ReadString(c.section, c.key, "<default>"), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IniFileReadTest,
    ::testing::Values(ReadCase{"names in another case", "COMMON", "itemcnt", "12"},
                      ReadCase{"blanks and tabs around name and value", "common", "SPACED", "two words"},
                      ReadCase{"double quotes removed", "common", "dq", "quoted value"},
                      ReadCase{"single quotes removed, inner blanks kept", "common", "sq", " kept blanks "},
                      ReadCase{"quotes that do not match stay", "common", "mixed", "\"half'"},
                      ReadCase{"a lone quote stays", "common", "only", "\""},
                      ReadCase{"empty value is not missing", "common", "empty", ""},
                      ReadCase{"value after the first equals sign", "common", "eq", "a=b"},
                      ReadCase{"comment line is no key", "common", "; name", "<default>"},
                      ReadCase{"first of repeated keys wins", "common", "repeat", "first"},
                      ReadCase{"line without equals sign is no key", "common", "no equals sign here", "<default>"},
                      ReadCase{"section name trimmed", "item0", "name", "OK"},
                      ReadCase{"last line without line break", "ITEM1", "Name", "MENU"},
                      ReadCase{"missing key", "common", "mode", "<default>"},
                      ReadCase{"missing section", "ITEM2", "name", "<default>"},
                      ReadCase{"key of another section", "ITEM0", "itemcnt", "<default>"}));

// "0x10" and "$10" both read as hex 16. "16px" has trailing text and falls back to the default 5.
// The quotes around "-7" are stripped before parsing, giving -7.
TEST(IniFileReadTest, ReadIntegerUsesTheNumberRule) {
  auto ini = IniFile::from_text("[s]\na=0x10\nb=$10\nc=16px\nd=\"-7\"\n");
  EXPECT_EQ(ini->ReadInteger("s", "a", 5), 16);
  EXPECT_EQ(ini->ReadInteger("s", "b", 5), 16);
  EXPECT_EQ(ini->ReadInteger("s", "c", 5), 5);
  EXPECT_EQ(ini->ReadInteger("s", "d", 5), -7);
  EXPECT_EQ(ini->ReadInteger("s", "missing", 5), 5);
}

// A key above the first section header belongs to no section, not even to one named "".
TEST(IniFileReadTest, KeysBeforeAnySectionAreIgnored) {
  auto ini = IniFile::from_text("a=1\n[s]\nb=2\n");
  EXPECT_EQ(ini->ReadString("", "a", "none"), "none");
  EXPECT_EQ(ini->ReadString("s", "b", "none"), "2");
}

class IniFileOpenTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the created folder. A failed
  // ASSERT ends SetUp before `dir_` is set.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ini_file_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // Binary mode writes the CR and byte-order-mark bytes exactly as given.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(IniFileOpenTest, ReadsAFileWithCrLfAndByteOrderMark) {
  // The UTF-8 byte order mark sits right before "[common]" and must not become part of the section
  // name.
  auto ini = IniFile::open(write("a.ini", "\xEF\xBB\xBF[common]\r\nITEMCNT=3\r\n"));
  ASSERT_NE(ini, nullptr);
  EXPECT_EQ(ini->ReadString("common", "itemcnt", ""), "3");
}

TEST_F(IniFileOpenTest, MissingFileGivesNull) {
  EXPECT_EQ(IniFile::open((dir_ / "none.ini").string()), nullptr);
  EXPECT_EQ(IniFile::open(dir_.string()), nullptr);  // a folder is no file
  // Nor are a named pipe (opening it would wait for a writer) and a device.
  const std::string fifo = (dir_ / "pipe.ini").string();
  // A FIFO that open() must reject without blocking; the test would hang if the reader opened it
  // for reading.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(IniFile::open(fifo), nullptr);
  EXPECT_EQ(IniFile::open("/dev/zero"), nullptr);
}

}  // namespace
