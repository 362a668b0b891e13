// Time of one CRC-16 over a full-size firmware image (131,072 bytes), as a load computes it.
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/firmware_image.h"

int main() {
  std::vector<uint8_t> image(kImageCapacity);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);

  constexpr int kWarmUp = 20;
  constexpr int kIterations = 500;
  volatile uint16_t sink = 0;  // keeps the work from being optimised away
  for (int i = 0; i < kWarmUp; ++i) sink = sink ^ crc16(image.data(), kImageCapacity);

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kIterations; ++i) {
    image[static_cast<size_t>(i) % image.size()] ^= 1;  // a different input each round
    sink = sink ^ crc16(image.data(), kImageCapacity);
  }
  const auto stop = std::chrono::steady_clock::now();

  const double total_ms = std::chrono::duration<double, std::milli>(stop - start).count();
  const double per_image_ms = total_ms / kIterations;
  std::printf("crc16 over %d bytes: %.3f ms per image (%d iterations, %.1f MB/s)\n", kImageCapacity, per_image_ms,
              kIterations, kImageCapacity / (per_image_ms / 1000.0) / 1e6);
  return 0;
}
