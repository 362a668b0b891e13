/*
 * Checks the vendor lookups. vendor_index_for_text accepts one of four names as a whole word, in
 * any letter case and with blanks around it trimmed, and gives its index 0 to 3, or nothing for
 * any other text. vendor_id_for_index gives each of those indices its vendor ID and nothing
 * outside 0 to 3.
 */
#include "core/vendor_ids.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "param_name.h"

namespace {

struct TextCase {
  const char* name;
  std::string text;
  // Empty when the text names no vendor.
  std::optional<int> index;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class VendorTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(VendorTextTest, NamesAVendorInAnyCaseOrNone) {
  EXPECT_EQ(vendor_index_for_text(GetParam().text), GetParam().index);
}

// Partial names, two names, a blank inside, non-ASCII bytes and an embedded NUL all fail. The last
// case builds its string with an explicit length of 5, so the NUL is kept rather than ending the
// text.
INSTANTIATE_TEST_SUITE_P(
    Texts, VendorTextTest,
    ::testing::Values(TextCase{"cisco", "Cisco", 0}, TextCase{"motorola", "Motorola", 1},
                      TextCase{"technicolor", "Technicolor", 2}, TextCase{"pace", "Pace", 3},
                      TextCase{"lower_case", "pace", 3}, TextCase{"upper_case", "TECHNICOLOR", 2},
                      TextCase{"mixed_case", "mOtOrOlA", 1}, TextCase{"blanks_around", " \tCisco  ", 0},
                      TextCase{"other_vendor", "Sony", std::nullopt}, TextCase{"any_text", "Xyz", std::nullopt},
                      TextCase{"empty", "", std::nullopt}, TextCase{"blanks_only", "   ", std::nullopt},
                      TextCase{"prefix", "Pac", std::nullopt}, TextCase{"longer", "Paces", std::nullopt},
                      TextCase{"two_names", "Cisco Pace", std::nullopt},
                      TextCase{"blank_inside", "Moto rola", std::nullopt},
                      TextCase{"full_width_letters", "\xEF\xBC\xB0\xEF\xBD\x81\xEF\xBD\x83\xEF\xBD\x85", std::nullopt},
                      TextCase{"nul_inside", std::string("Pace\0", 5), std::nullopt}),
    NameField());

TEST(VendorTableTest, EachItemHasItsIdAndNoOtherIndexHasOne) {
  EXPECT_EQ(vendor_id_for_index(0), 0x10D0);
  EXPECT_EQ(vendor_id_for_index(1), 0x10BC);
  EXPECT_EQ(vendor_id_for_index(2), 0x10CB);
  EXPECT_EQ(vendor_id_for_index(3), 0x10FD);
  // Negative and too-large indices alike give nothing.
  for (int index : {-1, -2, 4, 1000}) EXPECT_EQ(vendor_id_for_index(index), std::nullopt) << index;
}

}  // namespace
