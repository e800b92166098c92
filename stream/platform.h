// The one place for unaligned access, vector moves and prefetch hints.
// Everything else reads and writes bytes through these helpers.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrevane {

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // little-endian hosts only (checked in CMake)
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Reads all 16 bytes at `from` before writing any of them at `to`; the two
// ranges may overlap.
inline void Copy16(uint8_t* to, const uint8_t* from) {
#if defined(__SSE2__) && !defined(OSTREVANE_PORTABLE)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
  uint8_t block[16];
  std::memcpy(block, from, 16);
  std::memcpy(to, block, 16);
#endif
}

inline void PrefetchRead(const void* p) { __builtin_prefetch(p, 0, 3); }
inline void PrefetchWrite(const void* p) { __builtin_prefetch(p, 1, 3); }

// The smallest page size of the platforms served: 4 KiB.
constexpr size_t kSmallestPage = 4096;

// Zeroed memory for large buffers that are accessed at random: mapped
// directly and backed by huge pages where the kernel allows it, which
// spares most TLB misses. Returns nullptr when the memory is not there.
inline void* AllocateLarge(size_t bytes) {
  if (bytes == 0) bytes = 1;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
  if (bytes >= (size_t{2} << 20)) madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

inline void FreeLarge(void* p, size_t bytes) {
  if (p != nullptr) munmap(p, bytes == 0 ? 1 : bytes);
}

}  // namespace ostrevane

#include <cerrno>  // for the helper below

namespace ostrevane {

// Makes the first `bytes` of a mapping from AllocateLarge resident and
// writable now, so that later writes there take no page faults (the
// kernel's zeroing of fresh pages happens here instead). The memory must
// be zero or its contents must not matter. MADV_POPULATE_WRITE (Linux
// 5.14) faults the range in one call; a kernel without it (EINVAL) gets a
// zero written to each page. Any other failure (no memory to back the
// range) leaves the pages to be faulted in by their first use, as before.
inline void PopulateForWriting(void* p, size_t bytes) {
  if (bytes == 0) return;
#if defined(MADV_POPULATE_WRITE)
  if (madvise(p, bytes, MADV_POPULATE_WRITE) == 0 || errno != EINVAL) return;
#endif
  // Each write stays below p + bytes; one per smallest page.
  volatile uint8_t* const b = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < bytes; i += kSmallestPage) b[i] = 0;
}

}  // namespace ostrevane
