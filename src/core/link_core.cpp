/*
 * Main-thread actions on the link: each start tells the machine a state, handing a download the
 * loaded image, and deliver() empties the event queue, writing packets to the port and clearing
 * running_ once the latest start's procedure reports its end.
 */
#include "core/link_core.h"

#include <array>

void LinkCore::start(LinkState state) {
  running_ = state;
  // A null image goes with any other start, or with a download while no file is loaded, which the
  // machine ends with "file can't open".
  machine.start(state, state == ST_BEGIN_UPDATE && firmware.bin_loaded() ? firmware.image() : nullptr);
}

void LinkCore::download() {
  if (!port_.is_active()) return;
  if (!firmware.bin_loaded()) {
    log.view_line("you must open a file first!");
    return;
  }
  start(ST_BEGIN_UPDATE);
}

void LinkCore::start_if_port_open(LinkState state) {
  if (port_.is_active()) start(state);
}

void LinkCore::send_test_packet(int type) {
  static constexpr std::array<uint8_t, 5> kData = {0, 1, 2, 3, 4};
  // Stamped with the closes known now, like the machine's own packets.
  sender.send_pkt(type, kData.data(), static_cast<int>(kData.size()), 0, 0, machine.port_closes());
}

void LinkCore::deliver(const std::function<void(LinkEvent)>& out) {
  for (LinkEvent& event : queue_.take_all()) {
    switch (event.kind) {
      case LinkEvent::Kind::Packet:
        sender.write_packet(event, machine.port_closes(), out);
        break;
      case LinkEvent::Kind::Finished:
        // The end of an earlier procedure, read after a new start, leaves the new one running.
        if (event.stamp == machine.starts()) running_ = ST_IDLE;
        out(std::move(event));
        break;
      default:
        out(std::move(event));
        break;
    }
  }
}
