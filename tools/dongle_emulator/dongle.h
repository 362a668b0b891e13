#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "emulator_options.h"
#include "hex_bytes.h"

namespace dongle_emu {

// Where the dongle's output goes: the line, the packet log, the image file.
class LinkSink {
 public:
  virtual ~LinkSink() = default;
  virtual void transmit(const Bytes& bytes) = 0;
  // One log line: a tag (RX, TX, DROP, INJ, DISCARD) and the bytes.
  virtual void record(const char* tag, const std::uint8_t* data, std::size_t size) = 0;
  // A validation request arrived; called before its reply is transmitted.
  virtual void validation_arrived() = 0;
};

// The flash image as the blocks rebuild it.
class ImageStore {
 public:
  // Largest image the protocol can describe: 65535 blocks of 255 bytes.
  static constexpr std::size_t kMaxSize = 65535u * 255u;

  void start(std::uint16_t block_count, std::uint8_t block_size);
  // 0 stored; 2 no update started, index beyond the count or block longer than the block size.
  std::uint8_t store(std::uint16_t index, const std::uint8_t* data, std::size_t size);
  // The blocks in order up to the end of the highest-numbered block received; gaps read 0xFF.
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return end_; }
  bool dirty() const { return dirty_; }
  void mark_written() { dirty_ = false; }

 private:
  bool started_ = false;
  std::uint16_t block_count_ = 0;
  std::uint8_t block_size_ = 0;
  int highest_index_ = -1;
  std::size_t end_ = 0;
  bool dirty_ = false;
  Bytes bytes_;
};

// A healthy dongle with switchable faults. Frames the incoming bytes the way the tool frames its
// own (a length byte, then that many bytes; a length of 0 still takes one byte) and answers each
// complete request through the sink.
class Dongle {
 public:
  using Clock = std::chrono::steady_clock;

  Dongle(const EmulatorOptions& options, LinkSink& sink);

  void receive(const std::uint8_t* data, std::size_t size, Clock::time_point now);
  // Forgets a half-received request once no byte has come for the frame time-out, so that a packet
  // cut short does not throw the framing off for good.
  void expire(Clock::time_point now);
  std::optional<Clock::time_point> frame_deadline() const;

  bool close_requested() const { return close_requested_; }
  const ImageStore& image() const { return image_; }
  ImageStore& image() { return image_; }
  std::uint64_t packets_received() const { return packets_received_; }
  std::uint64_t replies_sent() const { return replies_sent_; }
  std::uint64_t replies_dropped() const { return replies_dropped_; }

 private:
  struct Reply {
    Bytes bytes;
    int status_index = -1;  // place of the status byte, -1 when the reply has none
  };

  void handle_packet();
  std::optional<Reply> answer(std::uint8_t type, const std::uint8_t* payload, std::size_t payload_size);
  bool withheld(std::uint8_t type, std::uint32_t nth) const;

  const EmulatorOptions& options_;
  LinkSink& sink_;

  std::array<std::uint8_t, 256> frame_{};
  std::size_t frame_count_ = 0;  // bytes of the current packet so far, 0: waiting for a length byte
  std::size_t frame_total_ = 0;  // length byte + 1, at least 2
  Clock::time_point last_byte_{};

  std::array<std::uint32_t, 256> seen_{};
  ImageStore image_;
  std::uint16_t ota_done_ = 0;
  bool close_requested_ = false;
  std::uint64_t packets_received_ = 0;
  std::uint64_t replies_sent_ = 0;
  std::uint64_t replies_dropped_ = 0;
};

}  // namespace dongle_emu
