#include "driver/timing.h"

#include <chrono>

namespace ostrevane {
namespace {

const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();

// Single-precision rate to an unsigned integer, truncating toward zero.
// A non-positive elapsed count (never seen with a monotonic clock) has no
// meaning; it gives 0 rather than an undefined conversion.
uint64_t TruncateRate(float rate) {
  if (!(rate > 0.0f)) return 0;
  return static_cast<uint64_t>(rate);
}

}  // namespace

int32_t MillisecondClock() {
  const auto since = std::chrono::steady_clock::now() - kProgramStart;
  return static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

int32_t SynchronizeClock() {
  const int32_t t0 = MillisecondClock();
  while (MillisecondClock() == t0) {
  }
  return MillisecondClock();
}

int32_t ElapsedCount(int32_t start, int32_t end) {
  return static_cast<int32_t>(static_cast<uint32_t>(end) - static_cast<uint32_t>(start) + 1u);
}

uint64_t DecompressionFigure(uint32_t decodedSize, int32_t elapsed, uint32_t repeatCount) {
  // Every product and quotient rounds to single precision (SSE arithmetic).
  float q = static_cast<float>(decodedSize) * 1000.0f;
  q = q / static_cast<float>(elapsed);
  const uint64_t bytesPerSecond = TruncateRate(q);
  return static_cast<uint64_t>(repeatCount) * (bytesPerSecond >> 20);
}

uint64_t CompressionFigure(uint32_t inputSize, int32_t elapsed) {
  float q = static_cast<float>(inputSize) * 1000.0f;
  q = q / static_cast<float>(elapsed);
  return TruncateRate(q);
}

}  // namespace ostrevane
