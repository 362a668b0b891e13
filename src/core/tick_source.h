#pragma once

#include <chrono>
#include <functional>

// What drives the link state machine: the periodic timer in the program, the test by hand.
class TickSource {
 public:
  virtual ~TickSource() = default;
  // Calls `tick` once per period, one call at a time, until stop(). A tick that returns false lets
  // the source rest: it calls nothing more until wake() (or stop()), and the next tick comes one
  // period after the wake. False when the source cannot start (or runs already).
  virtual bool start_ticks(std::chrono::microseconds period, std::function<bool()> tick) = 0;
  // Once it returns no tick is in progress and none follows. Idempotent, also before any start.
  virtual void stop() = 0;
  // Any thread: ends a rest. A wake that comes while the source does not rest keeps the next rest
  // from starting, so no wake is ever lost.
  virtual void wake() = 0;
};
