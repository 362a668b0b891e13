#pragma once

#include <cstdint>
#include <functional>

#include "core/link_events.h"
#include "core/receive_path.h"
#include "core/reply_record.h"
#include "core/serial_transport.h"
#include "core/tool_log.h"

// Sends packets in two halves. send_pkt builds one on the thread that sends (the tick for the link
// state machine, the main thread for the test button) and hands it to the main thread through the
// link's event queue; write_packet, on the main thread, writes it to the port. The serial port and the
// receive framing are the main thread's alone, so the framing is reset just before the bytes go out,
// never inside the framing of a received byte.
class PacketSender {
 public:
  PacketSender(const RunSettings& settings, SerialTransport& port, ReplyRecord& reply, ReceivePath& receiver,
               ToolLog& log)
      : settings_(settings), port_(port), reply_(reply), receiver_(receiver), log_(log) {}

  // The ready flag is cleared first, so an earlier reply never answers this request, also when the
  // port turns out to be closed. `port_closes` is the count of closed ports the sender has been told
  // of (the Packet event's stamp).
  void send_pkt(int type, const uint8_t* data, int len, uint32_t p1, uint32_t p2, uint64_t port_closes);

  // Main thread: writes a Packet event to the port, unless the port is closed or has been closed
  // since the packet was sent (`port_closes` is the count now). Just before the write the receive
  // framing starts over; in debug mode the hex dump goes to the trace before it and "Send Packet
  // [name]" to the log view after it, through `out`. A packet that is not written leaves no line.
  void write_packet(const LinkEvent& packet, uint64_t port_closes, const std::function<void(LinkEvent)>& out);

 private:
  const RunSettings& settings_;
  SerialTransport& port_;
  ReplyRecord& reply_;
  ReceivePath& receiver_;
  ToolLog& log_;
};
