// The engine on its own, with its tick run by hand: it owns the run. Bytes from the port reach the
// receive path, the tick rests while nothing can happen, the time-out unit follows the mode, and a
// console run starts and ends here, with its end told as an event.
#include "engine/update_engine.h"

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

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The port on `pty`, open, and the tick started.
void open_on(EngineRig& rig, const PtyPair& pty) {
  ASSERT_TRUE(pty.ok());
  rig.engine.choose_port({pty.path()});
  ASSERT_EQ(rig.engine.open_port(), std::nullopt);
  ASSERT_TRUE(rig.engine.start_tick());
}

// Starts a version query and ticks until its request is on the line; the bytes the tool wrote.
std::vector<uint8_t> version_request_sent(EngineRig& rig, PtyPair& pty) {
  rig.engine.get_version();
  rig.tick(2);  // the begin line, then the request
  std::vector<uint8_t> wire;
  pump_until([&] {
    pty.drain_into(wire);
    return wire.size() >= 2;
  });
  return wire;
}

// Ticks until the tick is let rest; false when it never is.
bool tick_until_rest(EngineRig& rig, int most = 20000) {
  for (int i = 0; i < most; ++i) {
    rig.tick();
    if (rig.manual.last_asked_to_rest()) return true;
  }
  return false;
}

TEST(UpdateEngineTest, BytesFromThePortReachTheReceivePath) {
  PtyPair pty;
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(open_on(rig, pty));
  ASSERT_EQ(version_request_sent(rig, pty), (std::vector<uint8_t>{0x01, 0x0B}));
  pty.send({0x03, 0x0C});  // the confirm, cut in two on the line
  pty.send({0x34, 0x12});
  std::vector<std::string> lines;
  ASSERT_TRUE(pump_until([&] {
    rig.tick();
    for (std::string& l : rig.take_log_lines()) lines.push_back(std::move(l));
    return has(lines, "Version: 1234");
  })) << ::testing::PrintToString(lines);
}

// Whether each tick lets the source rest: only while the machine is idle or finished and nothing was
// asked of it; a start or a closed port wakes it.
TEST(UpdateEngineTest, TickRestsWhileNothingCanHappen) {
  PtyPair pty;
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(open_on(rig, pty));
  rig.tick();
  EXPECT_TRUE(rig.manual.last_asked_to_rest()) << "idle";

  rig.engine.get_version();
  EXPECT_EQ(rig.manual.wakes(), 1);
  rig.tick();
  EXPECT_FALSE(rig.manual.last_asked_to_rest()) << "begun";
  // No dongle answers: ten time-outs end the procedure, and only then may the tick rest.
  ASSERT_TRUE(tick_until_rest(rig));
  const std::vector<std::string> lines = rig.take_log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "PKT_Get_Firmware_Revision_Request  timeout, retry..."), 10);
  EXPECT_EQ(lines.back(), "Error!!");

  rig.engine.close_port();
  EXPECT_EQ(rig.manual.wakes(), 2);
  rig.tick();  // takes the close
  EXPECT_TRUE(rig.manual.last_asked_to_rest());
  rig.engine.stop_tick();
  EXPECT_FALSE(rig.manual.running());
}

// A port that closes while nothing runs is no news, whoever closes it: the operator, or new settings
// applied to the open port. The log stays as it was. (A running procedure ends with a line that names
// the cause, see interrupted_procedure_test.)
struct IdleCloseCase {
  const char* name;
  std::function<void(UpdateEngine&)> close;
  bool open_after;
};
void PrintTo(const IdleCloseCase& c, std::ostream* os) { *os << c.name; }

class IdlePortCloseTest : public ::testing::TestWithParam<IdleCloseCase> {};

