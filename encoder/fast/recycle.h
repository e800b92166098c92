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
// the cache; it is emptied when the last of them ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrevane::fast {

// How a block is read and written, which decides its pages (platform/pages.h).
enum class Access { kRandom, kSequential };

// Zeroed memory of at least `bytes`; `*mapped` receives the size to pass
// back to ReleaseBlock, and `*recycled` whether its pages were written
// before (so already resident). nullptr when there is no memory.
void* AcquireBlock(size_t bytes, size_t* mapped, bool* recycled, Access access = Access::kRandom);

// Returns a block from AcquireBlock: cached while a compression runs and
// the cache has room, unmapped otherwise (its pages discarded first while
// a compression on threads runs, so that workers releasing blocks at once
// go side by side).
void ReleaseBlock(void* p, size_t mapped);

// Discards the pages of [p, p + bytes), a span of a block, in slices on
// up to `threads` threads, before the block is released.
void DiscardSideBySide(void* p, size_t bytes, uint32_t threads);

// While one exists, released blocks are kept, up to `capBytes` in all.
class RecycleScope {
 public:
  explicit RecycleScope(uint64_t capBytes);
  ~RecycleScope();
  RecycleScope(const RecycleScope&) = delete;
  RecycleScope& operator=(const RecycleScope&) = delete;
};

}  // namespace ostrevane::fast
