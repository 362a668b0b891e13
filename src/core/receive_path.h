#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/key_sink.h"
#include "core/reply_record.h"
#include "core/serial_transport.h"
#include "core/tool_log.h"

constexpr int KEY_SUB_RESET = 0xF7;
constexpr int KEY_SUB_CODE = 0xF1;
constexpr int KEY_LIGHT_ONLY = 3;
constexpr int KEY_CODE_RETEST = 0xEB;

// Frames received bytes into packets and decodes each complete one. Main thread only.
class ReceivePath : public ByteSink {
 public:
  ReceivePath(const RunSettings& settings, ReplyRecord& reply, ToolLog& log)
      : settings_(settings), reply_(reply), log_(log) {}

  // Null while there is no simulator window.
  void set_key_sink(KeySink* sink) { key_sink_ = sink; }

  // Frames the bytes in order, decoding each packet as its last byte arrives.
  void on_bytes(const uint8_t* data, int count) override;

  // Decodes the packet in rx_buf; does nothing unless rx_state is 2.
  void process_pkt();

  // The next byte is a length byte: a packet half received is dropped. Done just before each packet
  // is written, and at start-up.
  void reset_framing() { rx_state_ = 0; }

  int rx_state() const { return rx_state_; }
  int rx_count() const { return rx_count_; }
  int rx_len() const { return rx_len_; }

 private:
  void frame_byte(uint8_t b);
  void pairing_line();
  void key_report();

  const RunSettings& settings_;
  ReplyRecord& reply_;
  ToolLog& log_;
  KeySink* key_sink_ = nullptr;

  int rx_state_ = 0;
  std::array<uint8_t, 256> rx_buf_{};
  int rx_count_ = 0;
  int rx_len_ = 0;
  std::string rx_dump_;
};
