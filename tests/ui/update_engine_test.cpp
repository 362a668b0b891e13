// The engine on its own, with its tick run by hand: bytes from the port reach the receive path, the
// tick rests while nothing can happen, and a console run starts and ends here.
#include "update_engine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine_rig.h"
#include "event_pump.h"
#include "param_name.h"
#include "pty_pair.h"

namespace {

using namespace std::chrono_literals;

// The log lines that reached the window's log memo since the last call.
std::vector<std::string> take_memo1_lines(EngineRig& rig) {
  std::vector<std::string> lines;
  for (const WindowEvent& e : rig.engine.window_queue().take_all()) {
    if (e.kind == WindowEvent::Kind::Memo1Line) lines.push_back(e.text);
  }
  return lines;
}

void open_on(EngineRig& rig, const PtyPair& pty) {
  ASSERT_TRUE(pty.ok());
  rig.engine.port().setPortName(QString::fromStdString(pty.path()));
  rig.engine.port().setActive(true);
  ASSERT_TRUE(rig.engine.start_tick([&rig] { rig.engine.machine().state_proce(); }));
}

TEST(UpdateEngineTest, BytesFromThePortReachTheReceivePath) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  EngineRig rig;
  rig.engine.port().setPortName(QString::fromStdString(pty.path()));
  rig.engine.port().setActive(true);
  pty.send({0x03, 0x0C});  // a packet cut in two on the line
  pty.send({0x34, 0x12});
  ASSERT_TRUE(pump_until([&] { return rig.engine.link().reply.read().reply_ready; }));
  const Reply reply = rig.engine.link().reply.read();
  EXPECT_EQ(reply.reply_type, 0x0C);
  EXPECT_EQ(reply.reply_value, 0x1234);
}

// Whether each tick lets the source rest: only while the machine is idle or finished and nothing was
// asked of it; a start or a closed port wakes it.
TEST(UpdateEngineTest, TickRestsWhileNothingCanHappen) {
  EngineRig rig;
  LinkStateMachine& machine = rig.engine.machine();
  ASSERT_TRUE(rig.engine.start_tick([&] { machine.state_proce(); }));
  rig.tick();
  EXPECT_TRUE(rig.manual.last_asked_to_rest()) << "idle";

  machine.start(ST_BEGIN_VERSION);
  EXPECT_EQ(rig.manual.wakes(), 1);
  rig.tick();
  EXPECT_FALSE(rig.manual.last_asked_to_rest()) << "begun";
  // The port is closed: the request goes nowhere, and ten time-outs end the procedure.
  for (int i = 0; i < 20000 && !machine.finished(); ++i) {
    rig.tick();
    if (!machine.finished()) {
      ASSERT_FALSE(rig.manual.last_asked_to_rest()) << "state " << machine.link_state();
    }
  }
  ASSERT_TRUE(machine.finished());
  EXPECT_TRUE(rig.manual.last_asked_to_rest()) << "finished";

  machine.port_closed("/dev/ttyUSB0: the device hung up", true);
  EXPECT_EQ(rig.manual.wakes(), 2);
  rig.tick();  // logs the loss
  EXPECT_TRUE(rig.manual.last_asked_to_rest());
  rig.engine.stop_tick();
  EXPECT_FALSE(rig.manual.running());
}

// The operator's close of a port while nothing runs is no news: the log stays as it was. (A running
// procedure ends with "<device>: the port was closed", see interrupted_procedure_test.)
TEST(UpdateEngineTest, ClosingAnIdlePortLogsNothing) {
  PtyPair pty;
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(open_on(rig, pty));
  rig.tick();
  rig.engine.close_port();
  EXPECT_FALSE(rig.engine.port().Active());
  rig.tick(3);
  EXPECT_EQ(take_memo1_lines(rig), std::vector<std::string>{});
}

// The 600 ms time-out unit reaches the machine in ticks of the mode's period: a version request that
// is not answered times out on the 31st tick after it went out with the 20 ms tick of debug mode, on
// the 201st with the 3 ms tick.
struct TimeoutBaseCase {
  const char* name;
  bool debug;
  int timeout_tick;
};
void PrintTo(const TimeoutBaseCase& c, std::ostream* os) { *os << c.name; }

class EngineTimeoutBaseTest : public ::testing::TestWithParam<TimeoutBaseCase> {};

