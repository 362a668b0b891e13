/*
 * Checks the crc16 under test against fixed values and against a separately written table-driven
 * CRC (reflected polynomial 0xA001, start value 0xFFFF, no final XOR). The cases cover short
 * inputs, lengths of zero and below, and a full 131072-byte image.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/firmware_image.h"
#include "param_name.h"
#include "test_bytes.h"

namespace {

// A byte-wise table version of the same CRC, written independently of the bit-by-bit one under test.
uint16_t reference_crc(const std::vector<uint8_t>& bytes) {
  // The table is built once, on the first call. Entry i is i shifted right eight times, with
  // 0xA001 XORed in after each shift that drops a 1 bit, so entry 0 stays 0.
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(256);
    for (int i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i);
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
      t[i] = c;
    }
    return t;
  }();
  uint16_t crc = 0xFFFF;
  // Each byte picks a table entry from the low byte of crc and shifts the rest down. With no
  // bytes, the start value 0xFFFF comes back, as the Empty case expects.
  for (uint8_t b : bytes) crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ b) & 0xFF]);
  return crc;
}

struct CrcCase {
  std::string name;
  std::vector<uint8_t> bytes;
  int len;  // may differ from bytes.size() to test lengths of 0 and below
  uint16_t expected;
};

class Crc16Test : public testing::TestWithParam<CrcCase> {};

TEST_P(Crc16Test, KnownValues) {
  const CrcCase& c = GetParam();
  EXPECT_EQ(crc16(c.bytes.data(), c.len), c.expected);
}

std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// BelowX1000's expected value has a leading zero hex digit. PrefixOnly passes nine bytes but a
// length of 4, so only "1234" may count.
INSTANTIATE_TEST_SUITE_P(Values, Crc16Test,
                         testing::Values(CrcCase{"CheckString", text("123456789"), 9, 0x4B37},
                                         CrcCase{"Empty", {}, 0, 0xFFFF},
                                         CrcCase{"NegativeLength", text("123456789"), -1, 0xFFFF},
                                         CrcCase{"ZeroLengthIgnoresBytes", text("123456789"), 0, 0xFFFF},
                                         CrcCase{"OneZeroByte", {0x00}, 1, 0x40BF},
                                         CrcCase{"BelowX1000", {0xE1}, 1, 0x087F},
                                         CrcCase{"PrefixOnly", text("123456789"), 4, reference_crc(text("1234"))}),
                         NameField());

TEST(Crc16WholeImage, MatchesTableVersionOverFullSizeImage) {
  const Bytes image = pattern(131072);
  EXPECT_EQ(crc16(image.data(), static_cast<int>(image.size())), 0xB38A);
  EXPECT_EQ(crc16(image.data(), static_cast<int>(image.size())), reference_crc(image));
}

}  // namespace
