/*
 * Drives the link state machine by hand through a Rig that wires LinkCore to a fake serial port
 * and records every log line, gauge value, event and written packet. Each tick calls state_proce
 * and then drains the event queue as the main thread would, which is when queued packets reach the
 * port. Tests answer a request by storing a reply into the reply record before the next tick.
 * Suites cover the download packet layout, time-out limits and shared retry counts, over-the-air
 * polling, version and vendor-ID queries, replacing a running procedure, the port closing, and
 * starts written from another thread while ticks run.
 */
#include "core/link_state_machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "captured_console.h"
#include "core/link_core.h"
#include "fake_serial_port.h"
#include "param_name.h"
#include "scratch_dir.h"
#include "test_bytes.h"

namespace {

// The machine with a fake port and the real sender, stepped by hand.
struct Rig {
  // `graphical` false makes the machine write its progress and lines to the console instead of the
  // memo; `debug` adds the "block now" lines.
  explicit Rig(bool graphical = true, bool debug = false) {
    settings.g_cmd_pkt = graphical;
    settings.debug_mode = debug;
  }

  ScratchDir scratch{"link_state_machine"};
  int loads = 0;
  RunSettings settings;
  LinkEventQueue queue;
  CapturedConsole out;
  FakeSerialPort port;
  // Built from settings, port, queue and console, so those members must stay declared above it:
  // members are initialised in declaration order.
  LinkCore core{settings, port, queue, out.console()};
  // These references point into `core` and stay valid for the Rig's lifetime.
  ReplyRecord& reply = core.reply;
  FirmwareStore& store = core.firmware;
  LinkStateMachine& lsm = core.machine;

  std::vector<std::string> lines;  // Memo1, in order
  std::vector<int> gauge;          // gauge values, in order
  std::vector<LinkEvent> events;
  std::vector<Bytes> sent;  // every packet the machine wrote

  // Takes what the machine produced, as the main thread does: packets go to the port.
  void collect() {
    // Only LogLine and Progress feed the two lists; every event, Finished included, is also kept
    // in `events`.
    core.deliver([&](LinkEvent e) {
      if (e.kind == LinkEvent::Kind::LogLine) lines.push_back(e.text);
      if (e.kind == LinkEvent::Kind::Progress) gauge.push_back(e.value);
      events.push_back(std::move(e));
    });
  }

  // Loads an image; the load's own memo line is not kept.
  void load(const Bytes& image) {
    // Drains earlier events first, so the discarding deliver below drops only what the load itself
    // produced.
    collect();
    // A fresh name per load keeps an image loaded mid-download from overwriting the file of the
    // one before.
    const std::string path = scratch.file("image" + std::to_string(loads++) + ".bin");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // An empty image is written as a zero-length file; fwrite is skipped for it.
    if (!image.empty()) {
      ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), f), image.size());
    }
    std::fclose(f);
    // open_binfile reports its outcome as text; anything but this success line fails the load.
    ASSERT_EQ(store.open_binfile(path), "Success Open: " + path);
    core.deliver([](LinkEvent) {});
  }

  // Packets written since the last call.
  std::vector<Bytes> take_packets() {
    // The port hands over and forgets its packets, so `sent` is the only record of the whole test.
    std::vector<Bytes> p = port.take_packets();
    sent.insert(sent.end(), p.begin(), p.end());
    return p;
  }

  // A start as the main thread writes it (a download takes the loaded image).
  void start(int state) { core.start(static_cast<LinkState>(state)); }

  // All n ticks run before one collect, so their packets reach the port together at the end.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) lsm.state_proce();
    collect();
  }

  // status and value are passed by address; key_report passes null for both.
  void reply_with(int type, int status, int value) { reply.store(type, &status, &value); }
  // A key report replaces whatever reply the record held, so it can wipe a confirm that no tick
  // has read yet.
  void key_report() { reply.store(0x21, nullptr, nullptr); }

  // A dongle that confirms every download request at once.
  void confirm(const Bytes& request) {
    // Byte 1 is the request type: start (0x01) gets 0x02, a block (0x03) gets 0x04 echoing the
    // little-endian index in bytes 2 and 3, and validation (0x05) gets 0x06. OTA, version and
    // vendor requests go unanswered.
    switch (request.at(1)) {
      case 0x01:
        reply_with(0x02, 0, 0);
        break;
      case 0x03:
        reply_with(0x04, 0, request.at(2) | request.at(3) << 8);
        break;
      case 0x05:
        reply_with(0x06, 0, 0);
        break;
      default:
        break;
    }
  }

  // Ticks until the machine rests; `drop` tells which requests go unanswered.
  void run_download(const std::function<bool(const Bytes&)>& drop = {}, int max_ticks = 200000) {
    // Each tick's packets are answered before the next tick, so the awaited confirm is already in
    // the record when the machine checks it.
    for (int i = 0; i < max_ticks && !lsm.finished(); ++i) {
      tick();
      for (const Bytes& p : take_packets()) {
        if (!drop || !drop(p)) confirm(p);
      }
    }
    // A fatal failure here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(lsm.finished());
  }

  int count_lines(const std::string& text) const {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
  }
};

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------- download plans

struct PlanCase {
  const char* name;
  int size;
  Bytes start_request;
  std::vector<int> block_lengths;
  std::vector<int> gauge;  // from the reset to the final 100
};

class DownloadPlanTest : public ::testing::TestWithParam<PlanCase> {};

