#pragma once

// A tick source that the test runs by hand, on the test's own thread: no clock and no thread, so a
// window test decides exactly how many steps the state machine takes.
#include <chrono>
#include <functional>
#include <utility>

#include "core/tick_source.h"

class ManualTick : public TickSource {
 public:
  bool start_ticks(std::chrono::microseconds period, std::function<bool()> tick) override {
    if (tick_) return false;
    period_ = period;
    tick_ = std::move(tick);
    return true;
  }
  void stop() override { tick_ = nullptr; }
  void wake() override { ++wakes_; }

  // Runs `n` ticks; none once the source is stopped.
  void run(int n = 1) {
    for (int i = 0; i < n && tick_; ++i) last_asked_to_rest_ = !tick_();
  }
  bool running() const { return static_cast<bool>(tick_); }
  // Whether the last tick let the source rest, and how often it was woken.
  bool last_asked_to_rest() const { return last_asked_to_rest_; }
  int wakes() const { return wakes_; }
  // The period the source was started with.
  std::chrono::microseconds period() const { return period_; }

 private:
  std::function<bool()> tick_;
  bool last_asked_to_rest_ = false;
  int wakes_ = 0;
  std::chrono::microseconds period_{0};
};
