#include "window_event_queue.h"

void WindowEventQueue::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void WindowEventQueue::post(WindowEvent event) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (events_.empty()) wake = wake_;
    events_.push_back(std::move(event));
  }
  if (wake) wake();
}

std::vector<WindowEvent> WindowEventQueue::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<WindowEvent> out(std::make_move_iterator(events_.begin()),
                           std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}