// The start request is {0x04, 0x01, block count little-endian, 0x38}. In every case the count is
// size / 56 + 1, so 112 bytes give 3 blocks, the last one empty. A block packet is {data length +
// 4, 0x03, index little-endian, data, XOR of the data}.
TEST_P(DownloadPlanTest, SendsEveryBlockThenValidatesAndReportsProgress) {
  const PlanCase& c = GetParam();
  Rig rig;
  const Bytes image = pattern(c.size, 3);
  rig.load(image);
  rig.start(201);
  rig.run_download();

  const size_t blocks = c.block_lengths.size();
  // One start request, one packet per block and one validation request, with no resends because
  // every request is confirmed.
  ASSERT_EQ(rig.sent.size(), blocks + 2);
  EXPECT_EQ(rig.sent[0], c.start_request);
  for (size_t i = 0; i < blocks; ++i) {
    const Bytes& p = rig.sent[1 + i];
    const int len = c.block_lengths[i];
    Bytes expected = {static_cast<uint8_t>(len + 4), 0x03, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    uint8_t check = 0;
    for (int k = 0; k < len; ++k) {
      // Block i carries image bytes i*56 up to i*56 + its length.
      const uint8_t b = image[i * 56 + static_cast<size_t>(k)];
      expected.push_back(b);
      check ^= b;
    }
    expected.push_back(check);
    EXPECT_EQ(p, expected) << "block " << i;
  }
  const int crc = rig.store.image()->bin_crc;
  // The validation request carries the CRC of the loaded image, low byte first.
  EXPECT_EQ(rig.sent.back(), (Bytes{0x03, 0x05, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}));

  EXPECT_EQ(rig.lines, (Lines{"Update begin...", "Update complete,wait check...", "Update done"}));
  // Each listed value equals confirmed blocks × 99 / block count, rounded down: with 2 blocks, 1 ×
  // 99 / 2 = 49.
  EXPECT_EQ(rig.gauge, c.gauge);
  // In graphical mode the console gets only the final progress line.
  EXPECT_EQ(rig.out.text(), "\r process = 100\n");
  EXPECT_EQ(rig.lsm.link_state(), 101);
  EXPECT_FALSE(rig.lsm.ended_in_error());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DownloadPlanTest,
    ::testing::Values(
        PlanCase{"ThreeBlocksLastEmpty", 112, {0x04, 0x01, 0x03, 0x00, 0x38}, {56, 56, 0}, {0, 33, 66, 100}},
        PlanCase{"TwoBlocksSecondEmpty", 56, {0x04, 0x01, 0x02, 0x00, 0x38}, {56, 0}, {0, 49, 100}},
        PlanCase{"EmptyImage", 0, {0x04, 0x01, 0x01, 0x00, 0x38}, {0}, {0, 100}},
        PlanCase{"OneShortBlock", 55, {0x04, 0x01, 0x01, 0x00, 0x38}, {55}, {0, 100}},
        PlanCase{"ShortLastBlock", 120, {0x04, 0x01, 0x03, 0x00, 0x38}, {56, 56, 8}, {0, 33, 66, 100}}),
    NameField());

// Nine bytes give length 0x0D (9 + 4). The XOR of 0x31 through 0x39 is 0x31, the last byte of the
// block packet.
TEST(LinkStateMachineTest, DownloadWireBytesOfAKnownImage) {
  Rig rig;
  rig.load(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  rig.start(201);
  rig.run_download();
  EXPECT_EQ(rig.sent, (std::vector<Bytes>{
                          {0x04, 0x01, 0x01, 0x00, 0x38},
                          {0x0D, 0x03, 0x00, 0x00, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x31},
                          {0x03, 0x05, 0x37, 0x4B},
                      }));
}

TEST(LinkStateMachineTest, DownloadStepsTickByTick) {
  Rig rig;
  rig.load(pattern(112, 0));
  rig.start(201);
  EXPECT_FALSE(rig.lsm.finished());
  // The first tick moves to state 1 and sends nothing; the start request goes out on the second
  // tick, which also arms the wait with its tick count at 0.
  rig.tick();  // the start row only logs
  EXPECT_EQ(rig.lsm.link_state(), 1);
  EXPECT_TRUE(rig.take_packets().empty());
  rig.tick();
  EXPECT_EQ(rig.lsm.link_state(), 2);
  EXPECT_TRUE(rig.lsm.wait_active());
  EXPECT_EQ(rig.lsm.wait_ticks(), 0);
  EXPECT_EQ(rig.take_packets().size(), 1u);
  rig.reply_with(0x02, 0, 0);
  // Accepting the start confirm ends the wait and moves to 3 without sending; the first block goes
  // out on the tick after that.
  rig.tick();  // accepts
  EXPECT_EQ(rig.lsm.link_state(), 3);
  EXPECT_FALSE(rig.lsm.wait_active());
  EXPECT_TRUE(rig.take_packets().empty());
  rig.tick();  // first block
  EXPECT_EQ(rig.lsm.link_state(), 4);
  ASSERT_EQ(rig.take_packets().at(0).at(2), 0x00);
}

// A second start on the same loaded image must reset the block index and send the same 120 bytes
// again.
TEST(LinkStateMachineTest, SecondDownloadOfTheSessionStartsAgainAtBlockZero) {
  Rig rig;
  const Bytes image = pattern(120, 7);  // blocks of 56, 56 and 8 bytes
  rig.load(image);
  for (int run = 1; run <= 2; ++run) {
    rig.sent.clear();
    rig.start(201);
    rig.run_download();
    std::vector<int> indices;
    Bytes received;  // the block data in the order sent
    for (const Bytes& p : rig.sent) {
      if (p.at(1) != 0x03) continue;
      // Bytes 2 and 3 hold the index little-endian; the data runs from byte 4 to just before the
      // trailing check byte.
      indices.push_back(p.at(2) | p.at(3) << 8);
      received.insert(received.end(), p.begin() + 4, p.end() - 1);
    }
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 2})) << "download " << run;
    EXPECT_EQ(received, image) << "download " << run;
    EXPECT_EQ(rig.lines.back(), "Update done") << "download " << run;
  }
}

// ---------------------------------------------------------------- time-outs

struct TimeoutCase {
  const char* name;
  int multiple;
  // Run on the same tick that sent the awaited request, the wait's tick count is still 0 when the
  // case begins counting.
  std::function<void(Rig&)> reach_wait;   // ends on the tick that sent the awaited request
  // A wrong type, or the right type with a nonzero status, must leave the wait running.
  std::function<void(Rig&)> unfit_reply;  // a reply that must not count
  int wait_state;
  std::string line;
  int back_state;
  Bytes resent;
};

// One row per wait. A wait times out after `multiple` × timeout base ticks and returns to
// `back_state`, whose next tick sends `resent` again.
const TimeoutCase kTimeoutCases[] = {
    {"StartUpdate",
     20,
     [](Rig& r) {
       r.load(pattern(112, 0));
       r.start(201);
       r.tick(2);
     },
     [](Rig& r) { r.reply_with(0x02, 1, 0); },
     2,
     "PKT_Start_Update_Request  timeout, retry...",
     1,
     {0x04, 0x01, 0x03, 0x00, 0x38}},
    {"UpdateBlock",
     1,
     [](Rig& r) {
       // With an empty image block 0 has no data, so its resend is the bare header with check byte
       // 0.
       r.load(pattern(0, 0));
       r.start(201);
       r.tick(2);
       r.reply_with(0x02, 0, 0);
       r.tick(2);
     },
     [](Rig& r) { r.reply_with(0x04, 1, 0); },
     4,
     "PKT_Update_Block_Request0  timeout, retry...",
     3,
     {0x04, 0x03, 0x00, 0x00, 0x00}},
    {"Validation",
     1,
     [](Rig& r) {
       r.load(pattern(0, 0));
       r.start(201);
       r.tick(2);
       r.reply_with(0x02, 0, 0);
       r.tick(2);
       r.reply_with(0x04, 0, 0);
       r.tick(2);
     },
     [](Rig& r) { r.reply_with(0x06, 1, 0); },
     6,
     "PKT_Update_Validation_Request  timeout, retry...",
     5,
     {0x03, 0x05, 0xFF, 0xFF}},
    {"StartOta",
     5,
     [](Rig& r) {
       r.start(202);
       r.tick(2);
     },
     [](Rig& r) { r.reply_with(0x08, 1, 40); },
     21,
     "PKT_Start_OTA_Request  timeout, retry...",
     20,
     {0x01, 0x07}},
    {"OtaProgress",
     5,
     [](Rig& r) {
       r.start(202);
       r.tick(2);
       r.reply_with(0x08, 0, 40);
       // One tick accepts the start; the next six are the pause, the last of which sends the poll
       // and waits in 23.
       r.tick(7);
     },
     [](Rig& r) { r.reply_with(0x0A, 1, 40); },
     23,
     "PKT_Start_OTA_Request  timeout, retry...",
     20,
     {0x01, 0x07}},
    {"Version",
     1,
     [](Rig& r) {
       r.start(203);
       r.tick(2);
     },
     [](Rig& r) { r.key_report(); },
     41,
     "PKT_Get_Firmware_Revision_Request  timeout, retry...",
     40,
     {0x01, 0x0B}},
    {"VendorId",
     1,
     [](Rig& r) {
       r.start(204);
       r.tick(2);
     },
     [](Rig& r) { r.reply_with(0x0C, 0, 0x10D0); },
     51,
     "PKT_SET_VENDOR_ID_Request  timeout, retry...",
     50,
     {0x03, 0x30, 0xD0, 0x10}},
};

class TimeoutTest : public ::testing::TestWithParam<std::tuple<TimeoutCase, int>> {};

TEST_P(TimeoutTest, FiresOnTheFirstTickPastTheLimitAndSendsAgainAtTheNext) {
  const auto& [c, base] = GetParam();
  Rig rig;
  rig.lsm.set_timeout_base(base);
  c.reach_wait(rig);
  ASSERT_EQ(rig.lsm.link_state(), c.wait_state);
  ASSERT_EQ(rig.lsm.wait_ticks(), 0);
  rig.take_packets();
  rig.lines.clear();
  c.unfit_reply(rig);

  // For example, the start-update wait at base 30 allows 20 × 30 = 600 ticks before the next tick
  // times out.
  const int limit = c.multiple * base;
  rig.tick(limit);  // equal to the limit is no time-out
  EXPECT_EQ(rig.lsm.link_state(), c.wait_state);
  EXPECT_EQ(rig.lsm.wait_ticks(), limit);
  EXPECT_TRUE(rig.lines.empty());

  rig.tick();
  EXPECT_EQ(rig.lines, Lines{c.line});
  EXPECT_EQ(rig.lsm.link_state(), c.back_state);
  EXPECT_EQ(rig.lsm.retry_count(), 1);
  // The time-out tick only logs and goes back; the resend waits for the tick after.
  EXPECT_TRUE(rig.take_packets().empty());

  rig.tick();
  EXPECT_EQ(rig.take_packets(), (std::vector<Bytes>{c.resent}));
  // Both OTA waits go back to the start request (20), whose send waits in 21 rather than in the
  // poll wait 23.
  EXPECT_EQ(rig.lsm.link_state(), c.back_state == 20 ? 21 : c.wait_state);
  EXPECT_EQ(rig.lsm.wait_ticks(), 0);
}