TEST_P(IdlePortCloseTest, LogsNothing) {
  const IdleCloseCase& c = GetParam();
  PtyPair pty;
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(open_on(rig, pty));
  rig.tick();
  rig.take_log_lines();
  c.close(rig.engine);
  EXPECT_EQ(rig.engine.port_open(), c.open_after);
  rig.tick(3);
  EXPECT_EQ(rig.take_log_lines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Closes, IdlePortCloseTest,
                         ::testing::Values(IdleCloseCase{"operator", [](UpdateEngine& e) { e.close_port(); }, false},
                                           IdleCloseCase{"new_settings",
                                                         [](UpdateEngine& e) {
                                                           SerialSettings changed = e.port_settings();
                                                           changed.baud_rate = 9600;
                                                           EXPECT_EQ(
                                                               e.apply_port_settings(changed, /*open_after=*/true),
                                                               std::nullopt);
                                                         },
                                                         true}),
                         NameField());

// The 600 ms time-out unit reaches the machine in ticks of the mode's period: a version request that
// is not answered times out on the 31st tick after it went out with the 20 ms tick of debug mode, on
// the 201st with the 3 ms tick.
struct TimeoutBaseCase {
  const char* name;
  bool debug;
  int timeout_tick;
  std::chrono::microseconds period;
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
  ASSERT_EQ(version_request_sent(rig, pty), (std::vector<uint8_t>{0x01, 0x0B}));
  const std::string timeout = "PKT_Get_Firmware_Revision_Request  timeout, retry...";
  auto timeouts = [&] {
    const std::vector<std::string> lines = rig.take_log_lines();
    return std::count(lines.begin(), lines.end(), timeout);
  };
  timeouts();

  rig.tick(c.timeout_tick - 1);
  EXPECT_EQ(timeouts(), 0);
  rig.tick();
  EXPECT_EQ(timeouts(), 1);
  EXPECT_EQ(rig.manual.period(), c.period);
  EXPECT_EQ((c.timeout_tick - 1) * c.period, 600ms) << "the time-out lasts 600 ms in either mode";
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineTimeoutBaseTest,
                         ::testing::Values(TimeoutBaseCase{"debug", true, 31, 20ms},
                                           TimeoutBaseCase{"normal", false, 201, 3ms}),
                         NameField());

// The events of a kind among `events`.
std::vector<EngineEvent> of_kind(const std::vector<EngineEvent>& events, EngineEvent::Kind kind) {
  std::vector<EngineEvent> out;
  std::copy_if(events.begin(), events.end(), std::back_inserter(out),
               [&](const EngineEvent& e) { return e.kind == kind; });
  return out;
}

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

  // A console start that must not take place: it opens, loads, starts and ends nothing.
  void expect_no_console_start(EngineRig& rig, PtyPair& pty) {
    ASSERT_TRUE(rig.engine.start_tick());
    rig.engine.console_start();
    EXPECT_FALSE(rig.engine.port_open());
    rig.tick(10);
    EXPECT_TRUE(rig.take_events().empty());
    EXPECT_TRUE(pty.take().empty());
  }
};

TEST_F(EngineConsoleRunTest, FileThatDoesNotLoadFinishesTheRunWithStatusOne) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  EngineRig rig(console_settings(pty.path(), ""));
  ASSERT_TRUE(rig.engine.start_tick());
  rig.engine.console_start();
  EXPECT_TRUE(rig.engine.port_open());
  std::vector<EngineEvent> events = rig.take_events();
  ASSERT_EQ(of_kind(events, EngineEvent::Kind::FileStatus).size(), 1u);
  EXPECT_EQ(of_kind(events, EngineEvent::Kind::FileStatus)[0].text, "File Open ERROR!! ");
  EXPECT_TRUE(of_kind(events, EngineEvent::Kind::Finished).empty());  // the start is not yet taken
  rig.tick();
  events = rig.take_events();
  ASSERT_EQ(of_kind(events, EngineEvent::Kind::Finished).size(), 1u);
  EXPECT_EQ(of_kind(events, EngineEvent::Kind::Finished)[0].value, 1);
}

TEST_F(EngineConsoleRunTest, PortThatCannotOpenStartsNothingAndEndsTheRun) {
  EngineRig rig(console_settings(missing_device_path(), "fw.bin"));
  ASSERT_TRUE(rig.engine.start_tick());
  rig.engine.console_start();
  rig.tick(10);
  const std::vector<EngineEvent> events = rig.take_events();
  EXPECT_TRUE(of_kind(events, EngineEvent::Kind::FileStatus).empty());  // no file is loaded
  EXPECT_TRUE(of_kind(events, EngineEvent::Kind::LogLine).empty());     // nothing starts
  ASSERT_EQ(of_kind(events, EngineEvent::Kind::Finished).size(), 1u);
  EXPECT_EQ(of_kind(events, EngineEvent::Kind::Finished)[0].value, 1);
}

// After an unknown option the program ends without a run: nothing is opened, loaded or started.
TEST_F(EngineConsoleRunTest, BadArgumentsOpenNothingAndStartNothing) {
  PtyPair pty;
  const auto rig = engine_on(pty, [](RunSettings& s) { s.args_ok = false; });
  expect_no_console_start(*rig, pty);
}

// In graphical mode the console start does nothing, and a procedure that comes to rest ends nothing.
TEST_F(EngineConsoleRunTest, GraphicalModeNeitherStartsNorEnds) {
  PtyPair pty;
  const auto rig = engine_on(pty, [](RunSettings& s) { s.g_cmd_pkt = true; });
  expect_no_console_start(*rig, pty);
  rig->engine.choose_port({pty.path()});
  ASSERT_EQ(rig->engine.open_port(), std::nullopt);
  rig->engine.get_version();
  ASSERT_TRUE(tick_until_rest(*rig));
  const std::vector<EngineEvent> events = rig->take_events();
  ASSERT_FALSE(of_kind(events, EngineEvent::Kind::LogLine).empty());
  EXPECT_EQ(of_kind(events, EngineEvent::Kind::LogLine).back().text, "Error!!");
  EXPECT_TRUE(of_kind(events, EngineEvent::Kind::Finished).empty());
}

}  // namespace
