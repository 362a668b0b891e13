// The stop signals' record: the status of a run that two stop signals end comes from the first.
#include "platform/stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// A signal raised at the process itself is handled before raise() returns, so the order of the two
// is the order of their handlers, whatever the sanitizer in between.
TEST(StopSignalsTest, FirstSignalDecidesTheStatus) {
  StopSignals signals;
  EXPECT_EQ(signals.received(), 0);
  std::raise(SIGTERM);
  std::raise(SIGINT);
  EXPECT_EQ(128 + signals.received(), 143);
  EXPECT_EQ(128 + signals.received(), 143) << "asked again";
}

}  // namespace
