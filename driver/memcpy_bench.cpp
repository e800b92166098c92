/*
 * Measures plain memory-copy speed and expresses a codec's speed as a percentage of it.
 * RunMemcpyBenchmark splits the pool into two adjacent blocks, times repeated copies from the
 * first to the second, and passes the elapsed count to ComputeCopyFigures. That function only does
 * arithmetic, in single precision.
 */
#include "driver/memcpy_bench.h"

#include <cstdio>
#include <cstring>

#include "driver/timing.h"

namespace ostrevane {
namespace {

constexpr size_t kCopyBlock = 0x20000000;  // 512 MiB
constexpr int kCopyCount = 1024;
constexpr int kBlockMegabytes = 512;
constexpr int kTotalMegabytes = kBlockMegabytes * kCopyCount;  // 524,288

int32_t TruncateToInt(float v) {
  // Values outside int32 have no defined output; keep the conversion defined.
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace

// With 65536 clocks, this gives 8 MB per clock and 8000 MB/s; a codecFigure of 2000 is then 200000
// / 8000 = 25 percent.
CopyFigures ComputeCopyFigures(int32_t clocks, uint64_t codecFigure) {
  CopyFigures f;
  const float c = static_cast<float>(clocks);
  f.megabytesPerClock = 524288.0f / c;
  f.megabytesPerSecond = TruncateToInt(524288000.0f / c);
  const float scaled = static_cast<float>(codecFigure) * 100.0f;
  // A speed truncated or rejected to 0 must not become the divisor.
  f.ratioPercent = f.megabytesPerSecond > 0
                       ? TruncateToInt(scaled / static_cast<float>(f.megabytesPerSecond))
                       : 0;
  return f;
}

uint8_t* AlignedPoolStart(uint8_t* pool) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(pool);
  // Rounding down and then adding 64 moves even an aligned address: 0x1000 and 0x1001 both give
  // 0x1040. The skip is 1 to 64 bytes, which the pool must hold beyond both blocks.
  return reinterpret_cast<uint8_t*>((address & ~static_cast<uintptr_t>(63)) + 64);
}

void RunMemcpyBenchmark(uint8_t* pool, uint64_t codecFigure) {
  uint8_t* const source = AlignedPoolStart(pool);
  // Starts exactly where the source block ends, so the two never overlap, as memcpy requires.
  uint8_t* const destination = source + kCopyBlock;
  std::printf("Memory pool starting address: %p ... ", static_cast<void*>(source));
  std::printf("64 byte aligned, OK\n");
  const int32_t start = SynchronizeClock();
  std::printf("Copying a %dMB block 1024 times i.e. %dGB READ + %dGB WRITTEN ...\n",
              kBlockMegabytes, kBlockMegabytes, kBlockMegabytes);
  std::fflush(stdout);
  for (int i = 0; i < kCopyCount; ++i) {
    std::memcpy(destination, source, kCopyBlock);
    // Keep the compiler from merging or dropping the repeated copies.
    asm volatile("" : : "r"(destination) : "memory");
  }
  const int32_t clocks = ElapsedCount(start, MillisecondClock());
  const CopyFigures f = ComputeCopyFigures(clocks, codecFigure);
  std::printf("memcpy(): (%dMB block); %dMB copied in %d clocks or %.3fMB per clock\n",
              kBlockMegabytes, kTotalMegabytes, clocks, static_cast<double>(f.megabytesPerClock));
  std::printf("RAM-to-RAM performance vs memcpy() ratio (bigger-the-better): %d%%\n",
              f.ratioPercent);
}

}  // namespace ostrevane
