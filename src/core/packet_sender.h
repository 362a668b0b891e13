#pragma once

#include <cstdint>
#include <mutex>

#include "reply_record.h"
#include "serial_transport.h"
#include "tool_log.h"

// Builds one packet and hands it to the port. Called by the tick thread (the link state machine)
// and the main thread (the test button), possibly at once.
class PacketSender {
 public:
  PacketSender(const RunSettings& settings, SerialTransport& port, ReplyRecord& reply, RxResetSignal& rx_reset,
               ToolLog& log)
      : settings_(settings), port_(port), reply_(reply), rx_reset_(rx_reset), log_(log) {}

  // The ready flag is cleared first, so an earlier reply never answers this request. With the port
  // closed that is all. Otherwise the receive framing is reset before the bytes are written; in
  // debug mode the hex dump goes to Memo2 and "Send Packet [name]" to Memo1.
  void send_pkt(int type, const uint8_t* data, int len, uint32_t p1, uint32_t p2);

 private:
  const RunSettings& settings_;
  SerialTransport& port_;
  ReplyRecord& reply_;
  RxResetSignal& rx_reset_;
  ToolLog& log_;
  std::mutex send_mutex_;  // keeps one send's bytes and lines together
};
