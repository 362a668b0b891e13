// The stop signals' record: the status of a run that two stop signals end comes from the first; the
// descriptor that tells every waiting write of the stop; signals ignored by whoever started the run.
#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>
#include <ostream>

#include "param_name.h"

namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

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

// Nobody drains it: once the main thread has taken the signal, a write that waits still sees it.
TEST(StopSignalsTest, StoppingDescriptorTurnsReadableAtTheFirstSignalForGood) {
  const bool first = StopSignals::stopping_fd() < 0;
  StopSignals signals;
  const int fd = StopSignals::stopping_fd();
  ASSERT_GE(fd, 0);
  if (first) {
    EXPECT_FALSE(readable(fd)) << "before any signal";
  }
  std::raise(SIGHUP);
  EXPECT_TRUE(readable(fd));
  EXPECT_EQ(signals.received(), SIGHUP);
  EXPECT_TRUE(readable(fd)) << "once the signal was taken";
}

struct IgnoredCase {
  const char* name;
  int sig;
};
void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class IgnoredAtStartTest : public ::testing::TestWithParam<IgnoredCase> {};

// An interrupt ignored by a script that started the run in the background, a hang-up under nohup:
// still ignored, and nobody hears of them; SIGTERM still ends the run.
TEST_P(IgnoredAtStartTest, StaysIgnoredAndSigtermStillCounts) {
  const int sig = GetParam().sig;
  ASSERT_NE(std::signal(sig, SIG_IGN), SIG_ERR);
  StopSignals signals;
  struct sigaction now {};
  ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  const bool stopping_before = readable(StopSignals::stopping_fd());
  std::raise(sig);
  EXPECT_EQ(signals.received(), 0);
  EXPECT_EQ(readable(StopSignals::stopping_fd()), stopping_before);
  std::raise(SIGTERM);
  EXPECT_EQ(128 + signals.received(), 143);
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtStartTest,
                         ::testing::Values(IgnoredCase{"interrupt", SIGINT}, IgnoredCase{"hangup", SIGHUP}),
                         NameField());

}  // namespace
