/*
 * Keeps the last decoded reply in one 64-bit atomic word, so a reader always gets the fields and
 * the ready flag of the same packet. store merges a packet into the current word with a
 * compare-exchange loop, keeping the status and value already held when the packet carries none.
 * clear_ready drops only the ready bit, and read unpacks a single acquire load.
 */
#include "core/reply_record.h"

// Layout of the word: bits 0-15 value, 16-23 status, 24-31 type, bit 32 ready.
uint64_t ReplyRecord::pack(const Reply& r) {
  // Each field is masked to its width, so a value of 0x12345 is stored as 0x2345.
  return (static_cast<uint64_t>(r.reply_value) & 0xFFFF) | ((static_cast<uint64_t>(r.reply_status) & 0xFF) << 16) |
         ((static_cast<uint64_t>(r.reply_type) & 0xFF) << 24) | (static_cast<uint64_t>(r.reply_ready) << 32);
}

Reply ReplyRecord::unpack(uint64_t w) {
  Reply r;
  r.reply_value = static_cast<int>(w & 0xFFFF);
  r.reply_status = static_cast<int>((w >> 16) & 0xFF);
  r.reply_type = static_cast<int>((w >> 24) & 0xFF);
  r.reply_ready = ((w >> 32) & 1) != 0;
  return r;
}

Reply ReplyRecord::read() const { return unpack(word_.load(std::memory_order_acquire)); }

void ReplyRecord::reset() { word_.store(0, std::memory_order_release); }

void ReplyRecord::clear_ready() { word_.fetch_and(~(uint64_t{1} << 32), std::memory_order_acq_rel); }

void ReplyRecord::store(int type, const int* status, const int* value) {
  uint64_t old = word_.load(std::memory_order_relaxed);
  uint64_t next;
  // If clear_ready or reset changes the word between the load and the exchange, the exchange
  // fails, refreshes old, and the merge is redone on the newer word.
  do {
    Reply r = unpack(old);
    r.reply_type = type;
    if (status) r.reply_status = *status;
    if (value) r.reply_value = *value;
    r.reply_ready = true;
    next = pack(r);
  } while (!word_.compare_exchange_weak(old, next, std::memory_order_acq_rel, std::memory_order_relaxed));
}
