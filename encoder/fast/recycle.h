// Large arrays handed back and forth within one compression.
//
// Fresh pages are the dearest memory a compression touches: the kernel
// zeroes each one on its first write, and on a virtual machine whose host
// reclaims freed memory that first write can cost more than the work done
// there. Groups, parts and dictionaries come and go by the thousand, each
// mapping its arrays anew, and every unmapping also flushes the mappings
// of every core running a worker. So while a compression runs, freed
// arrays up to a cap wait here, resident, and the next array that fits in
// one takes it, zeroed by a plain store instead of by page faults.
//
// Blocks are interchangeable, so several compressions at once may share
// the cache; it is emptied when the last of them ends. Every large array
// of the encoder (LargeArray, below) takes and gives back its block here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace ostrevane::fast {

// Zeroed memory of at least `bytes`; `*mapped` receives the size to pass
// back to ReleaseBlock, and `*recycled` whether its pages were written
// before (so already resident). nullptr when there is no memory.
// How a block is read and written, which may decide its pages.
enum class Access { kRandom, kSequential };

void* AcquireBlock(size_t bytes, size_t* mapped, bool* recycled, Access access = Access::kRandom);

// Returns a block from AcquireBlock: cached while a compression runs and
// the cache has room, unmapped otherwise (its pages discarded first while
// a compression runs, so that workers releasing blocks at once
// go side by side).
void ReleaseBlock(void* p, size_t mapped);

// Discards the pages of [p, p + bytes), a span of a block, in slices on
// up to `threads` threads, before the block is released.
void DiscardSideBySide(void* p, size_t bytes, uint32_t threads);

// While one exists, released blocks are kept, up to `capBytes` in all;
// with `hugeForRandom`, blocks mapped anew for random access take huge
// pages (recycle.cpp says when that pays).
class RecycleScope {
 public:
  explicit RecycleScope(uint64_t capBytes, bool hugeForRandom = false);
  ~RecycleScope();
  RecycleScope(const RecycleScope&) = delete;
  RecycleScope& operator=(const RecycleScope&) = delete;
};

// Zeroed memory for a large array, freed with it. Allocate replaces
// what the array held. While a compression runs, the memory may be a
// block another array gave back (recycle.h).
template <typename T>
struct LargeArray {
  T* data = nullptr;
  size_t count = 0;
  size_t mapped = 0;     // the block's bytes, at least count's
  bool written = false;  // the block's pages were written before
  LargeArray() = default;
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;
  bool Allocate(size_t n, Access access = Access::kRandom) {
    Free();
    data = static_cast<T*>(AcquireBlock(n * sizeof(T), &mapped, &written, access));
    count = data != nullptr ? n : 0;
    return data != nullptr;
  }
  // The same, with every page written at once: a table whose first
  // access to a page is a read would get the shared zero page there, and
  // its first write would then replace it, which with several threads
  // flushes every core's mappings. A recycled block was written already.
  bool AllocateWritten(size_t n) {
    if (!Allocate(n)) return false;
    if (!written) std::memset(static_cast<void*>(data), 0, n * sizeof(T));
    return true;
  }
  void Swap(LargeArray& other) {
    std::swap(data, other.data);
    std::swap(count, other.count);
    std::swap(mapped, other.mapped);
    std::swap(written, other.written);
  }
  void Free() {
    ReleaseBlock(data, mapped);
    data = nullptr;
    count = 0;
    mapped = 0;
    written = false;
  }
  ~LargeArray() { Free(); }
};

}  // namespace ostrevane::fast
