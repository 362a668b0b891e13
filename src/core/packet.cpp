/*
 * Builds the bytes of each outgoing packet, one fixed layout per type, and holds the type names
 * that the debug lines show. Every layout begins with the count of bytes after the length byte.
 * Only the block request has a variable size and a check byte.
 */
#include "core/packet.h"

// Indexed by type for types 0 to 12; the sender names any other type by index 13.
const std::string str_table[14] = {
    "Invalid Pkt",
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
    "Special Pkt",
};

namespace {

// Fields are cut to their width on the wire without a check.
uint8_t lo(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t hi(uint32_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

// The layout is length, type, index low, index high, the data, then the check byte. Three data
// bytes give a length byte of 0x07 and an 8-byte packet; the largest block, 249 bytes, gives 253,
// which still fits a byte.
std::vector<uint8_t> block_request(const uint8_t* data, int len, uint32_t index) {
  if (len < 0 || len > kMaxBlockData || (len > 0 && data == nullptr)) return {};
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(len) + 5);
  out.push_back(static_cast<uint8_t>(len + 4));
  out.push_back(PKT_Update_Block_Request);
  out.push_back(lo(index));
  out.push_back(hi(index));
  uint8_t check = 0;  // XOR of the data bytes only
  for (int i = 0; i < len; ++i) {
    out.push_back(data[i]);
    check ^= data[i];
  }
  out.push_back(check);
  return out;
}

}  // namespace

std::vector<uint8_t> build_packet(int type, const uint8_t* data, int len, uint32_t p1, uint32_t p2) {
  const uint8_t t = static_cast<uint8_t>(type);
  switch (type) {
    case PKT_Start_Update_Request:
    case PKT_Update_Block_Confirm:
      // p1 fills two bytes and p2 only its low byte: type 0x01 with p1 0x1234 and p2 0x56 gives 04
      // 01 34 12 56.
      return {0x04, t, lo(p1), hi(p1), lo(p2)};
    case PKT_Update_Block_Request:
      return block_request(data, len, p1);
    case PKT_Update_Validation_Request:
    case PKT_SET_VENDOR_ID_Request:
      return {0x03, t, lo(p1), hi(p1)};
    case PKT_Start_OTA_Request:
    case PKT_OTA_Complete_Request:
    case PKT_Get_Firmware_Revision_Request:
      return {0x01, t};
    case PKT_Start_Update_Confirm:
    case PKT_Update_Validation_Confirm:
    case PKT_Start_OTA_Confirm:
    case PKT_Get_Firmware_Revision_Confirm:
      return {0x02, t, lo(p1)};
    case PKT_OTA_Complete_Indication:
      // Here the single byte comes first and the 16-bit field second, the reverse of the layout
      // above.
      return {0x04, t, lo(p1), lo(p2), hi(p2)};
    default:
      // The key-code types and PKT_SET_VENDOR_ID_Confirm land here; write_packet puts nothing on
      // the port for the empty result.
      return {};
  }
}
