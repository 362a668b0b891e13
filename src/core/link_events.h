#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What the link produces for the main thread, in the order it was produced: lines for the log view,
// lines of the sent-packet trace, progress values, the packets to write to the port, and the end of
// a procedure.
struct LinkEvent {
  enum class Kind {
    LogLine,    // a line of the log view (in console mode the log view is never seen)
    TraceLine,  // a line of the sent-packet trace
    Progress,   // `value`: the procedure's progress, 0 to 100 (an over-the-air count may pass 100)
    Packet,     // `bytes` to write to the port, a packet of type `value`
    Finished,   // the machine came to rest; `value` 1 after "Error!!" or "file can't open", else 0
  };
  Kind kind{};
  std::string text{};
  int value = 0;
  std::vector<uint8_t> bytes{};
  // Packet: the closed ports the sender had been told of when it sent the packet (a port closed since
  // may be open again on other settings or another device: the packet must not reach it).
  // Finished: the number of the start whose procedure came to rest.
  uint64_t stamp = 0;
};

// The one way from the tick to the main thread. Any thread posts; the main thread takes what has
// gathered, in order. Posting never waits for the main thread.
class LinkEventQueue {
 public:
  // Called on the posting thread, outside the queue's lock, whenever a post finds the queue empty:
  // the main thread is to take what the queue holds. Set before anything posts.
  void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

  void post(LinkEvent event);
  std::vector<LinkEvent> take_all();

 private:
  std::mutex mutex_;
  std::deque<LinkEvent> events_;  // guarded by mutex_
  std::function<void()> wake_;
};
