#pragma once

#include <cstddef>
#include <cstdint>

// The serial port as the link layer sees it. The real one is the serial component; tests use fakes.
class SerialTransport {
 public:
  virtual ~SerialTransport() = default;
  // True while the port is open.
  virtual bool is_active() const = 0;
  // Queues the bytes for sending and returns at once; any thread may call it.
  virtual void write(const uint8_t* data, size_t count) = 0;
  // Copies at most `count` bytes already received, in order of arrival; never waits. Main thread.
  virtual int read(uint8_t* buffer, int count) = 0;
};

// Comm event mask bit of a data-arrival notification: bytes have arrived.
constexpr int EV_RXCHAR = 0x0001;
