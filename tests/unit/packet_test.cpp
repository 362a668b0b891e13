/*
 * Checks build_packet byte for byte against a table of calls, one case per packet type, and checks
 * the display-name table str_table. Each case compares the whole returned vector, so an empty
 * expectation means the call must yield no packet at all. The expected layouts show a leading
 * count of the bytes after it, then the type byte, then the type's fields, with numbers written
 * low byte first and cut to their field width.
 */
#include "core/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "param_name.h"
#include "test_bytes.h"

namespace {

struct LayoutCase {
  std::string name;
  // Brace order is type, data, len, p1, p2; data is handed over as a pointer, so len need not
  // equal data.size().
  PacketCall call;
  Bytes expected;
};

class PacketLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(PacketLayoutTest, Bytes) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(build_packet(c.call.type, c.call.data.data(), c.call.len, c.call.p1, c.call.p2), c.expected);
}

// These five bytes XOR to 0x04 (0^1^2^3^4), the trailing byte expected in TestButtonBlock; types
// without data ignore them, as Validation and StartOta show.
const Bytes kTestData = {0x00, 0x01, 0x02, 0x03, 0x04};

// For block requests (0x03) the count is len plus 4, e.g. 56 gives 0x3C and 249 gives 0xFD; 249 is
// the largest len accepted, and 250 or -1 yields nothing. p1 keeps its low 16 bits, so 65536
// becomes 0x00 0x00.
INSTANTIATE_TEST_SUITE_P(
    Requests, PacketLayoutTest,
    testing::Values(
        LayoutCase{"StartUpdate560", {0x01, {}, 0, 11, 56}, {0x04, 0x01, 0x0B, 0x00, 0x38}},
        LayoutCase{"StartUpdateFull", {0x01, {}, 0, 2341, 56}, {0x04, 0x01, 0x25, 0x09, 0x38}},
        LayoutCase{"StartUpdateFieldsCut", {0x01, {}, 0, 0x12345678, 0x1FF}, {0x04, 0x01, 0x78, 0x56, 0xFF}},
        LayoutCase{
            "FirstBlock", {0x03, pattern(56), 56, 0, 0}, concat({{0x3C, 0x03, 0x00, 0x00}, pattern(56), {0x20}})},
        LayoutCase{"EmptyLastBlock", {0x03, {}, 0, 10, 0}, {0x04, 0x03, 0x0A, 0x00, 0x00}},
        LayoutCase{"BlockIndex65536", {0x03, {}, 0, 65536, 0}, {0x04, 0x03, 0x00, 0x00, 0x00}},
        LayoutCase{"BlockIndexHighByte", {0x03, {0xAA}, 1, 0x0102, 0}, {0x05, 0x03, 0x02, 0x01, 0xAA, 0xAA}},
        LayoutCase{
            "LargestBlock", {0x03, pattern(249), 249, 1, 0}, concat({{0xFD, 0x03, 0x01, 0x00}, pattern(249), {0xEB}})},
        LayoutCase{"BlockTooLarge", {0x03, pattern(250), 250, 0, 0}, {}},
        LayoutCase{"BlockNegativeLength", {0x03, pattern(4), -1, 0, 0}, {}},
        LayoutCase{"TestButtonBlock",
                   {0x03, kTestData, 5, 0, 0},
                   {0x09, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x04}},
        LayoutCase{"Validation", {0x05, kTestData, 5, 0xB38A, 0}, {0x03, 0x05, 0x8A, 0xB3}},
        LayoutCase{"StartOta", {0x07, kTestData, 5, 7, 8}, {0x01, 0x07}},
        LayoutCase{"OtaComplete", {0x09, {}, 0, 0, 0}, {0x01, 0x09}},
        LayoutCase{"FirmwareRevision", {0x0B, {}, 0, 0, 0}, {0x01, 0x0B}},
        LayoutCase{"VendorId", {0x30, {}, 0, 0x10D0, 0}, {0x03, 0x30, 0xD0, 0x10}}),
    NameField());

