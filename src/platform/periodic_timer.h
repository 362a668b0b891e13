#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// Calls a function once per period on a thread of its own (steady clock, sleep until the next
// period). Ticks never overlap; a late tick is not made up by a burst. stop() joins the thread: once
// it returns no tick is in progress and none follows. Never call stop() from inside a tick.
class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  ~PeriodicTimer() { stop(); }
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Returns false when a timer already runs.
  bool start(std::chrono::microseconds period, std::function<void()> tick);
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_requested_{false};
};