// Every wait is checked at two bases, and the test name joins the case name with the base.
INSTANTIATE_TEST_SUITE_P(Waits, TimeoutTest,
                         ::testing::Combine(::testing::ValuesIn(kTimeoutCases), ::testing::Values(200, 30)),
                         [](const ::testing::TestParamInfo<std::tuple<TimeoutCase, int>>& p) {
                           return std::string(std::get<0>(p.param).name) + "_base" +
                                  std::to_string(std::get<1>(p.param));
                         });

// With the default base a version wait ends after 201 ticks, so 20000 ticks cover ten time-outs
// and their resends.
TEST(LinkStateMachineTest, TenthVersionTimeoutEndsInError) {
  Rig rig;
  rig.start(203);
  for (int i = 0; i < 20000 && !rig.lsm.finished(); ++i) rig.tick();
  ASSERT_TRUE(rig.lsm.finished());

  Lines expected{"Get Version begin..."};
  for (int i = 0; i < 10; ++i) expected.push_back("PKT_Get_Firmware_Revision_Request  timeout, retry...");
  expected.push_back("Error!!");
  EXPECT_EQ(rig.lines, expected);
  // Ten requests: the tenth time-out sends none.
  EXPECT_EQ(rig.take_packets(), std::vector<Bytes>(10, Bytes{0x01, 0x0B}));
  EXPECT_TRUE(rig.lsm.ended_in_error());

  // Once at rest, further ticks log nothing.
  rig.tick(500);  // resting
  EXPECT_EQ(rig.lines.size(), expected.size());

  // The error mark stays until a tick runs the new start's first row.
  rig.start(203);  // the start row clears the error mark
  rig.tick();
  EXPECT_FALSE(rig.lsm.ended_in_error());
}

TEST(LinkStateMachineTest, TenthTimeoutGoesToErrorWithoutAnotherRequest) {
  Rig rig;
  rig.start(203);
  rig.tick(2);
  // Each round is 201 waiting ticks that end in a time-out, then one tick that resends.
  for (int i = 0; i < 9; ++i) rig.tick(201 + 1);  // time-out, then the send
  EXPECT_EQ(rig.lsm.retry_count(), 9);
  EXPECT_EQ(rig.lsm.link_state(), 41);
  // The tenth time-out moves straight to 99 with no resend; the next tick logs "Error!!" and rests
  // in 101.
  rig.tick(201);
  EXPECT_EQ(rig.lsm.retry_count(), 10);
  EXPECT_EQ(rig.lsm.link_state(), 99);
  EXPECT_EQ(rig.lines.back(), "PKT_Get_Firmware_Revision_Request  timeout, retry...");
  rig.tick();
  EXPECT_EQ(rig.lines.back(), "Error!!");
  EXPECT_EQ(rig.lsm.link_state(), 101);
  EXPECT_EQ(rig.take_packets().size(), 10u);
}

// The retry count belongs to a run: a new start after ten failures gets ten time-outs again.
TEST(LinkStateMachineTest, StartAfterAnErrorGetsTenTimeoutsOfItsOwn) {
  Rig rig;
  rig.start(203);  // a dongle that never answers: ten time-outs, then "Error!!"
  for (int i = 0; i < 20000 && !rig.lsm.finished(); ++i) rig.tick();
  ASSERT_EQ(rig.lines.back(), "Error!!");
  rig.take_packets();
  rig.lines.clear();

  rig.start(204);
  // 2 + 201 ticks: the begin line, the request, then the 201 waiting ticks that end in the first
  // time-out.
  rig.tick(2 + 201);  // the begin line, the request, its first time-out
  EXPECT_EQ(rig.lines, (Lines{"Set Vendor ID ...", "PKT_SET_VENDOR_ID_Request  timeout, retry..."}));
  EXPECT_EQ(rig.lsm.link_state(), 50);
  rig.tick();
  // The first request and its resend.
  EXPECT_EQ(rig.take_packets(), std::vector<Bytes>(2, Bytes{0x03, 0x30, 0xD0, 0x10}));

  for (int i = 0; i < 20000 && !rig.lsm.finished(); ++i) rig.tick();
  EXPECT_EQ(rig.count_lines("PKT_SET_VENDOR_ID_Request  timeout, retry..."), 10);
  EXPECT_EQ(rig.lines.back(), "Error!!");
}

struct SpreadCase {
  const char* name;
  std::map<int, int> unanswered;  // block index -> sends that go unanswered
  bool ends_in_error;
};

class BlockTimeoutSpreadTest : public ::testing::TestWithParam<SpreadCase> {};

// Block time-outs share one counter over the whole download, even across confirmed blocks: 3 + 4 +
// 3 = 10 ends it, while 3 + 3 + 3 = 9 lets it finish.
TEST_P(BlockTimeoutSpreadTest, BlockTimeoutsCountTogetherOverTheDownload) {
  const SpreadCase& c = GetParam();
  Rig rig;
  // 131072 bytes give more than 2300 blocks, enough for index 900 to exist.
  rig.load(pattern(131072, 1));
  rig.start(201);
  std::map<int, int> left = c.unanswered;
  // Only block requests listed in `left` are dropped, each for as many sends as its count; every
  // other request is confirmed.
  rig.run_download([&](const Bytes& p) {
    if (p[1] != 0x03) return false;
    const int index = p[2] | p[3] << 8;
    auto it = left.find(index);
    if (it == left.end() || it->second == 0) return false;
    --it->second;
    return true;
  });

  Lines timeouts;
  for (const auto& [index, count] : c.unanswered) {
    for (int i = 0; i < count; ++i)
      timeouts.push_back("PKT_Update_Block_Request" + std::to_string(index) + "  timeout, retry...");
  }
  Lines seen;
  for (const std::string& l : rig.lines) {
    if (l.find("timeout") != std::string::npos) seen.push_back(l);
  }
  EXPECT_EQ(seen, timeouts);
  EXPECT_EQ(rig.lsm.ended_in_error(), c.ends_in_error);
  if (c.ends_in_error) {
    EXPECT_EQ(rig.lines.back(), "Error!!");
    // The tenth time-out is the last word on block 900: no request follows it.
    const Bytes& last = rig.sent.back();
    EXPECT_EQ(last[1], 0x03);
    EXPECT_EQ(last[2] | last[3] << 8, 900);
    EXPECT_EQ(rig.count_lines("Update complete,wait check..."), 0);
  } else {
    EXPECT_EQ(rig.lines.back(), "Update done");
  }
}

INSTANTIATE_TEST_SUITE_P(Downloads, BlockTimeoutSpreadTest,
                         ::testing::Values(SpreadCase{"TenEndTheDownload", {{5, 3}, {200, 4}, {900, 3}}, true},
                                           SpreadCase{"NineDoNot", {{5, 3}, {200, 3}, {900, 3}}, false}),
                         NameField());

// The confirm echoes index 7 while block 0 is out; it is still taken for block 0, and block 1 goes
// out next.
TEST(LinkStateMachineTest, BlockConfirmEchoingAnotherIndexCountsForTheBlockSent) {
  Rig rig;
  rig.load(pattern(112, 0));
  rig.start(201);
  rig.tick(2);
  rig.reply_with(0x02, 0, 0);
  rig.tick(2);
  rig.take_packets();
  rig.reply_with(0x04, 0, 7);
  rig.tick(2);
  const std::vector<Bytes> p = rig.take_packets();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0][2], 0x01);
  EXPECT_EQ(rig.lsm.block_index(), 1);
}

// ---------------------------------------------------------------- over-the-air update

struct OtaEndCase {
  const char* name;
  bool at_progress;  // the answer comes to the poll, not to the start request
  int type, status, value;
  std::string line;
};

class OtaNegativeAnswerTest : public ::testing::TestWithParam<OtaEndCase> {};

