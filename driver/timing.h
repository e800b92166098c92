// The millisecond clock and the speed figures computed from it.
#pragma once

#include <cstdint>

namespace ostrevane {

// Whole milliseconds of elapsed real time since the program started, from a
// monotonic clock, as a signed 32-bit count.
int32_t MillisecondClock();

// Waits for the clock to tick and returns the reading after the tick, so a
// timed interval starts on a tick boundary.
int32_t SynchronizeClock();

// end - start + 1 in 32-bit wrap-around arithmetic.
int32_t ElapsedCount(int32_t start, int32_t end);

// Whole MB/s (2^20 bytes) of one pass of `decodedSize` bytes over the time
// of all `repeatCount` passes, times the repeat count.
uint64_t DecompressionFigure(uint32_t decodedSize, int32_t elapsed, uint32_t repeatCount);

// Bytes per second of compressing `inputSize` bytes.
uint64_t CompressionFigure(uint32_t inputSize, int32_t elapsed);

// A figure as "%d" shows it: its low 32 bits read as signed.
inline int32_t AsPrinted(uint64_t figure) {
  return static_cast<int32_t>(static_cast<uint32_t>(figure));
}

}  // namespace ostrevane
