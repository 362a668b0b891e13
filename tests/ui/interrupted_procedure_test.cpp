// A download and an over-the-air update in the main window, each cut off while it runs: by the
// operator's close button, by the dongle going away, and by port settings that cannot be opened.
// The procedure must end at once with the cause and "Error!!", and never show more progress than
// the dongle (the emulator, whose packet log is the witness) confirmed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QMessageBox>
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
#include <vector>

#include "emulator_port.h"
#include "engine_rig.h"
#include "event_pump.h"
#include "file_lines.h"
#include "modal_operator.h"
#include "param_name.h"
#include "port_settings_dialog.h"
#include "pty_pair.h"
#include "run_settings.h"
#include "scratch_dir.h"
#include "shape_circle.h"
#include "test_child.h"
#include "tform1.h"
#include "window_answers.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kImageSize = 20000;  // 358 blocks
constexpr int kBlocks = kImageSize / 56 + 1;
constexpr int kOtaTotal = 2000;  // 200 polls of 10 blocks each

enum class Cut { CloseButton, DeviceGone, Settings };

struct CutCase {
  const char* name;
  bool ota;
  Cut cut;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

// The most progress the emulator's replies allow: confirmed blocks of the download, or the last done
// count of the over-the-air update, as the gauge would show it.
int confirmed_progress(const std::vector<std::string>& wire, bool ota) {
  if (!ota) {
    const auto confirms = std::count_if(wire.begin(), wire.end(), [](const std::string& l) {
      return l.rfind("TX 04 04 ", 0) == 0 && l.substr(l.size() - 2) == "00";
    });
    return static_cast<int>(confirms) * 99 / kBlocks;
  }
  int done = 0;
  for (const std::string& l : wire) {
    unsigned status = 0, low = 0, high = 0;
    if (std::sscanf(l.c_str(), "TX 04 0A %x %x %x", &status, &low, &high) == 3 && status == 0) {
      done = static_cast<int>(low | high << 8);
    }
  }
  return done * 99 / kOtaTotal;
}

class InterruptedProcedureSlowTest : public ::testing::TestWithParam<CutCase> {
 protected:
  void SetUp() override {
    const CutCase& c = GetParam();
    log_path_ = scratch_.file("wire.log");
    firmware_path_ = scratch_.file("fw.bin");
    std::vector<std::string> args{"--log", log_path_};
    if (c.ota) args.insert(args.end(), {"--ota-total", std::to_string(kOtaTotal), "--ota-step", "10"});
    // The dongle goes once the next request has arrived, so every reply before it has been read.
    if (c.cut == Cut::DeviceGone) {
      const char* request = c.ota ? "9:50" : "3:100";
      args.insert(args.end(), {"--drop", request, "--close-after", request});
    }
    emulator_ = std::make_unique<TestChild>(DONGLE_EMULATOR_EXE, args);
    ASSERT_NO_FATAL_FAILURE(read_emulator_port(*emulator_, port_));

    std::ofstream f(firmware_path_, std::ios::binary);
    for (int i = 0; i < kImageSize; ++i) f.put(static_cast<char>(i * 7));
  }

  template <typename T>
  T* child(const char* name) {
    return form_->findChild<T*>(name);
  }
  void click(const char* name) { child<QAbstractButton>(name)->click(); }

  // OK with a port that cannot be opened, the message about it, then Cancel.
  void change_to_missing_port() {
    ModalOperator op(missing_port_then_cancel());
    click("BitBtn5");
  }

