#pragma once

#include <cstddef>
#include <cstdint>

// The serial port as the link layer sees it. The real one is the serial component; tests use fakes.
class SerialTransport {
 public:
  virtual ~SerialTransport() = default;
  // True while the port is open.
  virtual bool is_active() const = 0;
  // Queues the bytes for sending and returns at once. The main thread's alone: the tick hands its
  // packets to the main thread, which writes them.
  virtual void write(const uint8_t* data, size_t count) = 0;
};

// Where the port hands the bytes it received, in order of arrival (main thread).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void on_bytes(const uint8_t* data, int count) = 0;
};
