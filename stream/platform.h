// The one place for unaligned access, vector moves and prefetch hints.
// Everything else reads and writes bytes through these helpers. Memory
// mappings and their pages live in platform/pages.h.
#pragma once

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
// ranges may overlap. One SSE2 move on x86-64, in every build.
inline void Copy16(uint8_t* to, const uint8_t* from) {
#if defined(__SSE2__)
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

}  // namespace ostrevane
