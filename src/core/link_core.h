#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/console_out.h"
#include "core/firmware_image.h"
#include "core/link_events.h"
#include "core/link_state_machine.h"
#include "core/packet_sender.h"
#include "core/receive_path.h"
#include "core/reply_record.h"
#include "core/run_settings.h"
#include "core/serial_transport.h"
#include "core/tool_log.h"

// The packet link and its procedures over one serial transport, wired to one another: the outputs,
// the reply record, the receive path, the sender, the firmware image and the link state machine. The
// tool's engine builds it over the serial component, tests over a fake port.
//
// Threads: the machine's step (machine.state_proce) runs on the tick thread; everything else here
// belongs to the main thread. Bytes in: the port hands received bytes to `receiver`, which frames and
// decodes them into `reply` and hands key reports to the simulator. Out: the tick reads `reply`,
// and what it produces (log lines, progress, packets, its end) goes into the event queue, which
// deliver() empties on the main thread, writing the packets to the port.
class LinkCore {
 public:
  LinkCore(const RunSettings& settings, SerialTransport& port, LinkEventQueue& queue, ConsoleOut& console)
      : log(settings, queue, console),
        receiver(settings, reply, log),
        sender(settings, port, reply, receiver, log),
        firmware(log),
        machine(sender, reply, log),
        port_(port),
        queue_(queue) {}
  LinkCore(const LinkCore&) = delete;
  LinkCore& operator=(const LinkCore&) = delete;

  // No reply and a framing at its start, before the first tick looks at them.
  void reset() {
    reply.reset();
    receiver.reset_framing();
  }

  // Writes a start for the machine (201-204, 301); a download is handed the loaded image.
  void start(LinkState state);
  // The start buttons: nothing while the port is closed. The download wants a loaded image first,
  // and says so in the log view.
  void download();
  void start_if_port_open(LinkState state);
  // The test button: a packet of `type` carrying the bytes 0 to 4.
  void send_test_packet(int type);
  // A procedure (a download) has been started and has not come to rest.
  bool procedure_running() const { return running_ != ST_IDLE; }
  bool download_running() const { return running_ == ST_BEGIN_UPDATE; }

  // Takes what the queue holds, in order: each packet is written to the port (see
  // PacketSender::write_packet); every other event, and the debug lines of the writes, go to `out`.
  void deliver(const std::function<void(LinkEvent)>& out);

  ToolLog log;
  ReplyRecord reply;
  ReceivePath receiver;
  PacketSender sender;
  FirmwareStore firmware;
  LinkStateMachine machine;

 private:
  SerialTransport& port_;
  LinkEventQueue& queue_;
  LinkState running_ = ST_IDLE;  // the start of the procedure not yet at rest, as the main thread knows it
};
