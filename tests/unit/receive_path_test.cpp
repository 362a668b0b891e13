#include "core/receive_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "captured_console.h"
#include "core/link_core.h"
#include "fake_serial_port.h"
#include "param_name.h"

// Counts heap allocations while a test asks for it, to show that framing allocates nothing outside
// debug mode. Every form is replaced so that allocation and release always pair up (malloc/free),
// also under the sanitizers.
namespace {
std::atomic<bool> g_count_allocations{false};
std::atomic<long> g_allocations{0};
void* counted_alloc(std::size_t size) {
  if (g_count_allocations.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text) {
  std::istringstream in(text);
  Bytes out;
  std::string token;
  while (in >> token) out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  return out;
}

std::string show(const Reply& r) {
  char text[96];
  std::snprintf(text, sizeof text, "type=0x%02X status=0x%02X value=0x%04X ready=%d", r.reply_type, r.reply_status,
                r.reply_value, r.reply_ready ? 1 : 0);
  return text;
}

struct Harness;

// The simulator window as the receive path sees it: each call joins the harness's timeline.
class RecordingSink : public KeySink {
 public:
  explicit RecordingSink(Harness& h) : h_(h) {}
  void clear(int colour_state) override { record("Form2.clear(" + std::to_string(colour_state) + ")"); }
  void command(int key_code) override { record(with_code("Form2.command", key_code)); }
  void command_clear(int key_code) override { record(with_code("Form2.command_clear", key_code)); }

 private:
  static std::string with_code(const char* call, int key_code) {
    char text[64];
    std::snprintf(text, sizeof text, "%s(0x%02X)", call, key_code);
    return text;
  }
  void record(std::string what);
  Harness& h_;
};

// One receive path with its fake port, its log outputs and a timeline of everything it did: Memo1
// lines as their text, simulator calls as "Form2.<call>(<argument>)", each with the reply record as
// it stood at that moment.
struct Harness {
  explicit Harness(bool debug, bool graphical = true) {
    settings.debug_mode = debug;
    settings.g_cmd_pkt = graphical;
    // Every post wakes us (the queue is drained each time, so it is always empty when posted to),
    // which puts each line into the timeline at the moment it was written.
    queue.set_wake([this] { drain(); });
    rx.set_key_sink(&sink);
  }
  void drain() {
    for (LinkEvent& e : queue.take_all()) {
      add(e.kind == LinkEvent::Kind::LogLine ? e.text : "(not Memo1) " + e.text);
    }
  }
  void add(std::string what) {
    timeline.push_back(std::move(what));
    record_at.push_back(reply.read());
  }
  // Bytes as the serial component hands them over.
  void notify(const Bytes& bytes) { rx.on_bytes(bytes.data(), static_cast<int>(bytes.size())); }

  RunSettings settings;
  LinkEventQueue queue;
  CapturedConsole out;
  FakeSerialPort port;
  LinkCore core{settings, port, queue, out.console()};
  ReplyRecord& reply = core.reply;
  ReceivePath& rx = core.receiver;
  std::vector<std::string> timeline;
  std::vector<Reply> record_at;
  RecordingSink sink{*this};
};

void RecordingSink::record(std::string what) { h_.add(std::move(what)); }

// ---------------------------------------------------------------------------------------------
// The table: bytes in, record and effects out, however the bytes are cut into notifications.

struct Row {
  const char* name;
  const char* bytes;
  bool debug;
  Reply want;
  std::vector<std::string> effects;  // Memo1 lines and simulator calls, in order
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"BlockConfirm", "04 04 07 00 00", false, {4, 0, 7, true}, {}},
      {"BlockConfirmDebug",
       "04 04 07 00 00",
       true,
       {4, 0, 7, true},
       {" 0x04 0x04 0x07 0x00 0x00", "Receive Packet: <Update Block Confirm>"}},
      {"StartOtaConfirm", "04 08 00 23 01", false, {8, 0, 0x0123, true}, {}},
      {"OtaCompleteIndication", "04 0A 03 05 00", false, {10, 3, 5, true}, {}},
      {"RevisionConfirmZeroesStatus", "02 02 09 03 0C 34 12", false, {12, 0, 0x1234, true}, {}},
      {"VendorIdConfirmDebug",
       "03 31 D0 10",
       true,
       {0x31, 0, 0x10D0, true},
       {" 0x03 0x31 0xD0 0x10", "Receive Packet: <PKT_SET_VENDOR_ID_Confirm>"}},
      {"StatusOnlyKeepsValue", "04 04 07 00 00 02 02 01", false, {2, 1, 7, true}, {}},
      {"ValidationConfirm", "02 06 05", false, {6, 5, 0, true}, {}},
      {"TypeWithoutFieldsKeepsBoth", "04 08 05 34 12 01 0B", false, {0x0B, 5, 0x1234, true}, {}},
      {"IncompletePacketDoesNothing", "04 04 07", true, {0, 0, 0, false}, {}},
      {"ConfirmThenKeyReport",
       "02 02 00 04 21 F1 00 15",
       false,
       {0x21, 0, 0, true},
       {"Form2.command(0x15)", "[Valid Key Code]: 0xF1 0x00 0x15"}},
      {"ConfirmThenKeyReportDebug",
       "02 02 00 04 21 F1 00 15",
       true,
       {0x21, 0, 0, true},
       {" 0x02 0x02 0x00", "Receive Packet: <Start Update Confirm>", " 0x04 0x21 0xF1 0x00 0x15", "Form2.command(0x15)",
        "[Valid Key Code]: 0xF1 0x00 0x15"}},
      // A length byte of 0 takes one type byte; the short revision confirm reads the value that the
      // earlier packet left in rx_buf; the next byte starts a new packet.
      {"LengthZeroDebug",
       "04 04 07 01 09 00 0C 02 02 05",
       true,
       {2, 5, 0x0107, true},
       {" 0x04 0x04 0x07 0x01 0x09", "Receive Packet: <Update Block Confirm>", " 0x00 0x0C",
        "Receive Packet: <Get Firmware Revision Confirm>", " 0x02 0x02 0x05",
        "Receive Packet: <Start Update Confirm>"}},
      {"TypeAbove40IsInvalidDebug", "01 41", true, {0, 0, 0, true}, {" 0x01 0x41", "Receive Packet: <Invalid Pkt>"}},
      {"TypeFFIsInvalidDebug", "01 FF", true, {0, 0, 0, true}, {" 0x01 0xFF", "Receive Packet: <Invalid Pkt>"}},
      {"Type40KeptWithoutNameDebug", "01 40", true, {0x40, 0, 0, true}, {" 0x01 0x40"}},
      {"Type0DWithoutNameDebug", "01 0D", true, {13, 0, 0, true}, {" 0x01 0x0D"}},
      {"EveryNameDebug",
       "01 00 01 01 01 02 01 03 01 04 01 05 01 06 01 07 01 08 01 09 01 0A 01 0B 01 0C",
       true,
       {12, 0, 0, true},
       {" 0x01 0x00", "Receive Packet: <Invalid Pkt>",
        " 0x01 0x01", "Receive Packet: <Start Update Request>",
        " 0x01 0x02", "Receive Packet: <Start Update Confirm>",
        " 0x01 0x03", "Receive Packet: <Update Block Request>",
        " 0x01 0x04", "Receive Packet: <Update Block Confirm>",
        " 0x01 0x05", "Receive Packet: <Update Validation Request>",
        " 0x01 0x06", "Receive Packet: <Update Validation Confirm>",
        " 0x01 0x07", "Receive Packet: <Start OTA Request>",
        " 0x01 0x08", "Receive Packet: <Start OTA Confirm>",
        " 0x01 0x09", "Receive Packet: <OTA_Complete_Request>",
        " 0x01 0x0A", "Receive Packet: <OTA Complete Indication>",
        " 0x01 0x0B", "Receive Packet: <Get Firmware Revision Request>",
        " 0x01 0x0C", "Receive Packet: <Get Firmware Revision Confirm>"}},
      {"KeyCode",
       "04 21 F1 00 15",
       false,
       {0x21, 0, 0, true},
       {"Form2.command(0x15)", "[Valid Key Code]: 0xF1 0x00 0x15"}},
      {"KeyCodeLightOnly",
       "04 21 F1 03 15",
       false,
       {0x21, 0, 0, true},
       {"Form2.command_clear(0x15)", "[Valid Key Code]: 0xF1 0x03 0x15"}},
      {"KeyCodeRetest",
       "04 21 F1 00 EB",
       false,
       {0x21, 0, 0, true},
       {"Form2.clear(4)", "[Valid Key Code]: 0xF1 0x00 0xEB"}},
      {"KeyCodeRetestBeatsLightOnly",
       "04 21 F1 03 EB",
       false,
       {0x21, 0, 0, true},
       {"Form2.clear(4)", "[Valid Key Code]: 0xF1 0x03 0xEB"}},
      {"KeyCodeListsEveryPayloadByte",
       "05 21 F1 00 15 77",
       false,
       {0x21, 0, 0, true},
       {"Form2.command(0x15)", "[Valid Key Code]: 0xF1 0x00 0x15 0x77"}},
      {"KeyCodeShortReadsEarlierBytes",
       "04 04 07 03 09 02 21 F1",
       false,
       {0x21, 9, 0x0307, true},
       {"Form2.command_clear(0x09)", "[Valid Key Code]: 0xF1"}},
      {"KeyCodeLengthOneListsNothing",
       "04 04 F1 00 15 01 21",
       false,
       {0x21, 0x15, 0x00F1, true},
       {"Form2.command(0x15)", "[Valid Key Code]:"}},
      {"KeyCodeLengthZeroListsNothing",
       "04 04 F1 00 15 00 21",
       false,
       {0x21, 0x15, 0x00F1, true},
       {"Form2.command(0x15)", "[Valid Key Code]:"}},
      {"KeyCodeDebugHasNoNameLine",
       "04 21 F1 00 15",
       true,
       {0x21, 0, 0, true},
       {" 0x04 0x21 0xF1 0x00 0x15", "Form2.command(0x15)", "[Valid Key Code]: 0xF1 0x00 0x15"}},
      {"KeyReset", "03 21 F7 00", false, {0x21, 0, 0, true}, {"Form2.clear(0)"}},
      {"KeyResetDebug", "03 21 F7 00", true, {0x21, 0, 0, true}, {" 0x03 0x21 0xF7 0x00", "Form2.clear(0)"}},
      {"KeyResetNonZeroDoesNothing", "03 21 F7 01", false, {0x21, 0, 0, true}, {}},
      {"KeyReportOtherSubtypeDoesNothing", "03 21 10 00", false, {0x21, 0, 0, true}, {}},
      {"Pairing", "04 20 12 34 56", false, {0x20, 0, 0, true}, {"[Paring Key Code]: 0x12 0x34 0x56"}},
      {"PairingDebugHasNoNameLine",
       "04 20 12 34 56",
       true,
       {0x20, 0, 0, true},
       {" 0x04 0x20 0x12 0x34 0x56", "[Paring Key Code]: 0x12 0x34 0x56"}},
      {"PairingShortReadsEarlierBytes",
       "04 04 AA BB CC 01 20",
       false,
       {0x20, 0xCC, 0xBBAA, true},
       {"[Paring Key Code]: 0xAA 0xBB 0xCC"}},
  };
  return table;
}

