// The fast encoder's recycled arrays: while a compression runs, a freed
// block comes back to the next array it fits, zeroed; outside one, or
// past the cap, freed memory goes back to the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "encoder/fast/choices.h"
#include "encoder/fast/recycle.h"

namespace ostrevane::fast {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

bool AllZero(const uint8_t* p, size_t n) { return std::all_of(p, p + n, [](uint8_t b) { return b == 0; }); }

// Allocates `bytes` into `a`, dirtied so that a later reuse must zero it.
void AllocateDirty(LargeArray<uint8_t>& a, size_t bytes) {
  ASSERT_TRUE(a.Allocate(bytes));
  std::memset(a.data, 0xAB, bytes);
}

TEST(Recycling, AFreedBlockReturnsZeroedToTheNextArrayItFits) {
  RecycleScope scope(16 * kMiB);
  LargeArray<uint8_t> first;
  AllocateDirty(first, kMiB);
  const uint8_t* const block = first.data;
  first.Free();

  LargeArray<uint8_t> second;
  ASSERT_TRUE(second.Allocate(kMiB * 3 / 4));
  EXPECT_EQ(second.data, block);
  EXPECT_TRUE(second.written);
  EXPECT_TRUE(AllZero(second.data, second.count));
  std::memset(second.data, 0xCD, second.count);
  second.Free();

  // Less than half the block: a fresh mapping, the block stays cached.
  LargeArray<uint8_t> small;
  ASSERT_TRUE(small.Allocate(kMiB / 4));
  EXPECT_NE(small.data, block);
  EXPECT_FALSE(small.written);

  // AllocateWritten takes it too, zeroed.
  LargeArray<uint32_t> words;
  ASSERT_TRUE(words.AllocateWritten(kMiB / 4));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(words.data), block);
  EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t*>(words.data), kMiB));
}

TEST(Recycling, BlocksPastTheCapOrOutsideACompressionAreNotKept) {
  {
    RecycleScope scope(16 * kMiB);
    // More than a quarter of the cap.
    LargeArray<uint8_t> big;
    AllocateDirty(big, 5 * kMiB);
    big.Free();
    LargeArray<uint8_t> again;
    ASSERT_TRUE(again.Allocate(5 * kMiB));
    EXPECT_FALSE(again.written);
    // Four blocks of 4 MiB fill the cap; a fifth is not kept.
    LargeArray<uint8_t> blocks[5];
    for (auto& b : blocks) AllocateDirty(b, 4 * kMiB);
    for (auto& b : blocks) b.Free();
    int reused = 0;
    LargeArray<uint8_t> taken[5];
    for (auto& t : taken) {
      ASSERT_TRUE(t.Allocate(4 * kMiB));
      reused += t.written;
      EXPECT_TRUE(AllZero(t.data, t.count));
    }
    EXPECT_EQ(reused, 4);
  }
  // The scope emptied the cache, and without one nothing is kept.
  LargeArray<uint8_t> after;
  AllocateDirty(after, kMiB);
  after.Free();
  LargeArray<uint8_t> fresh;
  ASSERT_TRUE(fresh.Allocate(kMiB));
  EXPECT_FALSE(fresh.written);
  EXPECT_TRUE(AllZero(fresh.data, fresh.count));
}

// A table that grows swaps its block with the bigger one; each must go
// back with its own size.
TEST(Recycling, SwappedArraysGiveBackTheirOwnBlocks) {
  RecycleScope scope(64 * kMiB);
  LargeArray<uint8_t> a, b;
  AllocateDirty(a, kMiB);
  AllocateDirty(b, 8 * kMiB);
  const uint8_t* const small = a.data;
  const uint8_t* const large = b.data;
  a.Swap(b);
  EXPECT_EQ(a.count, 8 * kMiB);
  a.Free();
  b.Free();
  LargeArray<uint8_t> x, y;
  ASSERT_TRUE(x.Allocate(8 * kMiB));
  ASSERT_TRUE(y.Allocate(kMiB));
  EXPECT_EQ(x.data, large);
  EXPECT_EQ(y.data, small);
  EXPECT_TRUE(AllZero(x.data, x.count));
}

// Pages given back on several threads read zero, across the whole span
// and no further: the bytes around it, in the same block, are kept.
TEST(Recycling, DiscardingASpanSideBySideZeroesItAndNothingElse) {
  constexpr size_t kPage = 4096;
  for (const size_t pages : {size_t{1}, size_t{3}, 2 * kMiB / kPage + 1, 9 * kMiB / kPage}) {
    SCOPED_TRACE(pages);
    LargeArray<uint8_t> a;
    const size_t bytes = (pages + 2) * kPage;
    AllocateDirty(a, bytes);
    DiscardSideBySide(a.data + kPage, pages * kPage, 4);
    EXPECT_TRUE(AllZero(a.data + kPage, pages * kPage));
    EXPECT_TRUE(std::all_of(a.data, a.data + kPage, [](uint8_t b) { return b == 0xAB; }));
    EXPECT_TRUE(std::all_of(a.data + (pages + 1) * kPage, a.data + bytes, [](uint8_t b) { return b == 0xAB; }));
  }
}

}  // namespace
}  // namespace ostrevane::fast