// A negative answer moves to 99 with no wait running; the next tick logs "Error!!" and rests there
// in error.
TEST_P(OtaNegativeAnswerTest, EndsThroughError) {
  const OtaEndCase& c = GetParam();
  Rig rig;
  rig.start(202);
  rig.tick(2);
  if (c.at_progress) {
    // A total of 10 blocks is accepted; the seven ticks reach the poll wait, so the failure
    // arrives as a poll answer.
    rig.reply_with(0x08, 0, 10);
    rig.tick(7);
    ASSERT_EQ(rig.lsm.link_state(), 23);
  }
  rig.reply_with(c.type, c.status, c.value);
  rig.tick();
  EXPECT_EQ(rig.lines.back(), c.line);
  EXPECT_EQ(rig.lsm.link_state(), 99);
  EXPECT_FALSE(rig.lsm.wait_active());
  rig.tick();
  EXPECT_EQ(rig.lines.back(), "Error!!");
  EXPECT_TRUE(rig.lsm.finished());
  EXPECT_TRUE(rig.lsm.ended_in_error());
}

INSTANTIATE_TEST_SUITE_P(Answers, OtaNegativeAnswerTest,
                         ::testing::Values(OtaEndCase{"NoRemote", false, 0x08, 2, 0, "No RC Device Connected!"},
                                           OtaEndCase{"ZeroBlocks", false, 0x08, 0, 0, "block cnt error!"},
                                           OtaEndCase{"Failure", true, 0x0A, 3, 4, "OTA error!"}),
                         NameField());

struct OtaProgressCase {
  const char* name;
  int total;
  std::vector<int> done;
  std::vector<int> gauge;  // after the reset to 0, before the final 100
  std::string console;     // the same run in console mode
};

class OtaProgressTest : public ::testing::TestWithParam<OtaProgressCase> {};

// A start confirm of type 0x08 carries the block total. Each poll {0x01, 0x09} is answered by 0x0A
// with the blocks done so far. Once done reaches the total the machine moves to 24, then to 100,
// then to rest.
TEST_P(OtaProgressTest, PollsUntilTheTotalIsDone) {
  const OtaProgressCase& c = GetParam();
  for (bool graphical : {true, false}) {
    Rig rig(graphical);
    rig.start(202);
    rig.tick(2);
    EXPECT_EQ(rig.take_packets(), (std::vector<Bytes>{Bytes{0x01, 0x07}}));
    rig.reply_with(0x08, 0, c.total);
    rig.tick();
    // The accepted total is kept as the result value.
    EXPECT_EQ(rig.lsm.result_value(), c.total);
    for (int done : c.done) {
      ASSERT_EQ(rig.lsm.link_state(), 22);
      rig.tick(6);
      EXPECT_EQ(rig.take_packets(), (std::vector<Bytes>{Bytes{0x01, 0x09}}));
      rig.reply_with(0x0A, 0, done);
      rig.tick();
      EXPECT_EQ(rig.lsm.ota_done_blocks(), done);
    }
    EXPECT_EQ(rig.lsm.link_state(), 24);
    rig.tick();
    if (graphical) {
      EXPECT_EQ(rig.lines, (Lines{"OTA begin...", "OTA done!"}));
    }
    EXPECT_EQ(rig.lsm.link_state(), 100);
    rig.tick();
    EXPECT_TRUE(rig.lsm.finished());
    EXPECT_FALSE(rig.lsm.ended_in_error());

    std::vector<int> expected_gauge{0};
    // Console mode sends only the 0 reset and the final 100 to the gauge; the steps go to the
    // console text.
    if (graphical) expected_gauge.insert(expected_gauge.end(), c.gauge.begin(), c.gauge.end());
    expected_gauge.push_back(100);
    EXPECT_EQ(rig.gauge, expected_gauge);
    EXPECT_EQ(rig.out.text(), graphical ? "\r process = 100\n" : c.console);
  }
}

// The gauge steps equal done × 99 / total, rounded down: 250 × 99 / 200 = 123, so a count above
// the total passes 100 before the final 100.
INSTANTIATE_TEST_SUITE_P(
    Totals, OtaProgressTest,
    ::testing::Values(
        OtaProgressCase{"HalfThenAll",
                        200,
                        {50, 200},
                        {24, 99},
                        "OTA begin...\n\r process = 24\r process = 99\r process = 100\nOTA done!\n"},
        OtaProgressCase{"StepByStep",
                        3,
                        {1, 2, 3},
                        {33, 66, 99},
                        "OTA begin...\n\r process = 33\r process = 66\r process = 99\r process = 100\nOTA done!\n"},
        OtaProgressCase{
            "MoreThanTheTotal", 200, {250}, {123}, "OTA begin...\n\r process = 123\r process = 100\nOTA done!\n"}),
    NameField());

// The pause after an accepted start counts poll_delay from 1 to 5 without sending or counting any
// wait; the sixth tick sends the poll, resets the delay and waits in 23.
TEST(LinkStateMachineTest, PollGoesOutOnTheSixthTickOfThePause) {
  Rig rig;
  rig.start(202);
  rig.tick(2);
  rig.take_packets();
  rig.reply_with(0x08, 0, 10);
  rig.tick();
  ASSERT_EQ(rig.lsm.link_state(), 22);
  EXPECT_EQ(rig.lsm.poll_delay(), 0);
  EXPECT_FALSE(rig.lsm.wait_active());
  const int frozen = rig.lsm.wait_ticks();  // no wait runs during the pause
  for (int i = 1; i <= 5; ++i) {
    rig.tick();
    EXPECT_EQ(rig.lsm.poll_delay(), i);
    EXPECT_EQ(rig.lsm.wait_ticks(), frozen);
    EXPECT_TRUE(rig.take_packets().empty()) << "tick " << i;
  }
  rig.tick();
  EXPECT_EQ(rig.take_packets(), (std::vector<Bytes>{Bytes{0x01, 0x09}}));
  EXPECT_EQ(rig.lsm.poll_delay(), 0);
  EXPECT_EQ(rig.lsm.link_state(), 23);
}

// An accepted progress answer returns to the same pause, so each later poll also goes out on the
// sixth tick.
TEST(LinkStateMachineTest, PollAfterAnAcceptedIndicationAlsoGoesOutOnTheSixthTick) {
  Rig rig;
  rig.start(202);
  rig.tick(2);
  rig.reply_with(0x08, 0, 10);
  rig.tick(7);  // the pause and the first poll
  ASSERT_EQ(rig.lsm.link_state(), 23);
  rig.take_packets();
  for (int done : {3, 6}) {
    rig.reply_with(0x0A, 0, done);
    rig.tick();
    ASSERT_EQ(rig.lsm.link_state(), 22);
    int poll_tick = 0;
    for (int t = 1; t <= 20 && poll_tick == 0; ++t) {
      rig.tick();
      const std::vector<Bytes> sent = rig.take_packets();
      if (sent.empty()) continue;
      EXPECT_EQ(sent, (std::vector<Bytes>{Bytes{0x01, 0x09}}));
      poll_tick = t;
    }
    EXPECT_EQ(poll_tick, 6) << "after " << done << " blocks done";
    EXPECT_EQ(rig.lsm.link_state(), 23);
  }
}

TEST(LinkStateMachineTest, LostProgressPollStartsTheUpdateAgain) {
  Rig rig;
  rig.start(202);
  rig.tick(2);
  rig.reply_with(0x08, 0, 200);
  rig.tick(7);
  rig.take_packets();
  rig.gauge.clear();
  ASSERT_EQ(rig.lsm.link_state(), 23);

  // An unanswered poll times out after 5 × base (200) ticks and goes back to the start request,
  // not to another poll.
  rig.tick(5 * 200 + 1);
  EXPECT_EQ(rig.lines.back(), "PKT_Start_OTA_Request  timeout, retry...");
  EXPECT_EQ(rig.lsm.link_state(), 20);
  rig.tick();
  EXPECT_EQ(rig.take_packets(), (std::vector<Bytes>{Bytes{0x01, 0x07}}));
  // The resent start resets the gauge to 0.
  EXPECT_EQ(rig.gauge, std::vector<int>{0});

  rig.reply_with(0x08, 0, 300);
  rig.tick();
  EXPECT_EQ(rig.lsm.result_value(), 300);
  // Accepting the start again takes the new total and clears the retry count.
  EXPECT_EQ(rig.lsm.retry_count(), 0);
  EXPECT_EQ(rig.lsm.link_state(), 22);
}

