// Times the platform's memcpy on 512 MiB blocks, to put the codec's speed
// in proportion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrevane {

// Bytes of buffer the benchmark needs, whatever the buffer's alignment.
constexpr size_t kMemcpyBenchmarkBytes = 0x40000040;

struct CopyFigures {
  float megabytesPerClock;  // 524,288 MB over the clocks count
  int32_t megabytesPerSecond;
  int32_t ratioPercent;     // the codec's figure as a percentage of memcpy's
};

CopyFigures ComputeCopyFigures(int32_t clocks, uint64_t codecFigure);

// The first 64-byte boundary above `pool`.
uint8_t* AlignedPoolStart(uint8_t* pool);

// Copies a 512 MiB block 1024 times inside `pool` (at least
// kMemcpyBenchmarkBytes long), printing the four benchmark lines with
// `codecFigure` (MB/s) compared against the copy speed.
void RunMemcpyBenchmark(uint8_t* pool, uint64_t codecFigure);

}  // namespace ostrevane
