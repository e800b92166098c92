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
  bool hugeForRandom = false;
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

// Whether a compression runs: only its scope has a cap. Under c.lock.
bool Compressing(const Cache& c) { return c.cap != 0; }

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
  // Small pages, but where the scope asks for huge ones. Huge pages
  // spare random accesses most TLB misses, but a huge page first touched
  // after a pause costs several times more on this VM (platform/pages.h).
  // One thread, 3 rounds, MB/s (bench/compress_bench.sh, the three builds
  // in one run): source.tar 7.94 huge / 9.19 small / 9.73 small recycled,
  // binary.so 10.10 / 9.60 / 11.56, prose.txt 9.11 / 9.29 / 10.43,
  // markup.xml 10.41 / 9.79 / 9.79 (lz4 -9 26.10, 18.22, 19.20, 33.06).
  // But 1 GiB of the corpus files alternated on one thread, huge and
  // recycled against small and recycled: 14.46 / 12.96 MB/s in one run,
  // 17.54 / 14.60 in another of 2 rounds (lz4 -9 32.19, 38.73): there
  // the 4 GiB of choices and the large groups' arrays pay for them.
  // Measured again on one thread with every random array in huge pages
  // against this rule, the two builds in turn in one run, 5 repeats,
  // lz4 -9's time over ours (BENCH_PAUSE=0, then 2 s before each run):
  // markup.xml 0.33 rule / 0.40 huge, then 0.37 / 0.29; python.tar
  // 0.35 / 0.35, then 0.43 / 0.35; packages.db 0.33 / 0.31, then
  // 0.31 / 0.26; source.tar 0.37 / 0.32, then 0.35 / 0.31; prose.txt
  // 0.55 / 0.56, then 0.52 / 0.42. Huge pages win only while the host
  // still backs the memory of the run before (bench/fresh_pages, 128 MiB
  // on one thread: 6-8 ms in huge pages then, 410-527 ms after a 2 s
  // pause, 49-91 ms in small ones either way), and a user's single run
  // comes after a pause: the rule stands.
  bool huge = false;
  std::vector<Block> evicted;
  {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> guard(c.lock);
    huge = access == Access::kRandom && c.hugeForRandom;
    // A request larger than the cache ever keeps (a large group's arrays,
    // say) comes at a new stage of the work, which the cached blocks no
    // longer fit: as many of their bytes go back first, largest first, so
    // that the fresh pages do not add to theirs. A tar of Python sources
    // on one thread peaked 14 MB lower (640 -> 626 MB, 58 MB input).
    for (size_t freed = 0; Compressing(c) && bytes > c.cap / 4 && freed < bytes && !c.blocks.empty();) {
      const auto largest = std::max_element(c.blocks.begin(), c.blocks.end(),
                                            [](const Block& a, const Block& b) { return a.mapped < b.mapped; });
      freed += largest->mapped;
      c.held -= largest->mapped;
      evicted.push_back(*largest);
      *largest = c.blocks.back();
      c.blocks.pop_back();
    }
  }
  for (const Block& b : evicted) {
    DiscardPages(b.p, b.mapped);
    FreeLarge(b.p, b.mapped);
  }
  void* const p = AllocateLarge(bytes, huge ? Pages::kHuge : Pages::kSmall);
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
    // Workers release blocks at once; on one thread discarding first
    // costs the same.
    discard = Compressing(c);
  }
  if (discard) DiscardPages(p, mapped);
  FreeLarge(p, mapped);
}

void DiscardSideBySide(void* p, size_t bytes, uint32_t threads) {
  // Past some 4 threads, more went no faster.
  const uint32_t parts = static_cast<uint32_t>(std::min<size_t>(threads, SideBySideSlices(bytes)));
  if (p == nullptr || parts == 0) return;
  uint8_t* const base = static_cast<uint8_t*>(p);
  RunOnSlices(bytes, parts, [&](uint32_t, size_t begin, size_t end) { DiscardPages(base + begin, end - begin); });
}

RecycleScope::RecycleScope(uint64_t capBytes, bool hugeForRandom) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> guard(c.lock);
  ++c.scopes;
  c.cap = std::max(c.cap, capBytes);
  c.hugeForRandom = c.hugeForRandom || hugeForRandom;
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
    c.hugeForRandom = false;
  }
  for (const Block& b : gone) FreeLarge(b.p, b.mapped);
}

}  // namespace ostrevane::fast
