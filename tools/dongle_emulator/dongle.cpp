/*
 * Emulates the dongle: receive() cuts bytes into length-prefixed frames and hands each complete
 * one to handle_packet(), which logs and counts it, gets a reply from answer(), then applies the
 * configured status overrides, injections, drops and close request. ImageStore rebuilds the image
 * from block requests for the validation CRC, and expire() discards a partial frame once
 * frame_deadline() has passed.
 */
#include "dongle.h"

#include <algorithm>

#include "crc16_modbus.h"

namespace dongle_emu {
namespace {

std::uint8_t lo(unsigned v) { return static_cast<std::uint8_t>(v & 0xFFu); }
std::uint8_t hi(unsigned v) { return static_cast<std::uint8_t>((v >> 8) & 0xFFu); }

}  // namespace

void ImageStore::start(std::uint16_t block_count, std::uint8_t block_size) {
  started_ = true;
  block_count_ = block_count;
  block_size_ = block_size;
  highest_index_ = -1;
  end_ = 0;
  bytes_.clear();
  dirty_ = true;
}

std::uint8_t ImageStore::store(std::uint16_t index, const std::uint8_t* data, std::size_t size) {
  if (!started_ || index >= block_count_ || size > block_size_) return 2;
  std::size_t offset = static_cast<std::size_t>(index) * block_size_;
  std::size_t block_end = offset + size;  // at most kMaxSize
  // Growing fills any gap with 0xFF: with block size 16, storing block 3 first resizes to 64 bytes
  // and leaves bytes 0 to 47 at 0xFF.
  if (bytes_.size() < block_end) bytes_.resize(block_end, 0xFF);
  std::copy(data, data + size, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  // Only the highest index seen moves end_, and >= lets a resent last block change it: with block
  // size 16, a 10-byte block 5 gives 90, then a 16-byte block 5 gives 96.
  if (static_cast<int>(index) >= highest_index_) {
    highest_index_ = index;
    end_ = block_end;
  }
  dirty_ = true;
  return 0;
}

Dongle::Dongle(const EmulatorOptions& options, LinkSink& sink) : options_(options), sink_(sink) {}

void Dongle::receive(const std::uint8_t* data, std::size_t size, Clock::time_point now) {
  // An empty read does not refresh last_byte_, so it cannot push the frame deadline back.
  if (size == 0) return;
  last_byte_ = now;
  for (std::size_t i = 0; i < size && !close_requested_; ++i) {
    // Length byte L makes a frame of L+1 bytes, with 0 counted as 1, so a frame always holds the
    // type at frame_[1] and never exceeds the 256-byte buffer.
    if (frame_count_ == 0) frame_total_ = std::max<std::size_t>(data[i], 1) + 1;
    frame_[frame_count_++] = data[i];
    if (frame_count_ == frame_total_) {
      handle_packet();
      frame_count_ = 0;
    }
  }
}

void Dongle::expire(Clock::time_point now) {
  auto deadline = frame_deadline();
  if (!deadline || now < *deadline) return;
  sink_.record("DISCARD", frame_.data(), frame_count_);
  frame_count_ = 0;
}

std::optional<Dongle::Clock::time_point> Dongle::frame_deadline() const {
  if (frame_count_ == 0 || options_.frame_timeout_ms == 0) return std::nullopt;
  return last_byte_ + std::chrono::milliseconds(options_.frame_timeout_ms);
}

bool Dongle::withheld(std::uint8_t type, std::uint32_t nth) const {
  if (std::find(options_.mutes.begin(), options_.mutes.end(), type) != options_.mutes.end()) return true;
  return std::any_of(options_.drops.begin(), options_.drops.end(),
                     [&](const Occurrence& d) { return d.type == type && d.nth == nth; });
}

void Dongle::handle_packet() {
  ++packets_received_;
  sink_.record("RX", frame_.data(), frame_count_);
  const std::uint8_t type = frame_[1];
  // Counts are kept per raw type byte and stop at the maximum, so K in drops, injections and
  // close_after matches the K-th request of that type.
  std::uint32_t& count = seen_[type];
  if (count < 0xFFFFFFFFu) ++count;
  const std::uint32_t nth = count;

  std::optional<Reply> reply = answer(type, frame_.data() + 2, frame_count_ - 2);
  if (reply && reply->status_index >= 0) {
    for (const StatusOverride& s : options_.statuses) {
      if (s.type == type) reply->bytes[static_cast<std::size_t>(reply->status_index)] = s.status;
    }
  }
  // Injections go out before the reply, also when that reply is withheld or the type gets none.
  for (const Injection& inj : options_.injections) {
    if (inj.at.type == type && inj.at.nth == nth) {
      sink_.record("INJ", inj.bytes.data(), inj.bytes.size());
      sink_.transmit(inj.bytes);
    }
  }
  if (reply) {
    if (withheld(type, nth)) {
      ++replies_dropped_;
      sink_.record("DROP", reply->bytes.data(), reply->bytes.size());
    } else {
      ++replies_sent_;
      sink_.record("TX", reply->bytes.data(), reply->bytes.size());
      sink_.transmit(reply->bytes);
    }
  }
  if (options_.close_after && options_.close_after->type == type && options_.close_after->nth == nth) {
    close_requested_ = true;
  }
}

// Payload fields missing from a short request read as 0; a short block request is refused.
std::optional<Dongle::Reply> Dongle::answer(std::uint8_t type, const std::uint8_t* p, std::size_t n) {
  // Reads a little-endian 16-bit field at k: with n == 1 and p[0] == 0x34 it reads 0x0034.
  auto field16 = [&](std::size_t k) -> unsigned { return (k < n ? p[k] : 0u) | ((k + 1 < n ? p[k + 1] : 0u) << 8); };
  switch (type) {
    case 0x01: {
      if (n < 3) return Reply{{0x02, 0x02, 0x01}, 2};
      image_.start(static_cast<std::uint16_t>(field16(0)), p[2]);
      return Reply{{0x02, 0x02, 0x00}, 2};
    }
    case 0x03: {
      const unsigned index = field16(0);
      std::uint8_t status = 2;
      // A block request is index low, index high, data, then a check byte that XORs the data, so n
      // == 5 carries 2 data bytes.
      if (n >= 3) {
        const std::uint8_t* block = p + 2;
        const std::size_t size = n - 3;
        std::uint8_t check = 0;
        for (std::size_t k = 0; k < size; ++k) check ^= block[k];
        status = check != p[n - 1] ? 1 : image_.store(static_cast<std::uint16_t>(index), block, size);
      }
      return Reply{{0x04, 0x04, lo(index), hi(index), status}, 4};
    }
    case 0x05: {
      // Before any block is stored the image is empty and the CRC stays at 0xFFFF.
      const std::uint16_t crc = crc16_modbus(image_.data(), image_.size());
      const std::uint8_t status = (n >= 2 && field16(0) == crc) ? 0 : 1;
      sink_.validation_arrived();
      return Reply{{0x02, 0x06, status}, 2};
    }
    case 0x07:
      ota_done_ = 0;
      return Reply{{0x04, 0x08, 0x00, lo(options_.ota_total), hi(options_.ota_total)}, 2};
    case 0x09:
      // Progress is capped at the total in unsigned arithmetic: total 25, step 10 gives 10, 20,
      // 25, 25.
      ota_done_ = static_cast<std::uint16_t>(std::min<unsigned>(ota_done_ + options_.ota_step, options_.ota_total));
      return Reply{{0x04, 0x0A, 0x00, lo(ota_done_), hi(ota_done_)}, 2};
    case 0x0B:
      return Reply{{0x03, 0x0C, lo(options_.revision), hi(options_.revision)}, -1};
    case 0x30: {
      const unsigned id = field16(0);
      return Reply{{0x03, 0x31, lo(id), hi(id)}, -1};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace dongle_emu
