// libFuzzer target for the receive framing and the decoder. Built by tools/fuzz_receive_path.sh.
//
// Input: byte 0 chooses debug mode (bit 0) and whether a simulator is attached (bit 1); byte 1 gives
// the number k (0 to 15) of control bytes that follow it. The rest is the line traffic, cut into
// notifications by the control bytes in turn: (c & 0x3F) + 1 bytes per notification; bit 6 asks
// for a framing reset (a send) before it; bit 7 raises a notification without EV_RXCHAR first.
// With k = 0 all the traffic arrives in one notification.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fake_serial_port.h"
#include "receive_path.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  __builtin_trap();
}

class CheckingSink : public KeySink {
 public:
  void clear(int colour_state) override {
    if (colour_state != 0 && colour_state != 4) fail("clear with a colour state other than BTN_BLUE or BTN_GRAY");
  }
  void command(int key_code) override { check_code(key_code); }
  void command_clear(int key_code) override { check_code(key_code); }

 private:
  static void check_code(int key_code) {
    if (key_code < 0 || key_code > 255) fail("key code out of range");
  }
};

void check(const ReceivePath& rx, const ReplyRecord& reply) {
  if (rx.rx_count() < 0 || rx.rx_count() > 256) fail("rx_count out of range");
  if (rx.rx_len() < 0 || rx.rx_len() > 255) fail("rx_len out of range");
  if (rx.rx_state() != 0 && rx.rx_state() != 1) fail("rx_state left in decoding");
  Reply r = reply.read();
  if (r.reply_type < 0 || r.reply_type > 0x40) fail("reply_type out of range");
  if (r.reply_status < 0 || r.reply_status > 255) fail("reply_status out of range");
  if (r.reply_value < 0 || r.reply_value > 65535) fail("reply_value out of range");
}

void check_lines(WindowEventQueue& queue) {
  for (const WindowEvent& e : queue.take_all()) {
    if (e.kind != WindowEvent::Kind::Memo1Line) fail("a line for somewhere other than Memo1");
    if (e.text.size() > 17 + 5 * 256) fail("a line longer than any packet can make");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  RunSettings settings;
  settings.debug_mode = (data[0] & 1) != 0;
  settings.g_cmd_pkt = true;
  WindowEventQueue queue;
  ConsoleOut console(stderr);  // nothing here may write to it
  ToolLog log(settings, queue, console);
  ReplyRecord reply;
  RxResetSignal rx_reset;
  ReceivePath rx(settings, reply, rx_reset, log);
  CheckingSink sink;
  if (data[0] & 2) rx.set_key_sink(&sink);
  FakeSerialPort port;

  size_t controls = data[1] & 0x0F;
  if (2 + controls > size) controls = size - 2;
  const uint8_t* control = data + 2;
  const uint8_t* traffic = data + 2 + controls;
  size_t left = size - 2 - controls;

  size_t turn = 0;
  while (left > 0) {
    size_t n = left;
    if (controls > 0) {
      uint8_t c = control[turn++ % controls];
      n = std::min<size_t>(left, (c & 0x3F) + 1u);
      if (c & 0x40) rx_reset.request();
      if (c & 0x80) {
        port.queue_incoming(FakeSerialPort::Bytes(traffic, traffic + n));
        rx.YbCommDevice1CommNotify(port, 0x0004);
        if (port.incoming_left() != n) fail("read without EV_RXCHAR");
        rx.YbCommDevice1CommNotify(port, 0x0004 | EV_RXCHAR);
      } else {
        port.queue_incoming(FakeSerialPort::Bytes(traffic, traffic + n));
        rx.YbCommDevice1CommNotify(port, EV_RXCHAR);
      }
    } else {
      port.queue_incoming(FakeSerialPort::Bytes(traffic, traffic + n));
      while (port.incoming_left() > 0) rx.YbCommDevice1CommNotify(port, EV_RXCHAR);
    }
    if (port.incoming_left() != 0) fail("bytes left in the port");
    traffic += n;
    left -= n;
    rx.process_pkt();  // outside a packet's decoding it must do nothing
    check(rx, reply);
    check_lines(queue);
  }
  return 0;
}
