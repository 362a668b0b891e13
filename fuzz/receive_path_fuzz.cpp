// Fuzz target for the receive framing and the decoder, wired to the reply record, the framing reset
// and the log outputs as LinkCore wires them in the program.
// Built by CMake: with libFuzzer under clang (tools/fuzz_receive_path.sh), and everywhere else with
// replay_main.cpp, which feeds it the committed corpus in fuzz/corpus.
//
// Input: byte 0 chooses debug mode (bit 0), an attached simulator (bit 1) and console mode (bit 2);
// byte 1 gives the number k (0 to 15) of control bytes that follow it. The rest is the line traffic,
// handed to the receive path in chunks cut by the control bytes in turn: (c & 0x3F) + 1 bytes per
// chunk; bit 6 asks for a framing reset (what a send does) before the chunk; bit 7 hands the chunk
// over one byte at a time. With k = 0 all the traffic arrives in one chunk.
//
// Besides the invariants below, traffic cut into chunks without a reset must end exactly as the same
// traffic handed over in one piece: same reply record, same lines, same simulator calls.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/receive_path.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  __builtin_trap();
}

class RecordingSink : public KeySink {
 public:
  void clear(int colour_state) override {
    if (colour_state != 0 && colour_state != 4) fail("clear with a colour state other than BTN_BLUE or BTN_GRAY");
    calls.push_back("clear " + std::to_string(colour_state));
  }
  void command(int key_code) override { calls.push_back("command " + checked(key_code)); }
  void command_clear(int key_code) override { calls.push_back("command_clear " + checked(key_code)); }

  std::vector<std::string> calls;

 private:
  static std::string checked(int key_code) {
    if (key_code < 0 || key_code > 255) fail("key code out of range");
    return std::to_string(key_code);
  }
};

// One receive path as the tool builds it, and everything it produced.
struct Receiver {
  explicit Receiver(uint8_t flags) {
    settings.debug_mode = (flags & 1) != 0;
    settings.g_cmd_pkt = (flags & 4) == 0;
    if (flags & 2) receiver.set_key_sink(&sink);
  }

  // As the serial component hands them over: through the byte sink.
  void hand_over(const uint8_t* bytes, size_t count) {
    ByteSink& entry = receiver;
    entry.on_bytes(bytes, static_cast<int>(count));
  }

  void check() {
    const ReceivePath& rx = receiver;
    if (rx.rx_count() < 0 || rx.rx_count() > 256) fail("rx_count out of range");
    if (rx.rx_len() < 0 || rx.rx_len() > 255) fail("rx_len out of range");
    if (rx.rx_state() != 0 && rx.rx_state() != 1) fail("rx_state left in decoding");
    const Reply r = reply.read();
    if (r.reply_type < 0 || r.reply_type > 0x40) fail("reply_type out of range");
    if (r.reply_status < 0 || r.reply_status > 255) fail("reply_status out of range");
    if (r.reply_value < 0 || r.reply_value > 65535) fail("reply_value out of range");
    for (LinkEvent& e : queue.take_all()) {
      if (e.kind != LinkEvent::Kind::LogLine) fail("a line for somewhere other than the log view");
      if (e.text.size() > 17 + 5 * 256) fail("a line longer than any packet can make");
      lines.push_back(std::move(e.text));
    }
    struct stat written {};
    if (fstat(console_file, &written) != 0 || written.st_size != 0) fail("the receive path wrote to standard output");
  }

  RunSettings settings;
  LinkEventQueue queue;
  int console_file = memfd_create("console", MFD_CLOEXEC);
  ConsoleOut console{console_file};
  ToolLog log{settings, queue, console};
  ReplyRecord reply;
  ReceivePath receiver{settings, reply, log};
  RecordingSink sink;
  std::vector<std::string> lines;

  ~Receiver() { close(console_file); }
};

bool same_reply(const Reply& a, const Reply& b) {
  return a.reply_type == b.reply_type && a.reply_status == b.reply_status && a.reply_value == b.reply_value &&
         a.reply_ready == b.reply_ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t controls = data[1] & 0x0F;
  if (2 + controls > size) controls = size - 2;
  const uint8_t* control = data + 2;
  const uint8_t* traffic = data + 2 + controls;
  const size_t traffic_size = size - 2 - controls;

  Receiver cut(data[0]);
  bool reset_asked = false;
  size_t done = 0;
  for (size_t turn = 0; done < traffic_size; ++turn) {
    size_t n = traffic_size - done;
    const uint8_t c = controls > 0 ? control[turn % controls] : 0;
    if (controls > 0) n = std::min<size_t>(n, (c & 0x3Fu) + 1u);
    if (c & 0x40) {
      cut.receiver.reset_framing();
      reset_asked = true;
    }
    if (c & 0x80) {
      for (size_t i = 0; i < n; ++i) cut.hand_over(traffic + done + i, 1);
    } else {
      cut.hand_over(traffic + done, n);
    }
    done += n;
    const Reply before = cut.reply.read();
    cut.receiver.process_pkt();  // outside a packet's decoding it must do nothing
    if (!same_reply(before, cut.reply.read())) fail("process_pkt decoded outside a packet");
    cut.check();
  }
  if (reset_asked) return 0;

  Receiver whole(data[0]);
  whole.hand_over(traffic, traffic_size);
  whole.check();
  if (!same_reply(cut.reply.read(), whole.reply.read())) fail("the cut changed the reply record");
  if (cut.lines != whole.lines) fail("the cut changed the lines");
  if (cut.sink.calls != whole.sink.calls) fail("the cut changed what the simulator heard");
  if (cut.receiver.rx_state() != whole.receiver.rx_state() || cut.receiver.rx_count() != whole.receiver.rx_count() ||
      cut.receiver.rx_len() != whole.receiver.rx_len()) {
    fail("the cut changed the framing");
  }
  return 0;
}
