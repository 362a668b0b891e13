#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What the tool's parts produce for the main window. Any thread posts; the main thread takes them in
// the order in which they were posted. Posting never waits for the main thread.
struct WindowEvent {
  enum class Kind { Memo1Line, Memo2Line, Gauge };
  Kind kind;
  std::string text;  // Memo1Line, Memo2Line
  int value = 0;     // Gauge: 0 to 100
};

class WindowEventQueue {
 public:
  // Called, under the queue's lock and without a payload, whenever a post finds the queue empty: the
  // window uses it to schedule one drain on the main thread. It may drain the queue itself.
  void set_wake(std::function<void()> wake);

  void post(WindowEvent event);
  std::vector<WindowEvent> take_all();

 private:
  std::recursive_mutex mutex_;  // recursive: a wake may drain the queue at once
  std::deque<WindowEvent> events_;
  std::function<void()> wake_;
};
