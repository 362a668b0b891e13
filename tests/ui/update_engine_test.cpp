// The engine on its own, with its tick run by hand: bytes from the port reach the receive path, the
// tick rests while nothing can happen, and a console run starts and ends here.
#include "update_engine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine_rig.h"
#include "event_pump.h"
#include "pty_pair.h"

namespace {

using namespace std::chrono_literals;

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

TEST_F(EngineConsoleRunTest, GraphicalModeNeitherStartsNorEnds) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  RunSettings settings = console_settings(pty.path(), "");
  settings.g_cmd_pkt = true;
  EngineRig rig(settings);
  ASSERT_TRUE(rig.engine.start_tick([&] { rig.engine.machine().state_proce(); }));
  EXPECT_EQ(rig.engine.console_start({}, [](const std::string&) { FAIL() << "no file is loaded"; }), "");
  EXPECT_FALSE(rig.engine.port().Active());
  rig.engine.machine().start(ST_FILE_ERROR);
  rig.tick();
  EXPECT_TRUE(rig.engine.machine().finished());
  EXPECT_EQ(rig.engine.console_end(), std::nullopt);
}

}  // namespace
