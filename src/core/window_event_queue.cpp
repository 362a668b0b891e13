#include "window_event_queue.h"

void WindowEventQueue::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void WindowEventQueue::post(WindowEvent event) {
  std::lock_guard lock(mutex_);
  const bool was_empty = events_.empty();
  events_.push_back(std::move(event));
  // Only a post that finds the queue empty wakes: the drain takes everything up to the moment it
  // runs.
  if (was_empty && wake_) wake_();
}

std::vector<WindowEvent> WindowEventQueue::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<WindowEvent> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}