// Types 0x02, 0x06 and 0x0C keep only the low byte of p1 (0x1234 gives 0x34); 0x04 writes two
// bytes of p1 then one of p2, and 0x0A writes one byte of p1 then two of p2.
INSTANTIATE_TEST_SUITE_P(
    DongleSide, PacketLayoutTest,
    testing::Values(LayoutCase{"StartUpdateConfirm", {0x02, kTestData, 5, 0x1234, 0x56}, {0x02, 0x02, 0x34}},
                    LayoutCase{"BlockConfirm", {0x04, kTestData, 5, 0x1234, 0x0156}, {0x04, 0x04, 0x34, 0x12, 0x56}},
                    LayoutCase{"ValidationConfirm", {0x06, {}, 0, 0x01, 0}, {0x02, 0x06, 0x01}},
                    LayoutCase{"StartOtaConfirm", {0x08, kTestData, 5, 0, 0}, {0x02, 0x08, 0x00}},
                    LayoutCase{"OtaIndication", {0x0A, {}, 0, 0x0103, 0xABCD}, {0x04, 0x0A, 0x03, 0xCD, 0xAB}},
                    LayoutCase{"RevisionConfirm", {0x0C, {}, 0, 0x0201, 0}, {0x02, 0x0C, 0x01}}),
    NameField());

// 0x103 is not taken as 0x03, nor -1 as 0xFF, so the type is not cut to a byte before the lookup.
INSTANTIATE_TEST_SUITE_P(NoLayout, PacketLayoutTest,
                         testing::Values(LayoutCase{"Invalid", {0x00, kTestData, 5, 1, 1}, {}},
                                         LayoutCase{"Special", {0x0D, kTestData, 5, 1, 1}, {}},
                                         LayoutCase{"PairingKeyCode", {0x20, kTestData, 5, 1, 1}, {}},
                                         LayoutCase{"ValidKeyCode", {0x21, kTestData, 5, 1, 1}, {}},
                                         LayoutCase{"VendorIdConfirm", {0x31, kTestData, 5, 1, 1}, {}},
                                         LayoutCase{"Type255", {0xFF, kTestData, 5, 1, 1}, {}},
                                         LayoutCase{"Negative", {-1, kTestData, 5, 1, 1}, {}},
                                         LayoutCase{"BlockTypePlus256", {0x103, kTestData, 5, 1, 1}, {}}),
                         NameField());

TEST(PacketTest, DataIsReadOnlyForBlockRequests) {
  // A null data pointer with a length is harmless for every other type.
  EXPECT_EQ(build_packet(0x01, nullptr, 200, 1, 56), (Bytes{0x04, 0x01, 0x01, 0x00, 0x38}));
  // With len 0 a block request takes no data, so a null pointer is accepted and the trailing byte
  // is 0x00, as in EmptyLastBlock.
  EXPECT_EQ(build_packet(0x03, nullptr, 0, 2, 0), (Bytes{0x04, 0x03, 0x02, 0x00, 0x00}));
}

TEST(PacketTest, DisplayNames) {
  const std::vector<std::string> expected = {"Invalid Pkt",
                                             "Start Update Request",
                                             "Start Update Confirm",
                                             "Update Block Request",
                                             "Update Block Confirm",
                                             "Update Validation Request",
                                             "Update Validation Confirm",
                                             "Start OTA Request",
                                             "Start OTA Confirm",
                                             "OTA_Complete_Request",
                                             "OTA Complete Indication",
                                             "Get Firmware Revision Request",
                                             "Get Firmware Revision Confirm",
                                             "Special Pkt"};
  // ASSERT stops the test here on a size mismatch, so the loop never indexes past str_table; entry
  // i names packet type i, from 0x00 to 0x0D.
  ASSERT_EQ(std::size(str_table), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(str_table[i], expected[i]) << "entry " << i;
}

}  // namespace
