#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "hex_bytes.h"

namespace dongle_emu {

// The bytes waiting to go to the tool, each with the moment it may leave: at once, at the line
// rate of a given baud, or one byte per write with a gap. Bounded: bytes beyond the capacity are
// refused (a tool that stops reading must not make the emulator grow without end).
class ReplyPacer {
 public:
  using Clock = std::chrono::steady_clock;

  ReplyPacer(std::chrono::nanoseconds byte_time, bool one_byte_per_write, std::chrono::nanoseconds gap,
             std::size_t capacity);

  // False, keeping nothing of them, when the bytes do not fit.
  bool push(const Bytes& bytes, Clock::time_point now);
  // Copies the bytes that may be written now into out (at most max); returns their number.
  std::size_t take_due(Clock::time_point now, std::uint8_t* out, std::size_t max) const;
  // Drops the first n bytes after they were written at `now`.
  void consume(std::size_t n, Clock::time_point now);
  // When the next byte becomes due; nothing when the queue is empty.
  std::optional<Clock::time_point> next_due() const;
  bool empty() const { return queue_.empty(); }
  std::size_t size() const { return queue_.size(); }

 private:
  struct Pending {
    std::uint8_t byte;
    Clock::time_point due;
  };

  Clock::time_point effective_due(const Pending& p) const { return p.due > not_before_ ? p.due : not_before_; }

  std::chrono::nanoseconds interval_;
  bool one_byte_per_write_;
  std::chrono::nanoseconds gap_;
  std::size_t capacity_;
  std::deque<Pending> queue_;
  Clock::time_point line_free_{};   // when the last queued byte has gone out
  Clock::time_point not_before_{};  // one byte per write: the next write keeps the gap after the last
};

}  // namespace dongle_emu
