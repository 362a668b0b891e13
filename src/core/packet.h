#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Link packets: a length byte (the bytes that follow it), a type byte, the payload. 16-bit fields
// go low byte first. No start byte and no packet checksum.
enum PacketType : int {
  PKT_Invalid = 0x00,
  PKT_Start_Update_Request = 0x01,
  PKT_Start_Update_Confirm = 0x02,
  PKT_Update_Block_Request = 0x03,
  PKT_Update_Block_Confirm = 0x04,
  PKT_Update_Validation_Request = 0x05,
  PKT_Update_Validation_Confirm = 0x06,
  PKT_Start_OTA_Request = 0x07,
  PKT_Start_OTA_Confirm = 0x08,
  PKT_OTA_Complete_Request = 0x09,
  PKT_OTA_Complete_Indication = 0x0A,
  PKT_Get_Firmware_Revision_Request = 0x0B,
  PKT_Get_Firmware_Revision_Confirm = 0x0C,
  PKT_Pairing_Key_Code = 0x20,
  PKT_Valid_Key_Code = 0x21,
  PKT_SET_VENDOR_ID_Request = 0x30,
  PKT_SET_VENDOR_ID_Confirm = 0x31,
};

// Display names of the types 0 to 13 for the debug lines.
extern const std::string str_table[14];

// Largest data block an update-block request carries.
constexpr int kMaxBlockData = 249;

// The bytes of one packet as the sender builds it; empty for a type without a layout and for a
// block request whose `len` is negative, above kMaxBlockData, or not 0 with no `data`. `data`/`len`
// are read only for PKT_Update_Block_Request. Values wider than their field keep their low bytes.
std::vector<uint8_t> build_packet(int type, const uint8_t* data, int len, uint32_t p1, uint32_t p2);