// ---------------------------------------------------------------- version and vendor ID

struct VersionCase {
  int value;
  std::string line;
};

class VersionTextTest : public ::testing::TestWithParam<VersionCase> {};

// The revision is logged in upper-case hex with at least two digits: 5 becomes "05" and 0x0102
// becomes "102". The only progress event is the 0 reset.
TEST_P(VersionTextTest, LogsTheRevisionInHex) {
  Rig rig;
  rig.start(203);
  rig.tick(2);
  EXPECT_EQ(rig.take_packets(), (std::vector<Bytes>{Bytes{0x01, 0x0B}}));
  rig.reply_with(0x0C, 0, GetParam().value);
  rig.tick(2);
  EXPECT_EQ(rig.lines, (Lines{"Get Version begin...", GetParam().line}));
  EXPECT_EQ(rig.lsm.result_value(), GetParam().value);
  EXPECT_EQ(rig.lsm.link_state(), 100);
  rig.tick();
  EXPECT_TRUE(rig.lsm.finished());
  EXPECT_EQ(rig.gauge, std::vector<int>{0});
}

INSTANTIATE_TEST_SUITE_P(Revisions, VersionTextTest,
                         ::testing::Values(VersionCase{0x0102, "Version: 102"}, VersionCase{5, "Version: 05"},
                                           VersionCase{0, "Version: 00"}, VersionCase{0xABCD, "Version: ABCD"}));

// Logged before "Error!!" when the selector names no vendor.
const char kChooseVendor[] = "No vendor chosen: choose Cisco, Motorola, Technicolor or Pace from the list";

struct VendorCase {
  // Indices -1 and 4 name no vendor and send nothing.
  int item_index;  // -2: the selector never touched
  std::vector<Bytes> requests;
};

void PrintTo(const VendorCase& c, std::ostream* os) { *os << "index " << c.item_index; }

class VendorIdTest : public ::testing::TestWithParam<VendorCase> {};

TEST_P(VendorIdTest, SendsTheSelectedVendorAndLogsTheConfirmedOne) {
  Rig rig;
  // An untouched selector sends the same ID as index 0.
  if (GetParam().item_index != -2) rig.lsm.set_vendor_index(GetParam().item_index);
  rig.start(204);
  rig.tick(2);
  // The vendor request is {0x03, 0x30, ID little-endian}.
  EXPECT_EQ(rig.take_packets(), GetParam().requests);
  // The log shows the ID from the 0x31 confirm, not the one sent: 0x00CB prints as "CB".
  rig.reply_with(0x31, 0, 0x00CB);  // the dongle's answer is what gets logged
  rig.tick(3);
  if (GetParam().requests.empty()) {
    // A selector that names no vendor writes nothing: the write ends at once.
    EXPECT_EQ(rig.lines, (Lines{"Set Vendor ID ...", kChooseVendor, "Error!!"}));
    EXPECT_TRUE(rig.lsm.ended_in_error());
  } else {
    EXPECT_EQ(rig.lines, (Lines{"Set Vendor ID ...", "Set ID done : CB"}));
  }
  EXPECT_TRUE(rig.lsm.finished());
  // Unlike the other procedures, the vendor-ID write does not send even the 0 reset.
  EXPECT_TRUE(rig.gauge.empty());  // the vendor-ID send leaves the gauge alone
}

INSTANTIATE_TEST_SUITE_P(Selector, VendorIdTest,
                         ::testing::Values(VendorCase{-2, {{0x03, 0x30, 0xD0, 0x10}}}, VendorCase{-1, {}},
                                           VendorCase{0, {{0x03, 0x30, 0xD0, 0x10}}},
                                           VendorCase{1, {{0x03, 0x30, 0xBC, 0x10}}},
                                           VendorCase{2, {{0x03, 0x30, 0xCB, 0x10}}},
                                           VendorCase{3, {{0x03, 0x30, 0xFD, 0x10}}}, VendorCase{4, {}}));

// A confirmed ID above 0xFF is logged with all four hex digits.
TEST(LinkStateMachineTest, TechnicolorConfirmedLogsTheFullId) {
  Rig rig;
  rig.lsm.set_vendor_index(2);
  rig.start(204);
  rig.tick(2);
  rig.reply_with(0x31, 0, 0x10CB);
  rig.tick(2);
  EXPECT_EQ(rig.lines.back(), "Set ID done : 10CB");
  EXPECT_EQ(rig.lsm.result_value(), 0x10CB);
}

struct VendorRetryCase {
  const char* name;
  int index_at_retry;
  std::vector<Bytes> requests;
  Lines lines;
};
void PrintTo(const VendorRetryCase& c, std::ostream* os) { *os << c.name; }

class VendorRetryTest : public ::testing::TestWithParam<VendorRetryCase> {};

