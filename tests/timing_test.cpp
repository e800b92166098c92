// The speed figures' single-precision arithmetic, against worked figures.
#include <gtest/gtest.h>

#include <cstdio>

#include "driver/memcpy_bench.h"
#include "driver/timing.h"

namespace ostrevane {
namespace {

// The figure is cut to a whole number before the repeat count multiplies it: 100,000,000 bytes in
// 3,000 give 31.79, cut to 31, and 31 * 64 = 1984. As a float 33,554,431 becomes 33,554,432, hence
// 32000 and not 31999.
TEST(SpeedFigures, Decompression) {
  struct Case {
    uint32_t decoded;
    int32_t elapsed;
    uint32_t repeat;
    uint64_t expected;
  };
  const Case cases[] = {
      {100000000, 100, 1, 953},    {100000000, 3000, 64, 1984}, {1000000, 1, 1, 953},
      {1048576, 1, 1, 1000},       {1048575, 1, 1, 999},        {33554431, 1, 1, 32000},
      {0, 1, 1, 0},                {0, 5, 64, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecompressionFigure(c.decoded, c.elapsed, c.repeat), c.expected)
        << c.decoded << " bytes, e = " << c.elapsed;
  }
  // Holds only while the multiplication comes after the cut.
  EXPECT_EQ(DecompressionFigure(100000000, 3000, 64) % 64, 0u);
}

TEST(SpeedFigures, Compression) {
  EXPECT_EQ(CompressionFigure(100000000, 10000), 10000000u);
  // 2^24 + 1 has no float of its own and rounds to 2^24.
  EXPECT_EQ(CompressionFigure(16777217, 1000), 16777216u);
  EXPECT_EQ(CompressionFigure(0, 1), 0u);
}

// Equal readings give 1, not 0. In the last case the counter has wrapped: the difference modulo
// 2^32 is 1, plus one is 2.
TEST(SpeedFigures, ElapsedCountAddsOneAndWraps) {
  EXPECT_EQ(ElapsedCount(1000, 1099), 100);
  EXPECT_EQ(ElapsedCount(5, 5), 1);
  EXPECT_EQ(ElapsedCount(2147483647, -2147483648), 2);
}

// Only the low 32 bits survive, read as signed.
TEST(SpeedFigures, PrintedAsSigned32Bits) {
  EXPECT_EQ(AsPrinted(0x100000005ull), 5);
  EXPECT_EQ(AsPrinted(0x80000000ull), -2147483647 - 1);
}

TEST(SpeedFigures, MemoryCopy) {
  struct Case {
    int32_t clocks;
    uint64_t codec;
    // Null skips the text check for that case.
    const char* perClock;
    int32_t megabytesPerSecond;
    int32_t ratio;
  };
  // The text rounds while the integers are cut: 7.99988 prints as 8.000 but gives 7999, and 1984 *
  // 100 / 7999 = 24.8 gives 24.
  const Case cases[] = {
      {65537, 1984, "8.000", 7999, 24},
      {40001, 15232, nullptr, 13106, 116},
      {3, 0, "174762.672", 174762672, 0},
  };
  for (const Case& c : cases) {
    const CopyFigures f = ComputeCopyFigures(c.clocks, c.codec);
    if (c.perClock) {
      char text[64];
      std::snprintf(text, sizeof text, "%.3f", static_cast<double>(f.megabytesPerClock));
      EXPECT_STREQ(text, c.perClock) << c.clocks;
    }
    EXPECT_EQ(f.megabytesPerSecond, c.megabytesPerSecond) << c.clocks;
    EXPECT_EQ(f.ratioPercent, c.ratio) << c.clocks;
  }
  // Compared exactly, since three decimals would hide a small change in the float.
  EXPECT_EQ(ComputeCopyFigures(65537, 1984).megabytesPerClock, 7.9998779296875f);
}

// An address already on a 64-byte boundary still moves up, by a full 64; offset 63 moves by 1.
TEST(SpeedFigures, PoolStartIsAlignedAbove) {
  alignas(64) static uint8_t buffer[256];
  for (size_t offset = 0; offset < 64; ++offset) {
    uint8_t* start = AlignedPoolStart(buffer + offset);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % 64, 0u);
    EXPECT_GE(start - (buffer + offset), 1);
    EXPECT_LE(start - (buffer + offset), 64);
  }
}

}  // namespace
}  // namespace ostrevane