struct Outcome {
  Reply reply;
  std::vector<std::string> effects;
};

Outcome deliver(const Row& row, const std::vector<Bytes>& notifications) {
  Harness h(row.debug);
  for (const Bytes& bytes : notifications) h.notify(bytes);
  return {h.reply.read(), h.timeline};
}

class ReceivePathTable : public ::testing::TestWithParam<Row> {};

TEST_P(ReceivePathTable, SameResultHoweverTheBytesArrive) {
  const Row& row = GetParam();
  const Bytes bytes = hex(row.bytes);

  std::vector<std::pair<std::string, std::vector<Bytes>>> ways;
  ways.push_back({"whole", {bytes}});
  std::vector<Bytes> singles;
  for (uint8_t b : bytes) singles.push_back({b});
  ways.push_back({"one byte per notification", singles});
  for (size_t at = 1; at < bytes.size(); ++at) {
    ways.push_back({"split at " + std::to_string(at),
                    {Bytes(bytes.begin(), bytes.begin() + static_cast<long>(at)),
                     Bytes(bytes.begin() + static_cast<long>(at), bytes.end())}});
  }

  for (const auto& [way, notifications] : ways) {
    SCOPED_TRACE(way);
    Outcome got = deliver(row, notifications);
    EXPECT_EQ(show(got.reply), show(row.want));
    EXPECT_EQ(got.effects, row.effects);
  }
}

