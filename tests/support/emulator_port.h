#pragma once

// The terminal of a dongle emulator that a test started: its first line. The emulator passes over
// terminals that a running program still holds by its lock file, so the tool can open it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "test_child.h"

// Reads the terminal's path into `port`; fails when the emulator prints none. Call it under
// ASSERT_NO_FATAL_FAILURE.
inline void read_emulator_port(TestChild& emulator, std::string& port) {
  ASSERT_TRUE(emulator.started());
  ASSERT_TRUE(emulator.wait_for_output("\n", std::chrono::seconds(10))) << emulator.err();
  port = emulator.out().substr(0, emulator.out().find('\n'));
  ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
}
