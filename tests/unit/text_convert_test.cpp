/*
 * Checks the text conversions: parse_int against a table of accepted and rejected forms, and
 * StrToInt giving the same values but throwing ConvertError with a fixed message. It also covers
 * IntToHex padding to a minimum digit count, and IntToStr.
 */
#include "core/text_convert.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct NumberCase {
  std::string text;
  // An empty value means the text must be rejected.
  std::optional<int32_t> value;
};

class ParseIntTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseIntTest, Reads) {
  EXPECT_EQ(parse_int(GetParam().text), GetParam().value) << "'" << GetParam().text << "'";
}

// Leading blanks and one sign are allowed, trailing characters are not. Hex may start with 0x, 0X,
// $, x or X and may use all 32 bits, so 0xFFFFFFFF wraps to -1 while decimal 2147483648 overflows
// and is refused. Leading zeros stay decimal, 0010 giving 10.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseIntTest,
    ::testing::Values(NumberCase{"7", 7}, NumberCase{"-3", -3}, NumberCase{"+12", 12}, NumberCase{"0x10", 16},
                      NumberCase{"0X1f", 31}, NumberCase{"$1F", 31}, NumberCase{"x1F", 31}, NumberCase{"X1f", 31},
                      NumberCase{"-0x10", -16}, NumberCase{"   42", 42}, NumberCase{"\t5", 5},
                      NumberCase{"2147483647", 2147483647}, NumberCase{"-2147483648", INT32_MIN},
                      NumberCase{"2147483648", std::nullopt}, NumberCase{"99999999999999999999", std::nullopt},
                      NumberCase{"0xFFFFFFFF", -1}, NumberCase{"0x80000000", INT32_MIN},
                      NumberCase{"0x100000000", std::nullopt}, NumberCase{"", std::nullopt},
                      NumberCase{"   ", std::nullopt}, NumberCase{"-", std::nullopt}, NumberCase{"0x", std::nullopt},
                      NumberCase{"$", std::nullopt}, NumberCase{"16px", std::nullopt}, NumberCase{"12 ", std::nullopt},
                      NumberCase{"0x1G", std::nullopt}, NumberCase{"K1", std::nullopt}, NumberCase{"--1", std::nullopt},
                      NumberCase{"0010", 10}));

TEST(StrToIntTest, ThrowsWithTheClassLibraryMessage) {
  EXPECT_EQ(StrToInt("0x20"), 32);
  try {
    StrToInt("K1");
    FAIL() << "no exception";
  } catch (const ConvertError& e) {
    EXPECT_STREQ(e.what(), "'K1' is not a valid integer value");
  }
}

TEST(IntToHexTest, AtLeastTheDigitsAskedFor) {
  EXPECT_EQ(IntToHex(0x4B37, 4), "4B37");
  EXPECT_EQ(IntToHex(0x0A1, 4), "00A1");
  EXPECT_EQ(IntToHex(5, 2), "05");
  // Digits beyond the count asked for are kept, never cut: 0x102 asked for 2 still gives three
  // digits.
  EXPECT_EQ(IntToHex(0x102, 2), "102");
  EXPECT_EQ(IntToHex(0x10D0, 2), "10D0");
  EXPECT_EQ(IntToHex(0xFF, 2), "FF");
  EXPECT_EQ(IntToStr(-12), "-12");
}

}  // namespace