INSTANTIATE_TEST_SUITE_P(Packets, ReceivePathTable, ::testing::ValuesIn(rows()), NameField());

// ---------------------------------------------------------------------------------------------

TEST(ReceivePathTest, NoBytesChangeNothing) {
  Harness h(true);
  const uint8_t byte = 0x04;
  h.rx.on_bytes(&byte, 0);
  EXPECT_EQ(h.rx.rx_state(), 0);
  EXPECT_EQ(h.rx.rx_count(), 0);
  EXPECT_TRUE(h.timeline.empty());
  EXPECT_EQ(show(h.reply.read()), show({0, 0, 0, false}));
}

TEST(ReceivePathTest, ResetFromASendDropsThePartPacket) {
  Harness with_reset(true);
  with_reset.notify(hex("04 04 07"));
  with_reset.rx.reset_framing();  // a send is written
  with_reset.notify(hex("02 02 05"));
  EXPECT_EQ(show(with_reset.reply.read()), show({2, 5, 0, true}));
  EXPECT_EQ(with_reset.timeline,
            (std::vector<std::string>{" 0x02 0x02 0x05", "Receive Packet: <Start Update Confirm>"}));

  // Without the reset the same bytes finish the block confirm instead.
  Harness without(false);
  without.notify(hex("04 04 07"));
  without.notify(hex("02 02 05"));
  EXPECT_EQ(show(without.reply.read()), show({4, 2, 0x0207, true}));
  EXPECT_EQ(without.rx.rx_state(), 1);
}

