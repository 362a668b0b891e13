#include "periodic_timer.h"

bool PeriodicTimer::start(std::chrono::microseconds period, std::function<void()> tick) {
  if (thread_.joinable() || period.count() <= 0 || !tick) return false;
  {
    std::lock_guard lock(wait_mutex_);
    stop_requested_ = false;
  }
  thread_ = std::thread(&PeriodicTimer::run, this, period, std::move(tick));
  return true;
}

void PeriodicTimer::stop() {
  {
    std::lock_guard lock(wait_mutex_);
    stop_requested_ = true;
  }
  wake_.notify_all();
  // Inside a tick: the loop sees the request when the tick returns; the thread cannot join itself.
  if (tick_thread_id_.load() == std::this_thread::get_id()) return;
  if (thread_.joinable()) thread_.join();
}

void PeriodicTimer::run(std::chrono::microseconds period, std::function<void()> tick) {
  using Clock = std::chrono::steady_clock;
  tick_thread_id_.store(std::this_thread::get_id());
  Clock::time_point deadline = Clock::now() + period;
  for (;;) {
    {
      std::unique_lock lock(wait_mutex_);
      // The wait also ends early on stop(), so stopping never waits out a long period.
      if (wake_.wait_until(lock, deadline, [this] { return stop_requested_; })) break;
    }
    tick();
    deadline += period;
    const Clock::time_point now = Clock::now();
    if (deadline <= now) deadline = now + period;
  }
  tick_thread_id_.store(std::thread::id{});
}
