// The one place for memory mappings and their pages: large zeroed
// buffers, the choice of small or huge pages, and making pages resident
// or giving them back. Used by the program's pools, the fast encoder and
// the benchmarks; the decoder itself allocates nothing.
#pragma once

#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace ostrevane {

// The smallest page size of the platforms served: 4 KiB.
constexpr size_t kSmallestPage = 4096;

// The pages a large buffer asks for. Huge pages spare random accesses
// most TLB misses. But on a virtual machine that gives freed memory back
// to its host, a huge page touched for the first time after a pause is
// backed anew by the host, and small pages were not (400 MB written by 15
// threads after a 3 s pause: 140-158 ms in huge pages, 27-30 ms in small
// ones, which cost the same right after another run). So the compression
// takes huge pages only where the TLB misses they spare pay for that
// (encoder/fast/recycle.cpp).
enum class Pages { kHuge, kSmall };

// Zeroed memory for large buffers that are accessed at random: mapped
// directly, in huge pages where asked and the kernel allows it. Returns
// nullptr when the memory is not there.
inline void* AllocateLarge(size_t bytes, Pages pages = Pages::kHuge) {
  if (bytes == 0) bytes = 1;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
  if (pages == Pages::kHuge && bytes >= (size_t{2} << 20)) madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

inline void FreeLarge(void* p, size_t bytes) {
  if (p != nullptr) munmap(p, bytes == 0 ? 1 : bytes);
}

// Gives the pages of part of a buffer from AllocateLarge back to the
// system, leaving it mapped and reading zero. Calls on several threads
// go side by side, where munmap calls wait for one another even on
// separate mappings (140 MB of small pages on 4 to 15 threads: 10-12 ms
// discarded, 24-31 ms unmapped, as on one thread); unmapping a range
// whose pages are gone is quick.
inline void DiscardPages(void* p, size_t bytes) {
  if (p != nullptr && bytes != 0) madvise(p, bytes, MADV_DONTNEED);
}


// Makes the first `bytes` of a mapping from AllocateLarge resident and
// writable by a zero written to each page; the memory must be zero or its
// contents must not matter. For spans that several threads make resident
// side by side: their page faults go in parallel, where
// MADV_POPULATE_WRITE calls on one mapping did not (140 MB of small pages
// on 15 threads: 11-15 ms written, 69-76 ms populated; one thread took the
// same either way).
inline void TouchForWriting(void* p, size_t bytes) {
  // Each write stays below p + bytes; one per smallest page.
  volatile uint8_t* const b = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < bytes; i += kSmallestPage) b[i] = 0;
}

// Makes the first `bytes` of a mapping from AllocateLarge resident and
// writable now, so that later writes there take no page faults (the
// kernel's zeroing of fresh pages happens here instead). The memory must
// be zero or its contents must not matter. MADV_POPULATE_WRITE (Linux
// 5.14) faults the range in one call; a kernel without it (EINVAL) gets a
// zero written to each page. Any other failure (no memory to back the
// range) leaves the pages to be faulted in by their first use, as before.
// For one thread at a time.
inline void PopulateForWriting(void* p, size_t bytes) {
  if (bytes == 0) return;
#if defined(MADV_POPULATE_WRITE)
  if (madvise(p, bytes, MADV_POPULATE_WRITE) == 0 || errno != EINVAL) return;
#endif
  TouchForWriting(p, bytes);
}

}  // namespace ostrevane