TEST(ReceivePathTest, LongestPacketFillsTheBufferExactly) {
  Harness h(false);
  Bytes bytes = hex("FF 21 F1 00 15");
  while (bytes.size() < 256) bytes.push_back(static_cast<uint8_t>(bytes.size()));  // each byte its index
  h.notify(bytes);
  EXPECT_EQ(h.rx.rx_count(), 256);
  EXPECT_EQ(h.rx.rx_state(), 0);
  ASSERT_EQ(h.timeline.size(), 2u);
  EXPECT_EQ(h.timeline[0], "Form2.command(0x15)");
  const std::string& line = h.timeline[1];
  EXPECT_EQ(line.size(), std::string("[Valid Key Code]:").size() + 254 * 5);
  EXPECT_EQ(line.rfind("[Valid Key Code]: 0xF1 0x00 0x15 0x05 0x06", 0), 0u);
  EXPECT_EQ(line.substr(line.size() - 10), " 0xFE 0xFF");

  h.notify(hex("02 02 07"));  // the next byte is a length byte again
  EXPECT_EQ(show(h.reply.read()), show({2, 7, 0, true}));
}

TEST(ReceivePathTest, WithoutSimulatorKeyReportsStillLogAndRecord) {
  Harness h(false);
  h.rx.set_key_sink(nullptr);
  h.notify(hex("04 21 F1 00 15 03 21 F7 00 04 21 F1 00 EB 04 21 F1 03 15"));
  EXPECT_EQ(h.timeline,
            (std::vector<std::string>{"[Valid Key Code]: 0xF1 0x00 0x15", "[Valid Key Code]: 0xF1 0x00 0xEB",
                                      "[Valid Key Code]: 0xF1 0x03 0x15"}));
  EXPECT_EQ(show(h.reply.read()), show({0x21, 0, 0, true}));
}

