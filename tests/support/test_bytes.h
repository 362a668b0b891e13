#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Bytes that differ from their neighbours and repeat only every 256, so a shifted, dropped or
// swapped byte shows.
inline Bytes pattern(size_t size, int seed = 3) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(seed));
  return bytes;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The arguments of one build_packet or send_pkt call.
struct PacketCall {
  int type;
  Bytes data;
  int len;
  uint32_t p1;
  uint32_t p2;
};
