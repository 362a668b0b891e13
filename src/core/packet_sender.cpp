/*
 * Builds each packet on the sending thread and writes it later on the main thread, dropping it if
 * a port close came in between.
 */
#include "core/packet_sender.h"

#include <vector>

#include "core/packet.h"
#include "core/text_convert.h"

void PacketSender::send_pkt(int type, const uint8_t* data, int len, uint32_t p1, uint32_t p2, uint64_t port_closes) {
  // Cleared before the bytes can leave: a reply that arrives once they are out finds it cleared and
  // leaves it set.
  reply_.clear_ready();
  log_.packet(type, build_packet(type, data, len, p1, p2), port_closes);
}

void PacketSender::write_packet(const LinkEvent& packet, uint64_t port_closes,
                                const std::function<void(LinkEvent)>& out) {
  // The stamp taken when the packet was sent must equal the close count now, so a packet sent
  // before a close and reopen is dropped.
  if (!port_.is_active() || packet.stamp != port_closes) return;
  receiver_.reset_framing();
  if (settings_.debug_mode) {
    std::string dump;
    dump.reserve(packet.bytes.size() * 3);
    for (uint8_t b : packet.bytes) dump += " " + IntToHex(b, 2);
    out({LinkEvent::Kind::TraceLine, std::move(dump)});
  }
  if (!packet.bytes.empty()) port_.write(packet.bytes.data(), packet.bytes.size());
  if (settings_.debug_mode) {
    // Types outside 0 to 12 take the catch-all name at index 13.
    const int index = (packet.value >= 0 && packet.value < 13) ? packet.value : 13;
    out({LinkEvent::Kind::LogLine, "Send Packet [" + str_table[index] + "]"});
  }
}