TEST(ReceivePathTest, ConsoleModeKeepsEveryLineOffStandardOutput) {
  Harness h(true, /*graphical=*/false);
  h.notify(hex("04 21 F1 00 15 04 20 12 34 56 03 31 D0 10"));
  EXPECT_EQ(h.out.text(), "");
  EXPECT_EQ(h.timeline, (std::vector<std::string>{" 0x04 0x21 0xF1 0x00 0x15", "Form2.command(0x15)",
                                                  "[Valid Key Code]: 0xF1 0x00 0x15", " 0x04 0x20 0x12 0x34 0x56",
                                                  "[Paring Key Code]: 0x12 0x34 0x56", " 0x03 0x31 0xD0 0x10",
                                                  "Receive Packet: <PKT_SET_VENDOR_ID_Confirm>"}));
}

// The tick must never see ready before the packet's fields, and the debug name line comes after the
// record; the simulator call and the key-code line come before it.
TEST(ReceivePathTest, RecordIsWrittenAfterTheKeyEffectsAndBeforeTheNameLine) {
  Harness h(true);
  h.notify(hex("04 21 F1 00 15"));
  ASSERT_EQ(h.timeline.size(), 3u);
  for (const Reply& r : h.record_at) EXPECT_FALSE(r.reply_ready);
  EXPECT_EQ(show(h.reply.read()), show({0x21, 0, 0, true}));

  h.timeline.clear();
  h.record_at.clear();
  h.reply.clear_ready();  // as a send does
  h.notify(hex("03 31 D0 10"));
  ASSERT_EQ(h.timeline.size(), 2u);
  EXPECT_FALSE(h.record_at[0].reply_ready);  // the dump line
  EXPECT_EQ(show(h.record_at[1]), show({0x31, 0, 0x10D0, true}));
}

TEST(ReceivePathTest, FramingAllocatesNothingOutsideDebugMode) {
  Harness h(false);
  h.rx.set_key_sink(nullptr);  // the recording sink allocates
  Bytes bytes;
  for (int i = 0; i < 100; ++i) {
    Bytes packets = hex("04 04 07 00 00 02 02 01 04 08 00 23 01 03 0C 34 12 01 41 03 21 F7 00 01 0D");
    bytes.insert(bytes.end(), packets.begin(), packets.end());
  }
  bytes.push_back(0xFF);  // and the start of a long one
  bytes.insert(bytes.end(), 200, 0x33);

  g_allocations = 0;
  g_count_allocations = true;
  h.rx.on_bytes(bytes.data(), static_cast<int>(bytes.size()));
  g_count_allocations = false;
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_EQ(show(h.reply.read()), show({13, 0, 0x1234, true}));
}

// Sends from another thread (the tick's) never touch the framing, which the main thread resets itself
// when it writes a packet: every packet that arrives meanwhile is framed whole.
TEST(ReceivePathTest, SendsFromAnotherThreadLeaveTheFramingAlone) {
  Harness h(false);
  h.queue.set_wake(nullptr);  // the packets wait in the queue; nothing writes them
  std::atomic<bool> stop{false};
  std::thread tick([&] {
    for (int i = 0; i < 100000 && !stop.load(); ++i) h.core.sender.send_pkt(0x0B, nullptr, 0, 0, 0, 0);
  });
  const Bytes packet = hex("03 0C 34 12");
  for (int round = 0; round < 20000; ++round) {
    for (const uint8_t b : packet) h.rx.on_bytes(&b, 1);
    ASSERT_EQ(h.rx.rx_state(), 0);
    ASSERT_EQ(h.reply.read().reply_type, 0x0C);
    ASSERT_EQ(h.reply.read().reply_value, 0x1234);
  }
  stop = true;
  tick.join();
}

