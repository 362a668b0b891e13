/*
 * Holds the reply bytes with the times they may leave and hands them out as those times come. push
 * stamps each byte, take_due copies the due prefix without removing it, consume removes what a
 * write accepted, and next_due tells the caller when to wake. line_free_ carries the busy line
 * from one push to the next, and not_before_ holds the gap after each one-byte write. Callers
 * consume only bytes they took.
 */
#include "reply_pacer.h"

#include <algorithm>

namespace dongle_emu {

ReplyPacer::ReplyPacer(std::chrono::nanoseconds byte_time, bool one_byte_per_write, std::chrono::nanoseconds gap,
                       std::size_t capacity)
    : interval_(one_byte_per_write ? std::max(byte_time, gap) : byte_time),
      one_byte_per_write_(one_byte_per_write),
      gap_(gap),
      capacity_(capacity) {}

bool ReplyPacer::push(const Bytes& bytes, Clock::time_point now) {
  // The queue never exceeds capacity_, so the subtraction cannot wrap. A full queue leaves 0 free
  // and refuses any non-empty reply.
  if (bytes.size() > capacity_ - queue_.size()) return false;
  // The line is idle once its last byte has gone: a new reply starts from now, not from the past.
  if (line_free_ < now) line_free_ = now;
  for (std::uint8_t b : bytes) {
    line_free_ += interval_;
    // With a 1 ms interval and an idle line at T, bytes are due at T+1 ms, T+2 ms and so on. With
    // interval 0 every byte is due at once.
    queue_.push_back({b, interval_.count() == 0 ? now : line_free_});
  }
  return true;
}

std::size_t ReplyPacer::take_due(Clock::time_point now, std::uint8_t* out, std::size_t max) const {
  if (one_byte_per_write_) max = std::min<std::size_t>(max, 1);
  std::size_t n = 0;
  while (n < max && n < queue_.size() && effective_due(queue_[n]) <= now) {
    out[n] = queue_[n].byte;
    ++n;
  }
  return n;
}

void ReplyPacer::consume(std::size_t n, Clock::time_point now) {
  n = std::min(n, queue_.size());
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
  // The gap is counted from the time of the write, not from the byte's stamp.
  if (one_byte_per_write_ && n > 0) not_before_ = now + gap_;
}

std::optional<ReplyPacer::Clock::time_point> ReplyPacer::next_due() const {
  if (queue_.empty()) return std::nullopt;
  return effective_due(queue_.front());
}

}  // namespace dongle_emu
