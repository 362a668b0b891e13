#pragma once

// A serial port for tests: records every write as one packet and keeps the bytes a played dongle
// queues until the test takes them. Any thread may write; the records are guarded by a mutex.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "core/serial_transport.h"

class FakeSerialPort : public SerialTransport {
 public:
  using Bytes = std::vector<uint8_t>;

  explicit FakeSerialPort(bool active = true) : active_(active) {}

  bool is_active() const override { return active_.load(); }
  void set_active(bool active) { active_.store(active); }

  // Called inside write, before the bytes are recorded and without the fake's lock held, so it may
  // look at the fake (or at anything the sender changed) at the moment of writing.
  void set_write_hook(std::function<void(const uint8_t*, size_t)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_hook_ = std::move(hook);
  }

  void write(const uint8_t* data, size_t count) override {
    std::function<void(const uint8_t*, size_t)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = write_hook_;
    }
    if (hook) hook(data, count);
    std::lock_guard<std::mutex> lock(mutex_);
    written_.emplace_back(data, data + count);
  }

  // Bytes that the dongle sent, waiting for the test to hand them to the receive path on the main
  // thread (a dongle played on the tick thread queues its answers here).
  void queue_incoming(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
  }
  Bytes take_incoming() {
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes out(incoming_.begin(), incoming_.end());
    incoming_.clear();
    return out;
  }

  // Every write so far, one entry per call, in order.
  std::vector<Bytes> packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }
  // Every byte written so far, in order.
  Bytes all_written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes out;
    for (const Bytes& p : written_) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  // Takes the packets written so far and forgets them.
  std::vector<Bytes> take_packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(written_, {});
  }

 private:
  std::atomic<bool> active_;
  mutable std::mutex mutex_;
  std::function<void(const uint8_t*, size_t)> write_hook_;
  std::vector<Bytes> written_;
  std::deque<uint8_t> incoming_;
};
