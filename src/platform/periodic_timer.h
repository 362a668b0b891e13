#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/tick_source.h"

// Calls a function once per period on a thread of its own (steady clock, sleep until the next
// period). Ticks never overlap. A late tick is not made up by a burst: when a deadline has already
// passed once a tick ends, the next one is set a period from then.
//
// A tick that returns false lets the thread sleep until wake(): a timer with nothing to do
// wakes nobody.
//
// start_ticks() and stop() belong to one controlling thread (the main thread). stop() joins the thread:
// once it returns no tick is in progress and none follows. stop() called from inside a tick only
// asks the loop to end after that tick and returns at once (joining there would wait for itself);
// the thread is joined by the next stop() from outside, at the latest by the destructor, which must
// not itself run inside a tick.
class PeriodicTimer : public TickSource {
 public:
  PeriodicTimer() = default;
  ~PeriodicTimer() override { stop(); }
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Returns false when a timer already runs (or was stopped from inside a tick and not yet joined),
  // or the period is not positive.
  bool start_ticks(std::chrono::microseconds period, std::function<bool()> tick) override;
  // Idempotent.
  void stop() override;
  void wake() override;
  bool running() const { return thread_.joinable(); }

 private:
  void run(std::chrono::microseconds period, std::function<bool()> tick);

  std::thread thread_;
  std::atomic<std::thread::id> tick_thread_id_{};
  std::mutex wait_mutex_;
  std::condition_variable wake_;
  bool stop_requested_ = false;  // guarded by wait_mutex_
  bool woken_ = false;           // guarded by wait_mutex_: a wake since the last tick began
};
