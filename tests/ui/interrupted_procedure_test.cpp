// A download and an over-the-air update in the main window, each cut off while it runs: by the
// operator's close button, by the dongle going away, by port settings that cannot be opened, and by
// new port settings (another speed, another port). The procedure must end at once with the cause and
// "Error!!", and never show more progress than the dongle (the emulator, whose packet log is the
// witness) confirmed. Settings left as they were change nothing.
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
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "emulator_port.h"
#include "engine_rig.h"
#include "event_pump.h"
#include "file_lines.h"
#include "modal_operator.h"
#include "param_name.h"
#include "pty_pair.h"
#include "scratch_dir.h"
#include "test_child.h"
#include "ui/port_settings_dialog.h"
#include "ui/shape_circle.h"
#include "ui/tform1.h"
#include "window_answers.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kImageSize = 20000;  // 358 blocks
constexpr int kBlocks = kImageSize / 56 + 1;
constexpr int kOtaTotal = 2000;  // 200 polls of 10 blocks each

enum class Cut { CloseButton, DeviceGone, Settings, OtherSpeed, OtherPort };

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

// The main window, its port on the dongle emulator and its tick the real one. Each of its tests
// takes seconds.
class WindowOnEmulatorSlowTest : public ::testing::Test {
 protected:
  // The emulator with `args` and a packet log, a firmware file, and the window with the port open.
  void open_window(std::vector<std::string> args) {
    log_path_ = scratch_.file("wire.log");
    firmware_path_ = scratch_.file("fw.bin");
    args.insert(args.end(), {"--log", log_path_});
    emulator_ = std::make_unique<TestChild>(DONGLE_EMULATOR_EXE, args);
    ASSERT_NO_FATAL_FAILURE(read_emulator_port(*emulator_, port_));

    std::ofstream f(firmware_path_, std::ios::binary);
    for (int i = 0; i < kImageSize; ++i) f.put(static_cast<char>(i * 7));
    f.close();

    rig_ = std::make_unique<EngineRig>(settings_, EngineRig::Tick::RealTimer);
    form_ = std::make_unique<TForm1>(rig_->settings, rig_->engine, [this] { return std::vector<std::string>{port_}; });
    form_->load_firmware(firmware_path_);
    click("SpeedButton1");
    ASSERT_TRUE(rig_->engine.port_open());
  }

  template <typename T>
  T* child(const char* name) {
    return form_->findChild<T*>(name);
  }
  void click(const char* name) { child<QAbstractButton>(name)->click(); }
  std::string memo_text() const { return form_->Memo1()->toPlainText().toStdString(); }

  // What the main thread last failed at stays in errno. The program's own loop leaves EAGAIN there
  // (a non-blocking read that found nothing), this test's loop other values: so that a cause taken
  // from errno shows here as it does in the program, the test leaves EAGAIN as well.
  static void leave_errno_as_the_program_does() { errno = EAGAIN; }

  ScratchDir scratch_{"interrupted"};  // first: outlives the emulator that writes into it
  RunSettings settings_;               // graphical mode
  std::unique_ptr<TestChild> emulator_;
  std::string port_;
  std::string log_path_;
  std::string firmware_path_;
  std::unique_ptr<EngineRig> rig_;
  std::unique_ptr<TForm1> form_;  // after the rig: goes first
};

class InterruptedProcedureSlowTest : public WindowOnEmulatorSlowTest, public ::testing::WithParamInterface<CutCase> {
 protected:
  void SetUp() override {
    const CutCase& c = GetParam();
    std::vector<std::string> args;
    if (c.ota) args.insert(args.end(), {"--ota-total", std::to_string(kOtaTotal), "--ota-step", "10"});
    // The dongle goes once the next request has arrived, so every reply before it has been read.
    if (c.cut == Cut::DeviceGone) {
      const char* request = c.ota ? "9:50" : "3:100";
      args.insert(args.end(), {"--drop", request, "--close-after", request});
    }
    ASSERT_NO_FATAL_FAILURE(open_window(args));
    ASSERT_TRUE(other_port_.ok());
  }

  // The operator's cut, in the settings dialog.
  void change_settings(Cut cut) {
    std::function<void(QWidget*)> answer;
    if (cut == Cut::Settings) {
      // OK with a port that cannot be opened, the message about it, then Cancel.
      answer = missing_port_then_cancel();
    } else if (cut == Cut::OtherSpeed) {
      answer = settings_then_ok([](PortSettingsDialog& d) { pick(d, "baud_combo", "57600"); });
    } else {
      answer = settings_then_ok([this](PortSettingsDialog& d) {
        d.findChild<QComboBox*>("port_combo")->setEditText(QString::fromStdString(other_port_.path()));
      });
    }
    ModalOperator op(answer);
    click("BitBtn5");
  }

  PtyPair other_port_;  // a line where no dongle answers
};

