#pragma once

#include "console_out.h"
#include "firmware_image.h"
#include "link_state_machine.h"
#include "packet_sender.h"
#include "receive_path.h"
#include "reply_record.h"
#include "run_settings.h"
#include "serial_transport.h"
#include "tool_log.h"
#include "window_event_queue.h"

// The packet link and its procedures over one serial transport, wired to one another: the log
// outputs, the reply record and the framing reset that the sender and the receive path share, the
// firmware image and the link state machine. The tool's engine builds it over the serial component,
// tests over a fake port.
//
// Bytes in: the port hands received bytes to `receiver` (main thread), which frames and decodes them
// into `reply` and hands key reports to the simulator. Events out: the machine's tick reads `reply`,
// sends through `sender` and reports through `log` (the window queue or standard output).
struct LinkCore {
  LinkCore(const RunSettings& settings, SerialTransport& port, WindowEventQueue& queue, ConsoleOut& console)
      : log(settings, queue, console),
        sender(settings, port, reply, rx_reset, log),
        receiver(settings, reply, rx_reset, log),
        firmware(log),
        machine(sender, reply, firmware, log) {}
  LinkCore(const LinkCore&) = delete;
  LinkCore& operator=(const LinkCore&) = delete;

  // No reply and a framing at its start, before the first tick looks at them.
  void reset() {
    reply.reset();
    rx_reset.request();
  }

  ToolLog log;
  ReplyRecord reply;
  RxResetSignal rx_reset;
  PacketSender sender;
  ReceivePath receiver;
  FirmwareStore firmware;
  LinkStateMachine machine;
};
