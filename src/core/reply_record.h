#pragma once

#include <atomic>
#include <cstdint>

// The last decoded packet as the link state machine sees it.
struct Reply {
  int reply_type = 0;    // 0 to 0x40 (types above 0x40 count as 0)
  int reply_status = 0;  // 0 to 255
  int reply_value = 0;   // 0 to 65535
  bool reply_ready = false;
};

// Written by the receive path on the main thread, cleared by each send on either thread, read whole
// by the tick. The four fields live in one atomic word, so a reader never sees the ready flag of one
// packet with the fields of another.
class ReplyRecord {
 public:
  Reply read() const;
  void reset();        // all zero, not ready
  void clear_ready();  // a send: before its packet is written
  // A decoded packet: the type, the status and value where the packet carries them, ready last.
  void store(int type, const int* status, const int* value);

 private:
  static uint64_t pack(const Reply& r);
  static Reply unpack(uint64_t word);
  std::atomic<uint64_t> word_{0};
};
