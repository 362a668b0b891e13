#include "platform/periodic_timer.h"

bool PeriodicTimer::start_ticks(std::chrono::microseconds period, std::function<bool()> tick) {
  if (thread_.joinable() || period.count() <= 0 || !tick) return false;
  {
    std::lock_guard lock(wait_mutex_);
    stop_requested_ = false;
    woken_ = false;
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

void PeriodicTimer::wake() {
  {
    std::lock_guard lock(wait_mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void PeriodicTimer::run(std::chrono::microseconds period, std::function<bool()> tick) {
  using Clock = std::chrono::steady_clock;
  tick_thread_id_.store(std::this_thread::get_id());
  Clock::time_point deadline = Clock::now() + period;
  for (;;) {
    {
      std::unique_lock lock(wait_mutex_);
      // The wait also ends early on stop(), so stopping never waits out a long period.
      if (wake_.wait_until(lock, deadline, [this] { return stop_requested_; })) break;
      // A wake from here on counts against the rest this tick may ask for.
      woken_ = false;
    }
    const bool go_on = tick();
    if (!go_on) {
      std::unique_lock lock(wait_mutex_);
      wake_.wait(lock, [this] { return stop_requested_ || woken_; });
      if (stop_requested_) break;
      deadline = Clock::now() + period;
      continue;
    }
    deadline += period;
    const Clock::time_point now = Clock::now();
    if (deadline <= now) deadline = now + period;
  }
  tick_thread_id_.store(std::thread::id{});
}
