#include "core/link_events.h"

void LinkEventQueue::post(LinkEvent event) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = events_.empty();
    events_.push_back(std::move(event));
  }
  // Only a post that finds the queue empty wakes: the main thread takes everything there is when it
  // runs, and a post that finds events waiting knows a wake is on its way for them.
  if (was_empty && wake_) wake_();
}

std::vector<LinkEvent> LinkEventQueue::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<LinkEvent> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}
