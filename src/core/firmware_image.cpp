#include "core/firmware_image.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/regular_file.h"
#include "core/text_convert.h"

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

// A file read whole into a fresh image, or why it was refused.
struct ImageRead {
  std::shared_ptr<FirmwareImage> image;
  std::string refusal;
};

ImageRead refused(std::string reason) { return {nullptr, std::move(reason)}; }

std::string system_reason(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "no such file";
    case EACCES:
    case EPERM:
      return "permission denied";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return text;
    }
  }
}

// 131072 -> "131,072".
std::string grouped(long long n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

// The buffer is never written past its end, and no file is taken for the image unless it was read
// whole and did not change while it was read: a file still being written or rewritten in place would
// otherwise go out torn or cut short.
ImageRead read_image(const std::string& path) {
  if (path.empty()) return refused("no firmware file given");
  RegularFile file(path);
  switch (file.result()) {
    case RegularFile::Result::Missing:
    case RegularFile::Result::Unreadable:
      return refused(system_reason(file.error()));
    case RegularFile::Result::NotRegular:
      return refused("not a regular file");
    case RegularFile::Result::Opened:
      break;
  }
  const std::string limit = grouped(kImageCapacity);
  if (file.size() > kImageCapacity) {
    return refused("too large: " + grouped(file.size()) + " bytes where at most " + limit + " fit");
  }
  // To the end, not to the size: a file whose size reads 0 (as under /proc) still has content, and
  // a byte after the limit shows a file too large for it.
  auto image = std::make_shared<FirmwareImage>();
  const std::optional<size_t> count = file.read_into(image->bin_buf.data(), image->bin_buf.size());
  char beyond = 0;
  const std::optional<size_t> more = count ? file.read_into(&beyond, 1) : std::nullopt;
  if (!more) return refused("cannot be read: " + system_reason(file.error()));
  if (file.changed_since_open()) return refused("changed while being read");
  if (*more > 0) return refused("too large: more than " + limit + " bytes");
  image->bin_size = static_cast<int>(*count);
  return {std::move(image), {}};
}

}  // namespace

std::string FirmwareStore::open_binfile(const std::string& path) {
  bin_loaded_ = false;
  ImageRead read = read_image(path);
  if (!read.image) {
    refusal_ = path.empty() ? read.refusal : path + ": " + read.refusal;
    log_.view_line(refusal_);
    return "File Open ERROR!! ";
  }
  std::shared_ptr<FirmwareImage> image = std::move(read.image);
  image->bin_crc = crc16(image->bin_buf.data(), image->bin_size);
  log_.view_line("crc" + IntToHex(image->bin_crc, 4));
  image->block_size = kBlockSize;
  image->block_count = image->bin_size / kBlockSize + 1;
  image->last_block_len = image->bin_size % kBlockSize;

  image_ = std::move(image);
  bin_loaded_ = true;
  refusal_.clear();
  return "Success Open: " + path;
}
