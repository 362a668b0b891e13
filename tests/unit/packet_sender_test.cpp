#include "core/packet_sender.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "captured_console.h"
#include "fake_serial_port.h"
#include "param_name.h"
#include "test_bytes.h"

namespace {

struct MemoLine {
  LinkEvent::Kind memo;
  std::string text;
  bool operator==(const MemoLine&) const = default;
};

void PrintTo(const MemoLine& l, std::ostream* os) {
  *os << (l.memo == LinkEvent::Kind::LogLine ? "Memo1" : "Memo2") << " \"" << l.text << "\"";
}

MemoLine memo1(std::string text) { return {LinkEvent::Kind::LogLine, std::move(text)}; }
MemoLine memo2(std::string text) { return {LinkEvent::Kind::TraceLine, std::move(text)}; }

// A sender over the fake port, in console mode so that a line sent through the log operation by
// mistake would land on the captured standard output instead of the memos.
class PacketSenderTest : public testing::Test {
 protected:
  explicit PacketSenderTest(bool debug = true) {
    settings_.g_cmd_pkt = false;
    settings_.debug_mode = debug;
  }
  // Sends as the machine or the test button does, then writes as the main thread does.
  void send(int type, const uint8_t* data, int len, uint32_t p1, uint32_t p2) {
    sender_.send_pkt(type, data, len, p1, p2, 0);
    write_all();
  }
  // The main thread's turn: each packet sent so far is written, and the lines collected.
  void write_all() {
    for (const LinkEvent& e : queue_.take_all()) {
      if (e.kind == LinkEvent::Kind::Packet) {
        sender_.write_packet(e, 0, [&](const LinkEvent& line) { lines_.push_back({line.kind, line.text}); });
      } else {
        lines_.push_back({e.kind, e.text});
      }
    }
  }
  std::vector<MemoLine> lines() { return std::exchange(lines_, {}); }
  // The receive framing in the middle of a packet: a write must start it over.
  void framing_mid_packet() {
    const uint8_t length = 0x03;
    receiver_.on_bytes(&length, 1);
    ASSERT_EQ(receiver_.rx_state(), 1);
  }
  void set_ready() {
    int status = 0;
    reply_.store(0x02, &status, nullptr);
  }

  RunSettings settings_;
  LinkEventQueue queue_;
  CapturedConsole out_;
  ToolLog log_{settings_, queue_, out_.console()};
  FakeSerialPort port_;
  ReplyRecord reply_;
  ReceivePath receiver_{settings_, reply_, log_};
  PacketSender sender_{settings_, port_, reply_, receiver_, log_};
  std::vector<MemoLine> lines_;
};

struct SendCase {
  std::string name;
  PacketCall call;
  std::vector<Bytes> written;  // one entry per write
  std::vector<MemoLine> debug_lines;
};

const Bytes kTestData = {0x00, 0x01, 0x02, 0x03, 0x04};

// 249 data bytes: length byte FD, 254 bytes in all.
Bytes largest_block() { return concat({{0xFD, 0x03, 0x00, 0x00}, pattern(249), {0xEB}}); }

class SendCaseTest : public PacketSenderTest, public testing::WithParamInterface<SendCase> {};

TEST_P(SendCaseTest, WritesPacketAndDebugLines) {
  const SendCase& c = GetParam();
  set_ready();
  framing_mid_packet();
  send(c.call.type, c.call.data.data(), c.call.len, c.call.p1, c.call.p2);
  EXPECT_EQ(port_.packets(), c.written);
  EXPECT_EQ(lines(), c.debug_lines);
  EXPECT_EQ(out_.text(), "");
  // Cleared and reset even when nothing could be built.
  EXPECT_FALSE(reply_.read().reply_ready);
  EXPECT_EQ(receiver_.rx_state(), 0);
}

std::string dump(const Bytes& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += ' ';
    s += kHex[b >> 4];
    s += kHex[b & 0xF];
  }
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Sends, SendCaseTest,
    testing::Values(
        SendCase{"StartRequest",
                 {0x01, {}, 0, 11, 56},
                 {{0x04, 0x01, 0x0B, 0x00, 0x38}},
                 {memo2(" 04 01 0B 00 38"), memo1("Send Packet [Start Update Request]")}},
        SendCase{"LargestBlock",
                 {0x03, pattern(249), 249, 0, 0},
                 {largest_block()},
                 {memo2(dump(largest_block())), memo1("Send Packet [Update Block Request]")}},
        SendCase{"BlockTooLarge",
                 {0x03, pattern(250), 250, 0, 0},
                 {},
                 {memo2(""), memo1("Send Packet [Update Block Request]")}},
        SendCase{"TestButtonType3",
                 {3, kTestData, 5, 0, 0},
                 {{0x09, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x04}},
                 {memo2(" 09 03 00 00 00 01 02 03 04 04"), memo1("Send Packet [Update Block Request]")}},
        SendCase{"TestButtonType8",
                 {8, kTestData, 5, 0, 0},
                 {{0x02, 0x08, 0x00}},
                 {memo2(" 02 08 00"), memo1("Send Packet [Start OTA Confirm]")}},
        SendCase{"TestButtonNoItem", {0, kTestData, 5, 0, 0}, {}, {memo2(""), memo1("Send Packet [Invalid Pkt]")}},
        SendCase{"VendorId",
                 {0x30, {}, 0, 0x10D0, 0},
                 {{0x03, 0x30, 0xD0, 0x10}},
                 {memo2(" 03 30 D0 10"), memo1("Send Packet [Special Pkt]")}},
        SendCase{"Type13NoLayout", {13, {}, 0, 0, 0}, {}, {memo2(""), memo1("Send Packet [Special Pkt]")}},
        SendCase{"RevisionRequest",
                 {0x0B, {}, 0, 0, 0},
                 {{0x01, 0x0B}},
                 {memo2(" 01 0B"), memo1("Send Packet [Get Firmware Revision Request]")}},
        SendCase{"BlockIndex65536",
                 {0x03, {}, 0, 65536, 0},
                 {{0x04, 0x03, 0x00, 0x00, 0x00}},
                 {memo2(" 04 03 00 00 00"), memo1("Send Packet [Update Block Request]")}}),
    NameField());

