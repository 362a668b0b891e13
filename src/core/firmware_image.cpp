#include "firmware_image.h"

#include "regular_file.h"
#include "text_convert.h"

uint16_t crc16(const uint8_t* data, int len) {
  static constexpr uint16_t kTable[2] = {0x0000, 0xA001};
  uint16_t crc = 0xFFFF;
  for (int i = 0; i < len; ++i) {
    uint8_t b = data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc >> 1) ^ kTable[(crc ^ b) & 1]);
      b = static_cast<uint8_t>(b >> 1);
    }
  }
  return crc;
}

namespace {

// Reads the whole file into a fresh image, or gives null. Anything that is not a regular file, a
// size above 131,072 or a short read is refused, so the buffer is never written past its end and a
// half-read file is never taken for the image.
std::shared_ptr<FirmwareImage> read_image(const std::string& path) {
  RegularFile file(path);
  if (!file.opened() || file.size() > kImageCapacity) return nullptr;
  auto image = std::make_shared<FirmwareImage>();
  if (!file.read_exact(image->bin_buf.data(), static_cast<size_t>(file.size()))) return nullptr;
  image->bin_size = static_cast<int>(file.size());
  return image;
}

}  // namespace

std::string FirmwareStore::open_binfile(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bin_file_name_ = path;
    bin_loaded_ = false;
  }
  // The file is read without the lock: the tick only takes the published image and never waits on IO.
  std::shared_ptr<FirmwareImage> image = read_image(path);
  if (!image) return "File Open ERROR!! ";

  image->bin_crc = crc16(image->bin_buf.data(), image->bin_size);
  log_.memo1("crc" + IntToHex(image->bin_crc, 4));
  image->block_size = kBlockSize;
  image->block_count = image->bin_size / kBlockSize + 1;
  image->last_block_len = image->bin_size % kBlockSize;

  std::lock_guard<std::mutex> lock(mutex_);
  image_ = std::move(image);
  bin_loaded_ = true;
  return "Success Open: " + path;
}

void FirmwareStore::discard() {
  std::lock_guard<std::mutex> lock(mutex_);
  bin_loaded_ = false;
}

bool FirmwareStore::bin_loaded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bin_loaded_;
}

std::string FirmwareStore::bin_file_name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bin_file_name_;
}

std::shared_ptr<const FirmwareImage> FirmwareStore::image() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return image_;
}
