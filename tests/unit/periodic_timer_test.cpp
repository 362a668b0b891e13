#include "platform/periodic_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Polls until the condition holds or a generous deadline passes.
template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Starts the timer with a tick that never lets it rest.
bool start_every(PeriodicTimer& timer, std::chrono::microseconds period, std::function<void()> tick) {
  if (!tick) return timer.start_ticks(period, nullptr);
  return timer.start_ticks(period, [tick = std::move(tick)] {
    tick();
    return true;
  });
}

// Start times of the ticks, readable while the timer runs.
class TickLog {
 public:
  void record() {
    std::lock_guard lock(mutex_);
    times_.push_back(Clock::now());
  }
  std::vector<Clock::time_point> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return times_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

class PeriodSlowTest : public ::testing::TestWithParam<int> {};

TEST_P(PeriodSlowTest, MeanIntervalMatchesThePeriod) {
  const std::chrono::milliseconds period(GetParam());
  const size_t wanted = static_cast<size_t>(600ms / period);  // about 0.6 s of ticks
  TickLog log;
  PeriodicTimer timer;
  ASSERT_TRUE(start_every(timer, period, [&] { log.record(); }));
  ASSERT_TRUE(wait_for([&] { return log.count() >= wanted; }));
  timer.stop();

  const auto times = log.times();
  const double mean_ms =
      std::chrono::duration<double, std::milli>(times.back() - times.front()).count() / (times.size() - 1);
  EXPECT_GT(mean_ms, 0.5 * period.count());
  EXPECT_LT(mean_ms, 3.0 * period.count());
}

INSTANTIATE_TEST_SUITE_P(NormalAndDebugTick, PeriodSlowTest, ::testing::Values(3, 20));

TEST(PeriodicTimerTest, TicksNeverOverlapWhenATickOutlastsThePeriod) {
  std::atomic<int> in_tick{0};
  std::atomic<int> most_at_once{0};
  std::atomic<int> ticks{0};
  PeriodicTimer timer;
  ASSERT_TRUE(start_every(timer, 1ms, [&] {
    const int now = ++in_tick;
    int seen = most_at_once.load();
    while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(5ms);
    --in_tick;
    ++ticks;
  }));
  ASSERT_TRUE(wait_for([&] { return ticks.load() >= 15; }));
  timer.stop();
  EXPECT_EQ(most_at_once.load(), 1);
}

TEST(PeriodicTimerTest, StopWaitsForTheTickInProgressAndNoneFollows) {
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<bool> in_tick{false};
  PeriodicTimer timer;
  ASSERT_TRUE(start_every(timer, 2ms, [&] {
    in_tick = true;
    ++started;
    std::this_thread::sleep_for(30ms);
    ++finished;
    in_tick = false;
  }));
  ASSERT_TRUE(wait_for([&] { return in_tick.load(); }));
  timer.stop();
  EXPECT_FALSE(in_tick.load());
  EXPECT_EQ(started.load(), finished.load());
  EXPECT_FALSE(timer.running());

  const int after_stop = started.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(started.load(), after_stop);
}

TEST(PeriodicTimerTest, NoBurstAfterALongTick) {
  TickLog log;
  std::atomic<int> ticks{0};
  std::atomic<int64_t> long_tick_end{0};
  PeriodicTimer timer;
  ASSERT_TRUE(start_every(timer, 5ms, [&] {
    log.record();
    if (++ticks == 2) {
      std::this_thread::sleep_for(100ms);  // twenty periods missed
      long_tick_end = Clock::now().time_since_epoch().count();
    }
  }));
  ASSERT_TRUE(wait_for([&] { return ticks.load() >= 12; }));
  timer.stop();

  const Clock::time_point end{Clock::duration(long_tick_end.load())};
  const auto times = log.times();
  const auto soon_after =
      std::count_if(times.begin(), times.end(), [&](Clock::time_point t) { return t >= end && t < end + 10ms; });
  // Made-up ticks would all come at once; at most two periods fit into the 10 ms.
  EXPECT_LE(soon_after, 3);
}

TEST(PeriodicTimerTest, StopFromInsideATickReturnsAndEndsTheTicks) {
  PeriodicTimer timer;
  std::atomic<int> ticks{0};
  std::atomic<bool> stop_returned{false};
  ASSERT_TRUE(start_every(timer, 1ms, [&] {
    if (++ticks == 3) {
      timer.stop();
      stop_returned = true;
    }
  }));
  ASSERT_TRUE(wait_for([&] { return stop_returned.load(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks.load(), 3);

  // Not yet joined: a new start is refused until a stop from outside has joined the thread.
  EXPECT_FALSE(start_every(timer, 1ms, [] {}));
  timer.stop();
  EXPECT_FALSE(timer.running());
  EXPECT_EQ(ticks.load(), 3);
}

TEST(PeriodicTimerTest, StopIsIdempotentAndTheTimerCanRunAgain) {
  PeriodicTimer timer;
  timer.stop();  // never started
  std::atomic<int> ticks{0};
  ASSERT_TRUE(start_every(timer, 1ms, [&] { ++ticks; }));
  EXPECT_FALSE(start_every(timer, 1ms, [&] { ++ticks; }));
  ASSERT_TRUE(wait_for([&] { return ticks.load() >= 3; }));
  timer.stop();
  timer.stop();
  EXPECT_FALSE(timer.running());

  std::atomic<int> second{0};
  ASSERT_TRUE(start_every(timer, 1ms, [&] { ++second; }));
  ASSERT_TRUE(wait_for([&] { return second.load() >= 3; }));
  timer.stop();
}

// A tick that asks to rest is the last until a wake; ticks then go on. A wake that comes while the
// resting tick still runs (a start written just after the machine looked) is not lost.
TEST(PeriodicTimerTest, RestsUntilWokenAndNeverMissesAWake) {
  PeriodicTimer timer;
  std::atomic<int> ticks{0};
  // Ticks 3, 6 and 10 ask to rest; tick 6 is woken from inside itself first, so only 3 and 10 rest.
  ASSERT_TRUE(timer.start_ticks(1ms, [&] {
    const int n = ++ticks;
    if (n == 6) timer.wake();
    return n != 3 && n != 6 && n != 10;
  }));
  ASSERT_TRUE(wait_for([&] { return ticks.load() >= 3; }));
  std::this_thread::sleep_for(50ms);  // fifty periods: a timer that does not rest ticks on
  EXPECT_EQ(ticks.load(), 3);

  timer.wake();
  ASSERT_TRUE(wait_for([&] { return ticks.load() >= 10; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks.load(), 10);

  // Stopping a resting timer returns at once.
  const auto before = Clock::now();
  timer.stop();
  EXPECT_LT(Clock::now() - before, 5s);
  EXPECT_FALSE(timer.running());
}

TEST(PeriodicTimerTest, StopDoesNotWaitOutALongPeriod) {
  PeriodicTimer timer;
  std::atomic<int> ticks{0};
  ASSERT_TRUE(start_every(timer, std::chrono::seconds(60), [&] { ++ticks; }));
  const auto before = Clock::now();
  timer.stop();
  EXPECT_LT(Clock::now() - before, 5s);
  EXPECT_EQ(ticks.load(), 0);
}

}  // namespace