TEST_P(InterruptedProcedureSlowTest, EndsAtOnceWithTheCauseAndNoProgressBeyondTheConfirmed) {
  const CutCase& c = GetParam();
  auto* gauge = child<QProgressBar>("CGauge1");
  int highest = 0;
  auto watching = [&](const std::function<bool()>& done) {
    return [&, done] {
      highest = std::max(highest, gauge->value());
      leave_errno_as_the_program_does();
      return done();
    };
  };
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
      change_settings(c.cut);
    }
  }
  ASSERT_TRUE(pump_until(watching([&] { return !rig_->engine.procedure_running(); }), 30s))
      << form_->Memo1()->toPlainText().toStdString();
  // Its own time-outs would take six seconds (blocks) or thirty (over-the-air) to end it.
  EXPECT_LT(Clock::now() - cut_at, 5s);
  QCoreApplication::processEvents();
  highest = std::max(highest, gauge->value());

  // The cause, and the port as each cut leaves it: Cancel puts the old port back, new settings are
  // open, the other two leave it closed.
  std::string cause = port_ + ": the port settings changed";
  bool open = true;
  std::string port_after = port_;
  switch (c.cut) {
    case Cut::CloseButton:
      cause = port_ + ": the port was closed";
      open = false;
      break;
    case Cut::DeviceGone:
      cause = port_ + ": the device hung up";
      open = false;
      break;
    case Cut::Settings:
      cause = "Cannot open " + missing_device_path() + ": No such file or directory";
      break;
    case Cut::OtherSpeed:
      break;
    case Cut::OtherPort:
      port_after = other_port_.path();
      break;
  }
  const std::vector<std::string> lines = memo_lines(form_->Memo1());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], cause) << memo_text();
  EXPECT_EQ(lines.back(), "Error!!") << memo_text();
  for (const char* success : {"Update complete,wait check...", "Update done", "OTA done!"}) {
    EXPECT_EQ(std::find(lines.begin(), lines.end(), success), lines.end()) << success;
  }

  EXPECT_EQ(rig_->engine.port_open(), open);
  EXPECT_EQ(rig_->engine.port_name(), port_after);
  EXPECT_EQ(rig_->engine.port_settings().baud_rate, c.cut == Cut::OtherSpeed ? 57600 : 115200);
  EXPECT_EQ(child<ShapeCircle>("Shape1")->brushColor(), open ? QColor(0, 128, 0) : QColor(255, 255, 255));
  EXPECT_TRUE(child<QAbstractButton>(open ? "SpeedButton1" : "SpeedButton2")->isChecked());
  // Nothing of the procedure went to the line it was never started on.
  EXPECT_TRUE(other_port_.take().empty());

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
                                           CutCase{"download_other_speed", false, Cut::OtherSpeed},
                                           CutCase{"download_other_port", false, Cut::OtherPort},
                                           CutCase{"ota_close_button", true, Cut::CloseButton},
                                           CutCase{"ota_device_gone", true, Cut::DeviceGone},
                                           CutCase{"ota_settings", true, Cut::Settings},
                                           CutCase{"ota_other_speed", true, Cut::OtherSpeed},
                                           CutCase{"ota_other_port", true, Cut::OtherPort}),
                         NameField());

TEST_F(WindowOnEmulatorSlowTest, SettingsOkWithNothingChangedLeavesTheDownloadRunning) {
  ASSERT_NO_FATAL_FAILURE(open_window({}));
  std::vector<bool> active_changes;
  rig_->engine.set_event_handler([&](const EngineEvent& event) {
    if (event.kind == EngineEvent::Kind::PortState) active_changes.push_back(event.value != 0);
    form_->on_engine_event(event);
  });
  click("BitBtn2");
  ASSERT_TRUE(pump_until([&] { return child<QProgressBar>("CGauge1")->value() >= 20; }, 30s)) << memo_text();
  {
    ModalOperator op(settings_then_ok());
    click("BitBtn5");
  }
  ASSERT_TRUE(pump_until([&] { return !rig_->engine.procedure_running(); }, 60s)) << memo_text();
  QCoreApplication::processEvents();
  EXPECT_EQ(memo_lines(form_->Memo1()).back(), "Update done") << memo_text();
  EXPECT_TRUE(active_changes.empty()) << "the port was closed and opened again";
  EXPECT_TRUE(rig_->engine.port_open());
}

// Key reports arrive while nothing runs, then the dongle goes: the log names the true cause, as it
// does when a procedure runs.
TEST_F(WindowOnEmulatorSlowTest, DeviceGoneWhileKeyReportsArriveIsNamed) {
  ASSERT_NO_FATAL_FAILURE(open_window({"--key-every", "2"}));
  auto key_lines = [&] {
    const std::vector<std::string> lines = memo_lines(form_->Memo1());
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("[Valid Key Code]", 0) == 0; });
  };
  ASSERT_TRUE(pump_until([&] { return key_lines() >= 20; }, 30s)) << memo_text();
  emulator_->signal(SIGTERM);
  const std::string cause = port_ + ": the device hung up";
  ASSERT_TRUE(pump_until(
      [&] {
        leave_errno_as_the_program_does();
        const std::vector<std::string> lines = memo_lines(form_->Memo1());
        return !rig_->engine.port_open() && lines.back().rfind(port_ + ": ", 0) == 0;
      },
      30s))
      << memo_text();
  EXPECT_EQ(memo_lines(form_->Memo1()).back(), cause);
  EXPECT_EQ(child<ShapeCircle>("Shape1")->brushColor(), QColor(255, 255, 255));
}

}  // namespace
