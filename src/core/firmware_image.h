#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/tool_log.h"

constexpr int kImageCapacity = 131072;
constexpr int kBlockSize = 56;

// CRC-16/MODBUS (reflected 0xA001, start 0xFFFF, no final XOR); 0xFFFF for a length of 0 or less.
uint16_t crc16(const uint8_t* data, int len);

// One loaded firmware file and its plan of 56-byte blocks. Never changed once published.
struct FirmwareImage {
  std::array<uint8_t, kImageCapacity> bin_buf{};
  int bin_size = 0;
  int bin_crc = 0xFFFF;
  int block_size = kBlockSize;
  int block_count = 1;     // bin_size / 56 + 1: a multiple of 56 ends in an empty block
  int last_block_len = 0;  // bin_size % 56
};

// The image the operator (or the console start) loaded. Main thread only: a download is handed the
// image it sends when it is started, and keeps it to its end, so a later load never changes the bytes
// under a running transfer.
class FirmwareStore {
 public:
  explicit FirmwareStore(ToolLog& log) : log_(log) {}

  // Loads the file whole. Adds "crc" + four hex digits to the log view on success. Returns the text
  // for panel 1 of the status bar: "Success Open: " + path, or "File Open ERROR!! ". A file that
  // cannot be opened, is no regular file (a directory, a named pipe, a device: never opened, so never
  // waited on), is larger than 131,072 bytes, cannot be read or changes while it is read loads
  // nothing: bin_loaded is false, the earlier image stays, and the log view gets the line that
  // refusal() gives.
  std::string open_binfile(const std::string& path);

  // The open-file button: no image is loaded from before the dialog on.
  void discard() { bin_loaded_ = false; }

  bool bin_loaded() const { return bin_loaded_; }
  // Why the last load was refused: the path and the reason ("fw.bin: no such file"); empty after a
  // load that succeeded.
  const std::string& refusal() const { return refusal_; }
  // The last successful load (kept after a failed one, when bin_loaded is false), or null.
  std::shared_ptr<const FirmwareImage> image() const { return image_; }

 private:
  ToolLog& log_;
  std::string refusal_;
  bool bin_loaded_ = false;
  std::shared_ptr<const FirmwareImage> image_;
};
