#include "encoder/fast/recycle.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "encoder/fast/thread_team.h"
#include "platform/pages.h"

namespace ostrevane::fast {
namespace {

struct Block {
  void* p;
  size_t mapped;
};

struct Cache {
  std::mutex lock;
  std::vector<Block> blocks;  // a few dozen at most: a scan finds the best
  uint64_t held = 0;          // their bytes
  uint64_t cap = 0;
  uint32_t scopes = 0;
};

Cache& TheCache() {
  // Never destroyed: arrays freed during static destruction still find it.
  static Cache* cache = new Cache;
  return *cache;
}

// A block serves requests of half its size and more, so that a small
// array does not sit on a large one's pages.
bool Serves(const Block& b, size_t bytes) { return b.mapped >= bytes && b.mapped / 2 <= bytes; }

// The smallest cached block that serves the request, taken out of the
// cache.
std::optional<Block> TakeCached(Cache& c, size_t bytes) {
  std::lock_guard<std::mutex> guard(c.lock);
  size_t best = c.blocks.size();
  for (size_t i = 0; i < c.blocks.size(); ++i) {
    if (Serves(c.blocks[i], bytes) && (best == c.blocks.size() || c.blocks[i].mapped < c.blocks[best].mapped)) {
      best = i;
    }
  }
  if (best == c.blocks.size()) return std::nullopt;
  const Block b = c.blocks[best];
  c.blocks[best] = c.blocks.back();
  c.blocks.pop_back();
  c.held -= b.mapped;
  return b;
}

// Whether a compression on threads runs: only its scope has a cap.
// Under c.lock.
bool OnThreads(const Cache& c) { return c.cap != 0; }

bool OnThreadsNow() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> guard(c.lock);
  return OnThreads(c);
}

}  // namespace

void* AcquireBlock(size_t bytes, size_t* mapped, bool* recycled, Access access) {
  if (bytes == 0) bytes = 1;
  if (const std::optional<Block> b = TakeCached(TheCache(), bytes)) {
    // Resident already: a plain store zeroes it at memory speed.
    std::memset(b->p, 0, bytes);
    *mapped = b->mapped;
    *recycled = true;
    return b->p;
  }
  // Huge pages spare the random accesses of one thread most TLB misses:
  // binary.so on one thread took 4.2-4.4 s in them against 5.1-5.5 s in
  // small pages, run right after the same build. But a huge page first
  // touched after a pause can cost several times more (platform/pages.h): the
  // same runs after a pause took 5.5-5.9 s against 4.4-4.9 s. So they go
  // where they pay for that, to the arrays one thread accesses at random;
  // the arrays of a compression on threads, whose faults go side by side,
  // and those passed in order take small pages.
  const bool huge = access == Access::kRandom && !OnThreadsNow();
  const Pages pages = huge ? Pages::kHuge : Pages::kSmall;
  void* const p = AllocateLarge(bytes, pages);
  *mapped = p != nullptr ? bytes : 0;
  *recycled = false;
  return p;
}

void ReleaseBlock(void* p, size_t mapped) {
  if (p == nullptr) return;
  Cache& c = TheCache();
  bool discard = false;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    // Blocks past a quarter of the cap (the input-sized arrays) go back
    // to the system: they are freed to shrink the compression's memory.
    if (c.scopes != 0 && mapped <= c.cap / 4 && c.held + mapped <= c.cap) {
      c.blocks.push_back({p, mapped});
      c.held += mapped;
      return;
    }
    // On threads, workers release blocks at once.
    discard = OnThreads(c);
  }
  if (discard) DiscardPages(p, mapped);
  FreeLarge(p, mapped);
}

void DiscardSideBySide(void* p, size_t bytes, uint32_t threads) {
  // Slices of whole 2 MiB (past some 4 threads, more went no faster).
  constexpr size_t kSlice = size_t{2} << 20;
  const size_t slices = (bytes + kSlice - 1) / kSlice;
  const uint32_t parts = static_cast<uint32_t>(std::min<size_t>(threads, slices));
  if (p == nullptr || parts == 0) return;
  uint8_t* const base = static_cast<uint8_t*>(p);
  RunOnWorkers(parts, [&](uint32_t i) {
    const size_t begin = slices * i / parts * kSlice;
    const size_t end = std::min(bytes, slices * (i + 1) / parts * kSlice);
    DiscardPages(base + begin, end - begin);
  });
}

RecycleScope::RecycleScope(uint64_t capBytes) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> guard(c.lock);
  ++c.scopes;
  c.cap = std::max(c.cap, capBytes);
}

RecycleScope::~RecycleScope() {
  Cache& c = TheCache();
  std::vector<Block> gone;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (--c.scopes != 0) return;
    gone.swap(c.blocks);
    c.held = 0;
    c.cap = 0;
  }
  for (const Block& b : gone) FreeLarge(b.p, b.mapped);
}

}  // namespace ostrevane::fast
