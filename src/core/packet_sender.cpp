#include "packet_sender.h"

#include <vector>

#include "packet.h"
#include "text_convert.h"

void PacketSender::send_pkt(int type, const uint8_t* data, int len, uint32_t p1, uint32_t p2) {
  const std::vector<uint8_t> bytes = build_packet(type, data, len, p1, p2);

  std::lock_guard<std::mutex> lock(send_mutex_);
  // An earlier reply must never pass for the answer to this request, also when the port is closed
  // and nothing goes out. Both the flag and the framing are reset before the write: a reply framed
  // right after the bytes leave must find them so, or it would be lost and the wait would time out.
  reply_.clear_ready();
  if (!port_.is_active()) return;
  rx_reset_.request();

  if (settings_.debug_mode) {
    std::string dump;
    dump.reserve(bytes.size() * 3);
    for (uint8_t b : bytes) dump += " " + IntToHex(b, 2);
    log_.memo2(std::move(dump));
  }
  if (!bytes.empty()) port_.write(bytes.data(), bytes.size());
  if (settings_.debug_mode) {
    const int index = (type >= 0 && type < 13) ? type : 13;
    log_.memo1("Send Packet [" + str_table[index] + "]");
  }
}