// ---------------------------------------------------------------------------------------------
// Random traffic: packet-shaped runs and plain noise, cut at random, with random resets. The
// framing state and the record stay in range; without resets the cut changes nothing.

Bytes random_traffic(std::mt19937& random, size_t size) {
  static const uint8_t kTypes[] = {0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0D, 0x20, 0x21, 0x31, 0x40, 0x41, 0xFF, 0x00};
  static const uint8_t kPayload[] = {0xF1, 0xF7, 0xEB, 0x03, 0x00, 0x15, 0xFF};
  Bytes out;
  while (out.size() < size) {
    // Noise throws the framing off until a length byte happens to come at a packet start: keep it
    // rare enough that most packets are framed as sent.
    switch (random() % 64) {
      case 0:  // noise
        for (int i = static_cast<int>(random() % 8); i > 0; --i) out.push_back(static_cast<uint8_t>(random()));
        break;
      case 1: {  // a long packet
        int len = static_cast<int>(random() % 256);
        out.push_back(static_cast<uint8_t>(len));
        for (int i = 0; i < std::max(len, 1); ++i) out.push_back(static_cast<uint8_t>(random()));
        break;
      }
      default: {  // a short packet of a known type with telling payload bytes
        int len = static_cast<int>(random() % 7);
        out.push_back(static_cast<uint8_t>(len));
        out.push_back(kTypes[random() % sizeof kTypes]);
        for (int i = 1; i < len; ++i) {
          out.push_back(random() % 2 ? kPayload[random() % sizeof kPayload] : static_cast<uint8_t>(random()));
        }
        break;
      }
    }
  }
  out.resize(size);
  return out;
}

void expect_in_range(const Harness& h) {
  ASSERT_GE(h.rx.rx_count(), 0);
  ASSERT_LE(h.rx.rx_count(), 256);
  ASSERT_GE(h.rx.rx_len(), 0);
  ASSERT_LE(h.rx.rx_len(), 255);
  ASSERT_TRUE(h.rx.rx_state() == 0 || h.rx.rx_state() == 1);
  Reply r = h.reply.read();
  ASSERT_GE(r.reply_type, 0);
  ASSERT_LE(r.reply_type, 0x40);
  ASSERT_GE(r.reply_status, 0);
  ASSERT_LE(r.reply_status, 255);
  ASSERT_GE(r.reply_value, 0);
  ASSERT_LE(r.reply_value, 65535);
}

TEST(ReceivePathRandomTest, RandomTrafficStaysInRange) {
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug" : "plain");
    std::mt19937 random(debug ? 20240611u : 424242u);
    const Bytes traffic = random_traffic(random, 300000);

    Harness cut(debug);
    Harness with_resets(debug);
    size_t at = 0;
    while (at < traffic.size()) {
      size_t n = std::min<size_t>(traffic.size() - at, random() % 3 == 0 ? random() % 12000 : random() % 40);
      Bytes chunk(traffic.begin() + static_cast<long>(at), traffic.begin() + static_cast<long>(at + n));
      at += n;
      // As the serial component hands them over: at most 8,192 bytes at a time.
      for (size_t from = 0; from < chunk.size(); from += 8192) {
        const size_t count = std::min<size_t>(chunk.size() - from, 8192);
        cut.rx.on_bytes(chunk.data() + from, static_cast<int>(count));
        expect_in_range(cut);
      }

      if (random() % 4 == 0) with_resets.rx.reset_framing();
      with_resets.notify(chunk);
      expect_in_range(with_resets);
    }

    Harness whole(debug);
    whole.rx.on_bytes(traffic.data(), static_cast<int>(traffic.size()));
    EXPECT_EQ(show(cut.reply.read()), show(whole.reply.read()));
    EXPECT_EQ(cut.timeline, whole.timeline);
    EXPECT_EQ(cut.rx.rx_count(), whole.rx.rx_count());
    EXPECT_GT(whole.timeline.size(), 1000u);  // the traffic did reach the key and pairing paths
  }
}

}  // namespace
