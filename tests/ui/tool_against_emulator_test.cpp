// The main window's procedures started from its buttons, against the dongle emulator: the
// over-the-air update, the version query and the vendor-ID write, as an operator runs them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core/run_settings.h"
#include "emulator_port.h"
#include "engine_rig.h"
#include "event_pump.h"
#include "file_lines.h"
#include "param_name.h"
#include "scratch_dir.h"
#include "test_child.h"
#include "ui/tform1.h"
#include "window_answers.h"

using namespace std::chrono_literals;

namespace {

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

// The over-the-air update with the emulator's defaults: a total of 200 blocks, 10 more per poll.
std::vector<std::string> ota_wire() {
  std::vector<std::string> wire{"RX 01 07", "TX 04 08 00 C8 00"};
  for (unsigned done = 10; done <= 200; done += 10) {
    wire.push_back("RX 01 09");
    wire.push_back("TX 04 0A 00 " + hex2(done) + " " + hex2(done >> 8));
  }
  return wire;
}

struct ButtonCase {
  const char* name;
  const char* button;
  std::vector<std::string> memo;  // Memo1, whole
  std::vector<std::string> wire;  // the emulator's packet log
  int gauge;                      // at the end
};
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class ToolAgainstEmulatorTest : public ::testing::TestWithParam<ButtonCase> {
 protected:
  void SetUp() override {
    log_path_ = scratch_.file("wire.log");
    emulator_ = std::make_unique<TestChild>(DONGLE_EMULATOR_EXE, std::vector<std::string>{"--log", log_path_});
    ASSERT_NO_FATAL_FAILURE(read_emulator_port(*emulator_, port_));
  }

  void click(const char* name) { form_->findChild<QAbstractButton*>(name)->click(); }

  ScratchDir scratch_{"tool_emu"};  // first: outlives the emulator that writes into it
  RunSettings settings_;            // graphical mode
  std::unique_ptr<TestChild> emulator_;
  std::string port_;
  std::string log_path_;
  std::unique_ptr<EngineRig> rig_;
  std::unique_ptr<TForm1> form_;  // after the rig: goes first
};

TEST_P(ToolAgainstEmulatorTest, ButtonRunsTheProcedureToItsEnd) {
  const ButtonCase& c = GetParam();
  // The port list holds only the emulator's terminal, so it is the port chosen.
  rig_ = std::make_unique<EngineRig>(settings_, EngineRig::Tick::RealTimer);
  form_ = std::make_unique<TForm1>(rig_->settings, rig_->engine, [this] { return std::vector<std::string>{port_}; });
  auto* gauge = form_->findChild<QProgressBar*>("CGauge1");
  click("SpeedButton1");
  ASSERT_TRUE(rig_->engine.port_open());

  click(c.button);
  std::vector<int> gauge_seen;
  ASSERT_TRUE(pump_until([&] {
    if (gauge_seen.empty() || gauge_seen.back() != gauge->value()) gauge_seen.push_back(gauge->value());
    const auto lines = memo_lines(form_->Memo1());
    return std::find(lines.begin(), lines.end(), c.memo.back()) != lines.end();
  })) << form_->Memo1()->toPlainText().toStdString();
  ASSERT_TRUE(pump_until([&] { return !rig_->engine.procedure_running(); }));
  QCoreApplication::processEvents();

  EXPECT_EQ(memo_lines(form_->Memo1()), c.memo);
  EXPECT_EQ(gauge->value(), c.gauge);
  EXPECT_TRUE(std::is_sorted(gauge_seen.begin(), gauge_seen.end())) << "the gauge went back";
  if (c.gauge == 100) {
    EXPECT_TRUE(std::any_of(gauge_seen.begin(), gauge_seen.end(), [](int v) { return v > 0 && v < 100; }))
        << "no progress shown on the way";
  }

  form_.reset();
  emulator_->signal(SIGTERM);
  ASSERT_TRUE(emulator_->wait_exit(10s).has_value());
  EXPECT_EQ(read_lines(log_path_), c.wire);
}

// An operator's session: one procedure after the other in the same window, each from a fresh start.
TEST(ToolSessionTest, ProceduresOneAfterAnotherInOneWindow) {
  TestChild emulator(DONGLE_EMULATOR_EXE, {"--revision", "0x0305"});
  std::string port;
  ASSERT_NO_FATAL_FAILURE(read_emulator_port(emulator, port));
  RunSettings settings;
  EngineRig rig(settings, EngineRig::Tick::RealTimer);
  TForm1 form(rig.settings, rig.engine, [&] { return std::vector<std::string>{port}; });
  form.findChild<QAbstractButton*>("SpeedButton1")->click();
  ASSERT_TRUE(rig.engine.port_open());
  form.findChild<QComboBox*>("ComboBox3")->setCurrentIndex(3);  // Pace

  std::vector<std::string> expected{"----------Log--------"};
  for (const auto& [button, begin, done] : {std::tuple{"BitBtn4", "Get Version begin...", "Version: 305"},
                                            std::tuple{"BitBtn3", "OTA begin...", "OTA done!"},
                                            std::tuple{"BitBtn6", "Set Vendor ID ...", "Set ID done : 10FD"},
                                            std::tuple{"BitBtn4", "Get Version begin...", "Version: 305"}}) {
    form.findChild<QAbstractButton*>(button)->click();
    expected.insert(expected.end(), {begin, done});
    ASSERT_TRUE(pump_until([&] { return memo_lines(form.Memo1()) == expected; }))
        << form.Memo1()->toPlainText().toStdString();
    ASSERT_TRUE(pump_until([&] { return !rig.engine.procedure_running(); }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, ToolAgainstEmulatorTest,
    ::testing::Values(
        ButtonCase{"ota", "BitBtn3", {"----------Log--------", "OTA begin...", "OTA done!"}, ota_wire(), 100},
        ButtonCase{"version",
                   "BitBtn4",
                   {"----------Log--------", "Get Version begin...", "Version: 102"},
                   {"RX 01 0B", "TX 03 0C 02 01"},
                   0},
        // No vendor chosen: the selector shows Cisco, and Cisco's ID goes out.
        ButtonCase{"vendor_id",
                   "BitBtn6",
                   {"----------Log--------", "Set Vendor ID ...", "Set ID done : 10D0"},
                   {"RX 03 30 D0 10", "TX 03 31 D0 10"},
                   0}),
    NameField());

}  // namespace
