// The real tick thread against the main thread's receive path, log drain and starts. Meant to run
// under ThreadSanitizer as well as in the plain build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "captured_console.h"
#include "core/link_core.h"
#include "core/receive_path.h"
#include "fake_serial_port.h"
#include "platform/periodic_timer.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

uint8_t lo(int v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t hi(int v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

// Answers each request the moment it is written, by queueing the reply bytes for the main thread to
// read.
class FakeDongle {
 public:
  explicit FakeDongle(FakeSerialPort& port) : port_(port) {
    port_.set_write_hook([this](const uint8_t* data, size_t count) { answer(Bytes(data, data + count)); });
  }
  ~FakeDongle() { port_.set_write_hook({}); }

  static constexpr int kOtaTotal = 40;

 private:
  void answer(const Bytes& p) {
    switch (p.at(1)) {
      case 0x01:
        port_.queue_incoming({0x02, 0x02, 0x00});
        break;
      case 0x03:
        port_.queue_incoming({0x04, 0x04, p[2], p[3], 0x00});
        break;
      case 0x05:
        port_.queue_incoming({0x02, 0x06, 0x00});
        break;
      case 0x07:
        ota_done_ = 0;
        port_.queue_incoming({0x04, 0x08, 0x00, lo(kOtaTotal), hi(kOtaTotal)});
        break;
      case 0x09:
        ++ota_done_;
        port_.queue_incoming({0x04, 0x0A, 0x00, lo(ota_done_), hi(ota_done_)});
        break;
      case 0x0B:
        port_.queue_incoming({0x03, 0x0C, 0x02, 0x01});
        break;
      case 0x30:
        port_.queue_incoming({0x03, 0x31, p[2], p[3]});
        break;
      default:
        break;
    }
  }

  FakeSerialPort& port_;
  int ota_done_ = 0;
};

class TickThreadRaceSlowTest : public ::testing::Test {
 protected:
  TickThreadRaceSlowTest() {
    settings_.debug_mode = true;  // the sender's and the receiver's lines cross threads too
  }
  ~TickThreadRaceSlowTest() override { timer_.stop(); }

  void load_image(int size) {
    image_path_ = scratch_.file("image.bin");
    std::ofstream out(image_path_, std::ios::binary);
    for (int i = 0; i < size; ++i) out.put(static_cast<char>(i * 13 + 1));
    out.close();
    ASSERT_TRUE(out) << image_path_;
    ASSERT_EQ(store_.open_binfile(image_path_), "Success Open: " + image_path_);
  }

  // One turn of the main thread's loop: the data-arrival event, then what the tick produced (its
  // packets written, its lines and ends taken).
  void pump() {
    const Bytes in = port_.take_incoming();
    if (!in.empty()) receive_.on_bytes(in.data(), static_cast<int>(in.size()));
    core_.deliver([this](LinkEvent e) {
      if (e.kind == LinkEvent::Kind::LogLine) lines_.push_back(std::move(e.text));
      if (e.kind == LinkEvent::Kind::Progress) gauge_.push_back(e.value);
      if (e.kind == LinkEvent::Kind::Finished) ends_.push_back(e);
    });
  }

  template <typename Pred>
  bool pump_until(Pred pred, std::chrono::seconds limit = 120s) {
    const auto deadline = Clock::now() + limit;
    while (!pred()) {
      if (Clock::now() > deadline) return false;
      pump();
      std::this_thread::sleep_for(100us);
    }
    pump();
    return true;
  }

  // Starts a procedure and runs the main thread's loop until it has come to rest.
  bool run_to_end(int state) {
    core_.start(static_cast<LinkState>(state));
    return pump_until([&] { return !ends_.empty() && ends_.back().stamp == lsm_.starts(); });
  }
  bool ended_in_error() const { return !ends_.empty() && ends_.back().value != 0; }

  // The machine's own lines, without packet dumps and block lines.
  std::vector<std::string> take_procedure_lines() {
    std::vector<std::string> out;
    for (const std::string& l : lines_) {
      if (l.rfind("Send Packet", 0) == 0 || l.rfind(" 0x", 0) == 0 || l.rfind("Receive Packet", 0) == 0 ||
          l.rfind("block now", 0) == 0 || l.find("timeout") != std::string::npos) {
        continue;
      }
      out.push_back(l);
    }
    lines_.clear();
    return out;
  }

  ScratchDir scratch_{"tick_thread_race"};
  RunSettings settings_;
  LinkEventQueue queue_;
  CapturedConsole console_;
  FakeSerialPort port_;
  LinkCore core_{settings_, port_, queue_, console_.console()};
  ReceivePath& receive_ = core_.receiver;
  FirmwareStore& store_ = core_.firmware;
  LinkStateMachine& lsm_ = core_.machine;
  FakeDongle dongle_{port_};
  std::string image_path_;
  std::vector<std::string> lines_;
  std::vector<int> gauge_;
  std::vector<LinkEvent> ends_;
  std::atomic<long> ticks_{0};
  PeriodicTimer timer_;  // last: stopped before anything it ticks is destroyed
};

TEST_F(TickThreadRaceSlowTest, ProceduresCompleteWithTheTickOnItsOwnThread) {
  constexpr int kImageSize = 40000;
  constexpr int kBlocks = kImageSize / 56 + 1;
  load_image(kImageSize);
  pump();
  lines_.clear();
  lsm_.set_timeout_base(1000);  // one second: the main thread may be slow under a sanitizer
  lsm_.set_vendor_index(2);
  ASSERT_TRUE(timer_.start_ticks(1ms, [this] {
    lsm_.state_proce();
    ++ticks_;
    return true;
  }));

  ASSERT_TRUE(run_to_end(201));
  std::vector<std::string> block_lines;
  for (const std::string& l : lines_) {
    if (l.rfind("block now: ", 0) == 0) block_lines.push_back(l);
  }
  ASSERT_EQ(block_lines.size(), static_cast<size_t>(kBlocks - 1));
  for (int i = 1; i < kBlocks; ++i)
    EXPECT_EQ(block_lines[static_cast<size_t>(i - 1)], "block now: " + std::to_string(i));
  EXPECT_EQ(take_procedure_lines(),
            (std::vector<std::string>{"Update begin...", "Update complete,wait check...", "Update done"}));
  ASSERT_FALSE(gauge_.empty());
  EXPECT_EQ(gauge_.front(), 0);
  EXPECT_EQ(gauge_.back(), 100);
  for (size_t i = 1; i < gauge_.size(); ++i) EXPECT_LE(gauge_[i - 1], gauge_[i]);
  EXPECT_FALSE(ended_in_error());

  // Every block on the wire, in order.
  int next_block = 0;
  for (const Bytes& p : port_.take_packets()) {
    if (p[1] != 0x03) continue;
    const int index = p[2] | p[3] << 8;
    EXPECT_TRUE(index == next_block || index == next_block - 1) << "block " << index;  // a retry repeats one
    if (index == next_block) ++next_block;
  }
  EXPECT_EQ(next_block, kBlocks);

  ASSERT_TRUE(run_to_end(204));
  EXPECT_EQ(take_procedure_lines(), (std::vector<std::string>{"Set Vendor ID ...", "Set ID done : 10CB"}));

  ASSERT_TRUE(run_to_end(203));
  EXPECT_EQ(take_procedure_lines(), (std::vector<std::string>{"Get Version begin...", "Version: 102"}));

  // A start that replaces the running over-the-air update, once its progress shows.
  gauge_.clear();
  core_.start(ST_BEGIN_OTA);
  ASSERT_TRUE(pump_until([&] { return std::any_of(gauge_.begin(), gauge_.end(), [](int v) { return v > 0; }); }));
  ASSERT_TRUE(run_to_end(203));
  EXPECT_EQ(take_procedure_lines(), (std::vector<std::string>{"OTA begin...", "OTA stopped, replaced by Get Version",
                                                              "Get Version begin...", "Version: 102"}));

  gauge_.clear();
  ASSERT_TRUE(run_to_end(202));
  EXPECT_EQ(take_procedure_lines(), (std::vector<std::string>{"OTA begin...", "OTA done!"}));
  EXPECT_EQ(gauge_.back(), 100);
  EXPECT_FALSE(ended_in_error());

  timer_.stop();
  EXPECT_GT(ticks_.load(), 1000);
}

}  // namespace