  ScratchDir scratch_{"interrupted"};  // first: outlives the emulator that writes into it
  RunSettings settings_;               // graphical mode
  std::unique_ptr<TestChild> emulator_;
  std::string port_;
  std::string log_path_;
  std::string firmware_path_;
  std::unique_ptr<EngineRig> rig_;
  std::unique_ptr<TForm1> form_;  // after the rig: goes first
};

TEST_P(InterruptedProcedureSlowTest, EndsAtOnceWithTheCauseAndNoProgressBeyondTheConfirmed) {
  const CutCase& c = GetParam();
  rig_ = std::make_unique<EngineRig>(settings_, EngineRig::Tick::RealTimer);
  form_ = std::make_unique<TForm1>(rig_->settings, rig_->engine, [this] { return std::vector<std::string>{port_}; });
  form_->load_firmware(firmware_path_);
  auto* gauge = child<QProgressBar>("CGauge1");
  int highest = 0;
  auto watching = [&](const std::function<bool()>& done) {
    return [&, done] {
      highest = std::max(highest, gauge->value());
      return done();
    };
  };
  click("SpeedButton1");
  ASSERT_TRUE(form_->comm_device().Active());
  click(c.ota ? "BitBtn3" : "BitBtn2");

  Clock::time_point cut_at;
  if (c.cut == Cut::DeviceGone) {
    ASSERT_TRUE(pump_until(watching([&] { return emulator_->exited(); }), 30s));
    cut_at = Clock::now();
  } else {
    ASSERT_TRUE(pump_until(watching([&] { return gauge->value() >= 20; }), 30s))
        << form_->Memo1()->toPlainText().toStdString();
    cut_at = Clock::now();
    if (c.cut == Cut::CloseButton) {
      click("SpeedButton2");
    } else {
      change_to_missing_port();
    }
  }
  ASSERT_TRUE(pump_until(watching([&] { return form_->engine().machine().finished(); }), 30s))
      << form_->Memo1()->toPlainText().toStdString();
  // Its own time-outs would take six seconds (blocks) or thirty (over-the-air) to end it.
  EXPECT_LT(Clock::now() - cut_at, 5s);
  QCoreApplication::processEvents();
  highest = std::max(highest, gauge->value());

  const std::vector<std::string> lines = memo_lines(form_->Memo1());
  ASSERT_GE(lines.size(), 2u);
  const std::string cause = lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "Error!!");
  switch (c.cut) {
    case Cut::CloseButton:
      EXPECT_EQ(cause, port_ + ": the port was closed");
      break;
    case Cut::DeviceGone:
      EXPECT_EQ(cause.rfind(port_ + ": ", 0), 0u) << cause;
      EXPECT_GT(cause.size(), port_.size() + 2) << cause;
      break;
    case Cut::Settings:
      EXPECT_EQ(cause, "Cannot open " + missing_device_path() + ": No such file or directory");
      break;
  }
  for (const char* success : {"Update complete,wait check...", "Update done", "OTA done!"}) {
    EXPECT_EQ(std::find(lines.begin(), lines.end(), success), lines.end()) << success;
  }

  // Cancel put the old port back; the other two leave it closed.
  const bool reopened = c.cut == Cut::Settings;
  EXPECT_EQ(form_->comm_device().Active(), reopened);
  EXPECT_EQ(form_->comm_device().PortName().toStdString(), port_);
  EXPECT_EQ(child<ShapeCircle>("Shape1")->brushColor(), reopened ? QColor(0, 128, 0) : QColor(255, 255, 255));
  EXPECT_TRUE(child<QAbstractButton>(reopened ? "SpeedButton1" : "SpeedButton2")->isChecked());

  form_.reset();
  if (!emulator_->exited()) emulator_->signal(SIGTERM);
  ASSERT_TRUE(emulator_->wait_exit(10s).has_value());
  const int confirmed = confirmed_progress(read_lines(log_path_), c.ota);
  EXPECT_LT(confirmed, 99);
  EXPECT_LE(highest, confirmed);
}

INSTANTIATE_TEST_SUITE_P(Cuts, InterruptedProcedureSlowTest,
                         ::testing::Values(CutCase{"download_close_button", false, Cut::CloseButton},
                                           CutCase{"download_device_gone", false, Cut::DeviceGone},
                                           CutCase{"download_settings", false, Cut::Settings},
                                           CutCase{"ota_close_button", true, Cut::CloseButton},
                                           CutCase{"ota_device_gone", true, Cut::DeviceGone},
                                           CutCase{"ota_settings", true, Cut::Settings}),
                         NameField());

}  // namespace