TEST_P(EngineTimeoutBaseTest, UnansweredRequestTimesOutOnTheTickPastTheBase) {
  const TimeoutBaseCase& c = GetParam();
  PtyPair pty;
  RunSettings settings;
  settings.debug_mode = c.debug;
  EngineRig rig(settings);
  ASSERT_NO_FATAL_FAILURE(open_on(rig, pty));
  rig.engine.machine().start(ST_BEGIN_VERSION);
  rig.tick(2);  // the begin line, then the request
  std::vector<uint8_t> wire;
  ASSERT_TRUE(pump_until([&] {
    pty.drain_into(wire);
    return wire.size() >= 2;
  }));
  ASSERT_EQ(wire, (std::vector<uint8_t>{0x01, 0x0B}));
  const std::string timeout = "PKT_Get_Firmware_Revision_Request  timeout, retry...";
  auto timeouts = [&] {
    const std::vector<std::string> lines = take_memo1_lines(rig);
    return std::count(lines.begin(), lines.end(), timeout);
  };
  timeouts();

  rig.tick(c.timeout_tick - 1);
  EXPECT_EQ(timeouts(), 0);
  rig.tick();
  EXPECT_EQ(timeouts(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineTimeoutBaseTest,
                         ::testing::Values(TimeoutBaseCase{"debug", true, 31}, TimeoutBaseCase{"normal", false, 201}),
                         NameField());

class EngineConsoleRunTest : public ::testing::Test {
 protected:
  RunSettings console_settings(const std::string& port, const std::string& file) {
    RunSettings s;
    s.g_cmd_pkt = false;
    s.com_path = port;
    s.bin_path = file;
    s.cmd_str = "update";
    return s;
  }

  // The engine of a console run on `pty` (without a file), its settings changed by `edit`.
  std::unique_ptr<EngineRig> engine_on(const PtyPair& pty, const std::function<void(RunSettings&)>& edit) {
    EXPECT_TRUE(pty.ok());
    RunSettings settings = console_settings(pty.path(), "");
    edit(settings);
    return std::make_unique<EngineRig>(settings);
  }

  // A console start that must not take place: it opens, loads and starts nothing.
  void expect_no_console_start(EngineRig& rig, PtyPair& pty) {
    ASSERT_TRUE(rig.engine.start_tick([&] { rig.engine.machine().state_proce(); }));
    EXPECT_EQ(rig.engine.console_start({}, [](const std::string&) { FAIL() << "no file is loaded"; }), "");
    EXPECT_FALSE(rig.engine.port().Active());
    rig.tick(10);
    EXPECT_EQ(rig.engine.machine().link_state(), ST_IDLE);
    EXPECT_TRUE(pty.take().empty());
  }
};

TEST_F(EngineConsoleRunTest, FileThatDoesNotLoadFinishesTheRunWithStatusOne) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  EngineRig rig(console_settings(pty.path(), ""));
  ASSERT_TRUE(rig.engine.start_tick([&] { rig.engine.machine().state_proce(); }));
  std::string file_status;
  EXPECT_EQ(rig.engine.console_start({}, [&](const std::string& text) { file_status = text; }), "");
  EXPECT_TRUE(rig.engine.port().Active());
  EXPECT_EQ(file_status, "File Open ERROR!! ");
  EXPECT_EQ(rig.engine.console_end(), std::nullopt);  // the start is not yet taken
  rig.tick();
  EXPECT_EQ(rig.engine.console_end(), 1);
}

TEST_F(EngineConsoleRunTest, PortThatCannotOpenStartsNothing) {
  EngineRig rig(console_settings(missing_device_path(), "fw.bin"));
  std::string file_status = "untouched";
  const std::string error = rig.engine.console_start({}, [&](const std::string& text) { file_status = text; });
  EXPECT_EQ(error, "Cannot open " + missing_device_path() + ": No such file or directory");
  EXPECT_EQ(file_status, "untouched");
  rig.tick(10);
  EXPECT_EQ(rig.engine.machine().link_state(), ST_IDLE);
  EXPECT_EQ(rig.engine.console_end(), std::nullopt);
}

// After an unknown option the program ends without a run: nothing is opened, loaded or started.
TEST_F(EngineConsoleRunTest, BadArgumentsOpenNothingAndStartNothing) {
  PtyPair pty;
  const auto rig = engine_on(pty, [](RunSettings& s) { s.args_ok = false; });
  expect_no_console_start(*rig, pty);
}

TEST_F(EngineConsoleRunTest, GraphicalModeNeitherStartsNorEnds) {
  PtyPair pty;
  const auto rig = engine_on(pty, [](RunSettings& s) { s.g_cmd_pkt = true; });
  expect_no_console_start(*rig, pty);
  rig->engine.machine().start(ST_FILE_ERROR);
  rig->tick();
  EXPECT_TRUE(rig->engine.machine().finished());
  EXPECT_EQ(rig->engine.console_end(), std::nullopt);
}

}  // namespace