// The resend after a time-out reads the selector again: changing it to index 3 sends that vendor's
// ID, while -1 sends nothing and ends in error.
TEST_P(VendorRetryTest, TakesTheSelectionOfThatMoment) {
  const VendorRetryCase& c = GetParam();
  Rig rig;
  rig.lsm.set_vendor_index(1);
  rig.start(204);
  rig.tick(2);
  rig.lsm.set_vendor_index(c.index_at_retry);
  // 201 ticks of waiting end in a time-out, and the next tick resends; tick(2) then lets an ending
  // run log its last lines.
  rig.tick(201 + 1);
  rig.tick(2);
  EXPECT_EQ(rig.take_packets(), c.requests);
  EXPECT_EQ(rig.lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, VendorRetryTest,
    ::testing::Values(VendorRetryCase{"another_vendor",
                                      3,
                                      {{0x03, 0x30, 0xBC, 0x10}, {0x03, 0x30, 0xFD, 0x10}},
                                      {"Set Vendor ID ...", "PKT_SET_VENDOR_ID_Request  timeout, retry..."}},
                      // The box shows a text that names no vendor: the first ID is not sent again in its place.
                      VendorRetryCase{"no_vendor",
                                      -1,
                                      {{0x03, 0x30, 0xBC, 0x10}},
                                      {"Set Vendor ID ...", "PKT_SET_VENDOR_ID_Request  timeout, retry...",
                                       kChooseVendor, "Error!!"}}),
    NameField());

// ---------------------------------------------------------------- starts and the reply record

TEST(LinkStateMachineTest, StartReplacesARunningProcedure) {
  // A start that lands while a version wait runs replaces it: the new start row resets the retry
  // count, and the abandoned wait's tick count starts over with the new request.
  Rig rig;
  rig.start(203);
  rig.tick(2);
  rig.take_packets();
  rig.tick(50);
  rig.start(202);
  rig.tick();
  EXPECT_EQ(rig.lines.back(), "OTA begin...");
  EXPECT_EQ(rig.lsm.link_state(), 20);
  EXPECT_EQ(rig.lsm.retry_count(), 0);
  EXPECT_TRUE(rig.take_packets().empty());
  rig.tick();
  EXPECT_EQ(rig.take_packets(), (std::vector<Bytes>{Bytes{0x01, 0x07}}));
  EXPECT_EQ(rig.lsm.wait_ticks(), 0);

  // A late answer to the abandoned request is not what the new wait expects.
  rig.reply_with(0x0C, 0, 0x0102);
  rig.tick(10);
  EXPECT_EQ(rig.lsm.link_state(), 21);
  EXPECT_EQ(rig.lines.back(), "OTA begin...");
}

// A start while another procedure has not come to rest: one line names the procedure that stopped
// and the one that replaced it, before the new begin line. A procedure at rest is replaced silently.
struct ReplaceCase {
  const char* name;
  std::function<void(Rig&)> prepare;  // runs the machine to the moment of the new start
  int new_start;
  Lines lines;  // everything logged from the new start's tick on
};

// Starts that cut into a busy procedure. Version runs at ST_DONE or at rest are replaced without a
// line, and so are the idle machine and a start that no tick has run yet. A run in ST_ERROR whose
// "Error!!" is still unlogged counts as busy.
const ReplaceCase kReplaceCases[] = {
    {"DownloadMidTransferByVersion",
     [](Rig& r) {
       r.load(pattern(112, 0));
       r.start(201);
       r.tick(2);
       r.confirm(r.take_packets().at(0));
       r.tick(2);  // block 0 out
     },
     203,
     {"Update stopped, replaced by Get Version", "Get Version begin..."}},
    {"DownloadByItself",
     [](Rig& r) {
       r.load(pattern(112, 0));
       r.start(201);
       r.tick(2);
     },
     201,
     {"Update stopped, started again", "Update begin..."}},
    {"VersionWaitByOta",
     [](Rig& r) {
       r.start(203);
       r.tick(2);
     },
     202,
     {"Get Version stopped, replaced by OTA", "OTA begin..."}},
    {"OtaPollPauseByVendor",
     [](Rig& r) {
       r.start(202);
       r.tick(2);
       r.reply_with(0x08, 0, 40);
       r.tick(2);
     },
     204,
     {"OTA stopped, replaced by Set Vendor ID", "Set Vendor ID ..."}},
    // Failed, its "Error!!" not yet logged: it has not ended as far as the operator can see.
    {"OtaBeforeItsErrorLine",
     [](Rig& r) {
       r.start(202);
       r.tick(2);
       r.reply_with(0x08, 2, 0);
       r.tick();
       // The negative start answer has already moved to ST_ERROR, but the tick that logs "Error!!"
       // has not run.
       ASSERT_EQ(r.lsm.link_state(), ST_ERROR);
     },
     203,
     {"OTA stopped, replaced by Get Version", "Get Version begin..."}},
    {"VendorBeforeItsFirstSend",
     [](Rig& r) {
       r.start(204);
       r.tick();
     },
     203,
     {"Set Vendor ID stopped, replaced by Get Version", "Get Version begin..."}},
    // Every line of the version query is logged: only its rest is left.
    {"VersionDone",
     [](Rig& r) {
       r.start(203);
       r.tick(2);
       r.reply_with(0x0C, 0, 0x0102);
       r.tick(2);
       ASSERT_EQ(r.lsm.link_state(), ST_DONE);
     },
     202,
     {"OTA begin..."}},
    {"VersionAtRest",
     [](Rig& r) {
       r.start(203);
       r.tick(2);
       r.reply_with(0x0C, 0, 0x0102);
       r.tick(3);
       ASSERT_EQ(r.lsm.link_state(), ST_FINISHED);
     },
     202,
     {"OTA begin..."}},
    {"Idle", [](Rig&) {}, 203, {"Get Version begin..."}},
    // Two starts before a tick: the first never began.
    {"StartNotYetTicked", [](Rig& r) { r.start(202); }, 203, {"Get Version begin..."}},
};

class ReplacedProcedureTest : public ::testing::TestWithParam<ReplaceCase> {};

// `lines` is cleared after `prepare`, so only the new start's tick is compared.
TEST_P(ReplacedProcedureTest, IsNamedBeforeTheNewBeginLine) {
  const ReplaceCase& c = GetParam();
  Rig rig;
  c.prepare(rig);
  rig.lines.clear();
  rig.start(c.new_start);
  rig.tick();
  EXPECT_EQ(rig.lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Moments, ReplacedProcedureTest, ::testing::ValuesIn(kReplaceCases), NameField());

// The hook runs inside the tick's write, so the start lands after the tick chose its next state.
// The tick's 41 must not overwrite the pending start.
TEST(LinkStateMachineTest, StartWrittenDuringATickIsNotOverwrittenByTheTicksState) {
  Rig rig;
  // The write hook runs inside the tick's send: the main thread's start lands mid-tick.
  bool started = false;
  rig.port.set_write_hook([&](const uint8_t*, size_t) {
    if (!started) {
      started = true;
      rig.start(204);
    }
  });
  rig.start(203);
  rig.tick(2);  // sends the version request, computes 41
  EXPECT_TRUE(started);
  EXPECT_EQ(rig.lsm.link_state(), 41);
  // The pending start keeps the machine from reporting finished although the state reads 41.
  EXPECT_FALSE(rig.lsm.finished());
  rig.tick();
  EXPECT_EQ(rig.lines.back(), "Set Vendor ID ...");
  EXPECT_EQ(rig.lsm.link_state(), 50);
}

TEST(LinkStateMachineTest, FinishedOnlyOnceTheStartHasRun) {
  Rig rig;
  // Start 301 with no file loaded rests after one tick.
  rig.start(301);
  EXPECT_FALSE(rig.lsm.finished());
  rig.tick();
  EXPECT_TRUE(rig.lsm.finished());
  rig.start(203);
  // `finished` turns false at the start, though the state still reads 101 until a tick runs the
  // start.
  EXPECT_FALSE(rig.lsm.finished());  // still 101 until the tick takes the start
  EXPECT_EQ(rig.lsm.link_state(), 101);
  rig.tick();
  EXPECT_FALSE(rig.lsm.finished());
}

// The key report overwrites the stored version reply before any tick reads it, so the wait times
// out and resends. Only the answer to the resend is accepted.
TEST(LinkStateMachineTest, KeyReportBetweenConfirmAndTickLosesTheConfirm) {
  Rig rig;
  rig.start(203);
  rig.tick(2);
  rig.take_packets();
  rig.reply_with(0x0C, 0, 0x0102);
  rig.key_report();
  rig.tick(201);
  EXPECT_EQ(rig.lines.back(), "PKT_Get_Firmware_Revision_Request  timeout, retry...");
  rig.tick();
  EXPECT_EQ(rig.take_packets(), (std::vector<Bytes>{Bytes{0x01, 0x0B}}));
  rig.reply_with(0x0C, 0, 0x0102);
  rig.tick(2);
  EXPECT_EQ(rig.lines.back(), "Version: 102");
}

class RowlessStateTest : public ::testing::TestWithParam<int> {};

// States 8, 42, 52 and 150 have no row: ticks there send and log nothing. The version wait armed
// before the start keeps counting its ticks, while an idle machine with no wait stays at 0.
TEST_P(RowlessStateTest, OnlyCountsWaitTicks) {
  Rig rig;
  rig.start(203);
  rig.tick(2);
  rig.take_packets();
  const size_t lines_before = rig.lines.size();
  rig.start(GetParam());
  rig.tick(3);
  EXPECT_EQ(rig.lsm.link_state(), GetParam());
  EXPECT_EQ(rig.lsm.wait_ticks(), 3);
  EXPECT_TRUE(rig.take_packets().empty());
  EXPECT_EQ(rig.lines.size(), lines_before);

  Rig idle;
  idle.start(GetParam());
  idle.tick(3);
  EXPECT_EQ(idle.lsm.wait_ticks(), 0);
  EXPECT_TRUE(idle.lines.empty());
  EXPECT_TRUE(idle.gauge.empty());
}

INSTANTIATE_TEST_SUITE_P(Numbers, RowlessStateTest, ::testing::Values(8, 42, 52, 150));

// ---------------------------------------------------------------- outputs and images

TEST(LinkStateMachineTest, ConsoleModeWritesProgressOnStandardOutput) {
  // Progress lines on the console start with \r and end with no newline, so the next line follows
  // at once; only the final 100 ends with a newline.
  Rig rig(false);
  rig.load(pattern(112, 0));
  rig.start(201);
  rig.run_download();
  EXPECT_EQ(
      rig.out.text(),
      "Update begin...\n\r process = 33\r process = 66Update complete,wait check...\n\r process = 100\nUpdate done\n");
  // In console mode nothing reaches the memo.
  EXPECT_TRUE(rig.lines.empty());
}

TEST(LinkStateMachineTest, DebugModeLogsTheNextBlockAfterItsProgress) {
  Rig rig(true, true);
  rig.lsm.set_timeout_base(30);
  rig.load(pattern(112, 0));
  rig.start(201);
  rig.run_download();
  std::vector<std::string> trail;  // progress values and block lines, in the order produced
  for (const LinkEvent& e : rig.events) {
    if (e.kind == LinkEvent::Kind::Progress) trail.push_back("gauge " + std::to_string(e.value));
    if (e.kind == LinkEvent::Kind::LogLine && e.text.rfind("block now", 0) == 0) trail.push_back(e.text);
  }
  // The "block now" line for block n follows the progress that block n-1's confirm produced; no
  // line names block 0.
  EXPECT_EQ(trail,
            (std::vector<std::string>{"gauge 0", "gauge 33", "block now: 1", "gauge 66", "block now: 2", "gauge 100"}));
}

// With no image loaded the download ends after its begin line, in error, with no packet sent.
TEST(LinkStateMachineTest, DownloadWithoutAnImageEndsAsFileError) {
  Rig rig;
  rig.start(201);
  rig.tick(2);
  EXPECT_EQ(rig.lines, (Lines{"Update begin...", "file can't open"}));
  EXPECT_TRUE(rig.lsm.finished());
  EXPECT_TRUE(rig.lsm.ended_in_error());
  EXPECT_TRUE(rig.take_packets().empty());
}

// In console mode the start without a file only writes the file error, with no "Error!!" line, yet
// still counts as ended in error.
TEST(LinkStateMachineTest, ConsoleStartWithoutAFileRestsWithoutErrorLine) {
  Rig rig(false);
  rig.start(301);
  rig.tick(20);
  EXPECT_EQ(rig.out.text(), "file can't open\n");
  EXPECT_TRUE(rig.lsm.finished());
  EXPECT_TRUE(rig.lsm.ended_in_error());
}

// A file loaded while a download runs changes nothing it sends, also when the start request goes out
// again after a time-out.
struct LoadDuringDownloadCase {
  const char* name;
  std::function<void(Rig&)> reach;  // runs the download to the moment of the load
  size_t start_requests;            // start requests sent in all
};
void PrintTo(const LoadDuringDownloadCase& c, std::ostream* os) { *os << c.name; }

class ImageLoadedMeanwhileTest : public ::testing::TestWithParam<LoadDuringDownloadCase> {};

// Loading a new image mid-download changes nothing the running download sends: block 1 comes from
// the first image, block 2 is empty, and validation uses the first CRC. Resent start requests
// still announce 3 blocks.
TEST_P(ImageLoadedMeanwhileTest, DownloadSendsTheImageItBeganWith) {
  const LoadDuringDownloadCase& c = GetParam();
  Rig rig;
  const Bytes first = pattern(112, 5);
  rig.load(first);
  const int first_crc = rig.store.image()->bin_crc;
  rig.start(201);
  c.reach(rig);
  rig.load(pattern(560, 99));
  ASSERT_NE(rig.store.image()->bin_crc, first_crc);
  rig.run_download();

  const size_t n = c.start_requests;
  ASSERT_GE(rig.sent.size(), n);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(rig.sent[i], (Bytes{0x04, 0x01, 0x03, 0x00, 0x38})) << "start " << i;
  // The n start requests, blocks 0, 1 and 2, and validation.
  ASSERT_EQ(rig.sent.size(), n + 4);
  const Bytes& block1 = rig.sent[n + 1];
  // 56 data bytes, 4 header bytes and 1 check byte.
  ASSERT_EQ(block1.size(), 61u);
  EXPECT_EQ(Bytes(block1.begin() + 4, block1.end() - 1), Bytes(first.begin() + 56, first.end()));
  EXPECT_EQ(rig.sent[n + 2], (Bytes{0x04, 0x03, 0x02, 0x00, 0x00}));
  EXPECT_EQ(rig.sent[n + 3],
            (Bytes{0x03, 0x05, static_cast<uint8_t>(first_crc), static_cast<uint8_t>(first_crc >> 8)}));

  // The next download takes the new image.
  rig.sent.clear();
  rig.start(201);
  rig.run_download();
  // The next download uses the new image: 560 / 56 + 1 = 11 blocks, 0x0B.
  EXPECT_EQ(rig.sent[0], (Bytes{0x04, 0x01, 0x0B, 0x00, 0x38}));
}

INSTANTIATE_TEST_SUITE_P(Moments, ImageLoadedMeanwhileTest,
                         ::testing::Values(LoadDuringDownloadCase{"after_the_first_block",
                                                                  [](Rig& r) {
                                                                    r.tick(2);
                                                                    r.confirm(r.take_packets().at(0));
                                                                    r.tick(2);  // block 0 out
                                                                  },
                                                                  1},
                                           // The start goes unanswered: it times out and goes out again.
                                           LoadDuringDownloadCase{"during_the_start_wait",
                                                                  [](Rig& r) {
                                                                    r.tick(2);
                                                                    r.take_packets();
                                                                  },
                                                                  2}),
                         NameField());

// A closed port writes nothing, yet the procedure keeps waiting, ending through its ten time-outs.
TEST(LinkStateMachineTest, ClosedPortLeavesTheProcedureToItsTimeouts) {
  Rig rig;
  rig.port.set_active(false);
  rig.start(204);
  for (int i = 0; i < 20000 && !rig.lsm.finished(); ++i) rig.tick();
  EXPECT_TRUE(rig.take_packets().empty());
  EXPECT_EQ(rig.count_lines("PKT_SET_VENDOR_ID_Request  timeout, retry..."), 10);
  EXPECT_EQ(rig.lines.back(), "Error!!");
  EXPECT_TRUE(rig.lsm.ended_in_error());
}

// ---------------------------------------------------------------- the port closing under a procedure

// A send that finds the port closed (the close raced the tick) leaves the last confirm in the record;
// it must not pass for the answer to the block that never went out.
TEST(LinkStateMachineTest, SendIntoAClosedPortLeavesNoOldConfirmToAccept) {
  // After block 0 is confirmed, the port closes and no later packet is written. The 0x04 confirm
  // left in the record must not pass for block 1, so block 1 times out ten times and the gauge
  // never passes 33.
  Rig rig;
  rig.load(pattern(112, 0));
  rig.start(201);
  rig.tick(2);
  rig.confirm(rig.take_packets().at(0));
  rig.tick(2);
  rig.confirm(rig.take_packets().at(0));  // block 0 confirmed; the record holds its confirm
  rig.port.set_active(false);
  for (int i = 0; i < 20000 && !rig.lsm.finished(); ++i) rig.tick();
  EXPECT_TRUE(rig.take_packets().empty());
  EXPECT_EQ(rig.count_lines("Update complete,wait check..."), 0);
  EXPECT_EQ(rig.count_lines("PKT_Update_Block_Request1  timeout, retry..."), 10);
  EXPECT_EQ(rig.lines.back(), "Error!!");
  EXPECT_EQ(rig.gauge, (std::vector<int>{0, 33}));
}

struct PortClosedCase {
  const char* name;
  std::function<void(Rig&)> prepare;  // runs the machine to the moment the port closes
  bool log_when_idle;
  Lines lines;    // everything logged from the close on
  int end_state;  // once the machine rests
  bool in_error;
};

// The cause passed to port_closed; it is logged as given.
const char* const kCause = "/dev/ttyUSB0: the device hung up";

// A procedure still needing the port logs the cause alone at the next tick, then "Error!!", and
// rests in 101 in error. A validated download finishes normally. An idle or finished machine logs
// the cause only when log_when_idle is set.
const PortClosedCase kPortClosedCases[] = {
    {"DownloadWaitingForABlock",
     [](Rig& r) {
       r.load(pattern(112, 0));
       r.start(201);
       r.tick(2);
       r.confirm(r.take_packets().at(0));
       r.tick(2);
       r.confirm(r.take_packets().at(0));
       r.tick(2);  // block 0 accepted, block 1 out
     },
     false,
     {kCause, "Error!!"},
     101,
     true},
    // Every block is in; only the confirm of the whole image is awaited.
    {"DownloadWaitingForValidation",
     [](Rig& r) {
       r.load(pattern(0, 0));
       r.start(201);
       // Every request except validation (0x05) is confirmed, so the machine ends up waiting on
       // validation.
       for (int i = 0; i < 20 && r.lsm.link_state() != ST_UPD_WAIT_VALIDATE; ++i) {
         r.tick();
         for (const Bytes& p : r.take_packets()) {
           if (p.at(1) != 0x05) r.confirm(p);
         }
       }
       ASSERT_EQ(r.lsm.link_state(), ST_UPD_WAIT_VALIDATE);
     },
     false,
     {kCause, "Error!!"},
     101,
     true},
    {"DownloadStartNotYetTicked",
     [](Rig& r) {
       r.load(pattern(112, 0));
       r.start(201);
     },
     false,
     {kCause, "Error!!"},
     101,
     true},
    {"OtaPollPause",
     [](Rig& r) {
       r.start(202);
       r.tick(2);
       r.reply_with(0x08, 0, 40);
       r.tick(2);  // accepted, pausing before the poll
     },
     false,
     {kCause, "Error!!"},
     101,
     true},
    {"VersionWait",
     [](Rig& r) {
       r.start(203);
       r.tick(2);
     },
     false,
     {kCause, "Error!!"},
     101,
     true},
    {"VendorBeforeItsSend",
     [](Rig& r) {
       r.start(204);
       r.tick();
     },
     false,
     {kCause, "Error!!"},
     101,
     true},
    // Every answer is in: only the end lines are left, and they are true.
    {"DownloadValidated",
     [](Rig& r) {
       r.load(pattern(0, 0));
       r.start(201);
       // Seven ticks with every request confirmed reach ST_UPD_DONE; only the "Update done" line
       // remains.
       for (int i = 0; i < 7; ++i) {  // up to the accepted validation: state 7
         r.tick();
         for (const Bytes& p : r.take_packets()) r.confirm(p);
       }
       ASSERT_EQ(r.lsm.link_state(), ST_UPD_DONE);
     },
     false,
     {"Update done"},
     101,
     false},
    {"IdleQuiet", [](Rig&) {}, false, {}, 0, false},
    {"IdleLostDevice", [](Rig&) {}, true, {kCause}, 0, false},
    {"FinishedLostDevice",
     [](Rig& r) {
       r.start(203);
       r.tick(2);
       r.reply_with(0x0C, 0, 0x0102);
       // Four ticks take the accepted version reply through ST_DONE to rest.
       r.tick(4);
     },
     true,
     {kCause},
     101,
     false},
};

class PortClosedTest : public ::testing::TestWithParam<PortClosedCase> {};

TEST_P(PortClosedTest, AProcedureThatNeedsThePortEndsAtTheNextTick) {
  const PortClosedCase& c = GetParam();
  Rig rig;
  c.prepare(rig);
  rig.take_packets();
  rig.lines.clear();
  const std::vector<int> gauge_before = rig.gauge;
  rig.port.set_active(false);
  rig.lsm.port_closed(kCause, c.log_when_idle);
  // port_closed only marks the close; the next tick acts on it.
  EXPECT_FALSE(rig.lsm.finished());  // not before the tick has taken it
  rig.tick();
  if (c.in_error) {
    EXPECT_EQ(rig.lines, Lines{kCause}) << "the cause comes alone, at the first tick";
    EXPECT_EQ(rig.lsm.link_state(), ST_ERROR);
  }
  rig.tick(400);  // far beyond the shortest time-out
  EXPECT_EQ(rig.lines, c.lines);
  EXPECT_EQ(rig.lsm.link_state(), c.end_state);
  EXPECT_EQ(rig.lsm.ended_in_error(), c.in_error);
  EXPECT_TRUE(rig.take_packets().empty());
  // -1 stands for "no new progress": after the close, only a validated download adds its final
  // 100.
  EXPECT_EQ(rig.gauge.size() > gauge_before.size() ? rig.gauge.back() : -1, c.lines == Lines{"Update done"} ? 100 : -1)
      << "no progress after the close but the final one of a validated download";
}

INSTANTIATE_TEST_SUITE_P(Moments, PortClosedTest, ::testing::ValuesIn(kPortClosedCases), NameField());

// A start written after port_closed but before a tick wins: the old run is named as replaced, and
// the new one sends its request on the reopened port.
TEST(LinkStateMachineTest, StartAfterTheCloseReplacesIt) {
  Rig rig;
  rig.start(203);
  rig.tick(2);
  rig.take_packets();
  rig.lines.clear();
  rig.lsm.port_closed(kCause, true);
  rig.start(204);  // the port was opened again and another procedure started, before a tick
  rig.tick(2);
  EXPECT_EQ(rig.lines, (Lines{"Get Version stopped, replaced by Set Vendor ID", "Set Vendor ID ..."}));
  EXPECT_EQ(rig.take_packets().size(), 1u);
}

// The settings dialog closes the port and opens it on new settings after a tick has sent a request
// and before the main thread has written it: the request never reaches the port as it is after the
// change, and the next tick ends the procedure.
TEST(LinkStateMachineTest, ARequestNeverReachesThePortOpenedAgainAfterACloseDuringItsSend) {
  // state_proce is called without collect, so the version request is still queued when the port
  // closes and reopens. Delivering afterwards must drop it, and the next tick ends the run with
  // the cause.
  Rig rig;
  rig.start(203);
  rig.lsm.state_proce();  // the begin line
  rig.lsm.state_proce();  // the request, on its way to the main thread
  rig.port.set_active(false);
  rig.lsm.port_closed("/dev/ttyUSB0: the port settings changed", false);
  rig.port.set_active(true);
  rig.collect();
  EXPECT_TRUE(rig.take_packets().empty());
  rig.tick(3);
  EXPECT_TRUE(rig.take_packets().empty());
  EXPECT_EQ(rig.lines, (Lines{"Get Version begin...", "/dev/ttyUSB0: the port settings changed", "Error!!"}));
}

// ---------------------------------------------------------------- starts from another thread

TEST(LinkStateMachineTest, StartsFromTheMainThreadAreNeverLostWhileTicksRun) {
  // The huge base keeps time-outs out of the way. After each start the loop waits for the tick
  // count to rise by two, so at least one tick began after the start. Alternating 203 and 204
  // makes every start replace the last.
  Rig rig;
  rig.lsm.set_timeout_base(1000000);  // no time-out lines in the way
  std::atomic<bool> stop{false};
  std::atomic<long> ticks{0};
  std::thread ticker([&] {
    while (!stop.load()) {
      rig.lsm.state_proce();
      ++ticks;
    }
  });

  constexpr int kStarts = 2000;
  for (int i = 0; i < kStarts; ++i) {
    rig.start(i % 2 == 0 ? 203 : 204);
    // One whole tick must begin after the start: the tick that may be running now could miss it.
    const long seen = ticks.load();
    while (ticks.load() < seen + 2) std::this_thread::yield();
  }
  stop = true;
  ticker.join();
  rig.collect();
  // Each start is run exactly once: one begin line per start of each kind.
  EXPECT_EQ(rig.count_lines("Get Version begin..."), kStarts / 2);
  EXPECT_EQ(rig.count_lines("Set Vendor ID ..."), kStarts / 2);
}

// The dongle answers from inside the write, so a run can end very fast. A Finished event stamped
// with the current start count must come only after every line of that run.
TEST(LinkStateMachineTest, FinishedNeverReportsARunThatHasNotHappened) {
  Rig rig;
  rig.lsm.set_timeout_base(1 << 30);  // the ticks spin: no time-out before the main thread writes
  // The dongle answers at once, as soon as the request is written.
  rig.port.set_write_hook([&](const uint8_t* data, size_t) {
    // Byte 1 being 0x0B marks the version request.
    if (data[1] == 0x0B) rig.reply_with(0x0C, 0, 0x0102);
  });
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop.load()) rig.lsm.state_proce();
  });
  constexpr int kRounds = 500;
  for (int i = 0; i < kRounds; ++i) {
    rig.start(203);
    // The main thread hears of the end of its own start, after every line of that run.
    auto ended = [&] {
      return std::any_of(rig.events.begin(), rig.events.end(), [&](const LinkEvent& e) {
        // Finished events of earlier starts carry older stamps and do not end the wait.
        return e.kind == LinkEvent::Kind::Finished && e.stamp == rig.lsm.starts();
      });
    };
    while (!ended()) {
      rig.collect();
      std::this_thread::yield();
    }
    // The run seen at its own Finished event holds exactly its begin line and its version line.
    const bool whole_run = rig.lines == Lines{"Get Version begin...", "Version: 102"};
    EXPECT_TRUE(whole_run) << "round " << i << ": " << ::testing::PrintToString(rig.lines);
    if (!whole_run) break;
    rig.lines.clear();
    rig.events.clear();
  }
  stop = true;
  ticker.join();
}

}  // namespace