TEST_F(PacketSenderTest, DumpLineOfStartRequestIsFifteenCharacters) {
  send(0x01, nullptr, 0, 11, 56);
  std::vector<MemoLine> got = lines();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].text, " 04 01 0B 00 38");
  EXPECT_EQ(got[0].text.size(), 15u);
}

// The reply in the record came before this request: with nothing sent it must not pass for its
// answer, or a wait of the same type would be satisfied by it again and again.
TEST_F(PacketSenderTest, ClosedPortWritesNothingButForgetsTheLastReply) {
  port_.set_active(false);
  set_ready();
  framing_mid_packet();
  send(0x01, nullptr, 0, 11, 56);
  EXPECT_FALSE(reply_.read().reply_ready);
  EXPECT_EQ(reply_.read().reply_type, 0x02);  // the fields stay; only the flag goes
  set_ready();
  send(0x30, nullptr, 0, 0x10D0, 0);
  EXPECT_FALSE(reply_.read().reply_ready);
  EXPECT_TRUE(port_.packets().empty());
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(receiver_.rx_state(), 1);  // the framing of what arrives goes on
}

TEST_F(PacketSenderTest, ReadyClearedAndFramingResetBeforeTheWrite) {
  set_ready();
  framing_mid_packet();
  bool ready_at_write = true;
  bool reset_at_write = false;
  port_.set_write_hook([&](const uint8_t*, size_t) {
    ready_at_write = reply_.read().reply_ready;
    reset_at_write = receiver_.rx_state() == 0;
  });
  send(0x0B, nullptr, 0, 0, 0);
  ASSERT_EQ(port_.packets().size(), 1u);
  EXPECT_FALSE(ready_at_write);
  EXPECT_TRUE(reset_at_write);
}

// A request sent before the port closed (and perhaps opened again, on other settings) never reaches
// the port as it is now, and leaves no line.
TEST_F(PacketSenderTest, PacketSentBeforeACloseIsNotWritten) {
  sender_.send_pkt(0x0B, nullptr, 0, 0, 0, /*port_closes=*/0);
  for (const LinkEvent& e : queue_.take_all()) {
    sender_.write_packet(e, /*port_closes=*/1, [&](const LinkEvent& line) {
      lines_.push_back({line.kind, line.text});
    });
  }
  EXPECT_TRUE(port_.packets().empty());
  EXPECT_TRUE(lines().empty());
}

TEST_F(PacketSenderTest, ReplyArrivingDuringTheWriteStaysReady) {
  // A reply decoded while the bytes are still being handed over must not be wiped by the send.
  port_.set_write_hook([&](const uint8_t*, size_t) {
    int status = 0;
    reply_.store(0x0C, &status, nullptr);
  });
  send(0x0B, nullptr, 0, 0, 0);
  EXPECT_TRUE(reply_.read().reply_ready);
  EXPECT_EQ(reply_.read().reply_type, 0x0C);
}

class PacketSenderQuietTest : public PacketSenderTest {
 protected:
  PacketSenderQuietTest() : PacketSenderTest(false) {}
};

TEST_F(PacketSenderQuietTest, NoDebugLinesOutsideDebugMode) {
  send(0x01, nullptr, 0, 11, 56);
  send(0x03, pattern(250).data(), 250, 0, 0);
  send(0, nullptr, 0, 0, 0);
  EXPECT_EQ(port_.packets(), (std::vector<Bytes>{{0x04, 0x01, 0x0B, 0x00, 0x38}}));
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(out_.text(), "");
}

TEST_F(PacketSenderTest, ConcurrentSendsArriveWholeWithTheirLinesTogether) {
  constexpr int kSends = 500;
  const Bytes block = pattern(56);
  std::thread tick([&] {
    for (int i = 0; i < kSends; ++i) sender_.send_pkt(0x03, block.data(), 56, static_cast<uint32_t>(i), 0, 0);
  });
  for (int i = 0; i < kSends; ++i) sender_.send_pkt(0x30, nullptr, 0, 0x10D0, 0, 0);
  tick.join();
  write_all();

  std::vector<Bytes> packets = port_.packets();
  ASSERT_EQ(packets.size(), 2u * kSends);
  int blocks = 0;
  for (const Bytes& p : packets) {
    if (p[1] == 0x03) {
      ASSERT_EQ(p.size(), 61u);
      EXPECT_EQ(p[2] | (p[3] << 8), blocks);  // the tick's blocks keep their order
      ++blocks;
    } else {
      EXPECT_EQ(p, (Bytes{0x03, 0x30, 0xD0, 0x10}));
    }
  }
  EXPECT_EQ(blocks, kSends);

  // Each dump line is followed by its own send line, never by the other thread's.
  std::vector<MemoLine> got = lines();
  ASSERT_EQ(got.size(), 4u * kSends);
  for (size_t i = 0; i < got.size(); i += 2) {
    ASSERT_EQ(got[i].memo, LinkEvent::Kind::TraceLine);
    const bool is_block = got[i].text.rfind(" 3C 03", 0) == 0;
    EXPECT_EQ(got[i + 1], memo1(is_block ? "Send Packet [Update Block Request]" : "Send Packet [Special Pkt]"));
  }
}

}  // namespace
