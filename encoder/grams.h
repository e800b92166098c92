// The 4-, 8-, 12- and 16-byte sequences ("grams") the cascade searches
// for: their hash, and their exact comparison.
#pragma once

#include <cstdint>
#include <cstring>

#include "stream/platform.h"

namespace ostrevane {

inline uint64_t HashWords(uint64_t a, uint64_t b) {
  uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 32;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 29;
  return h;
}

template <uint32_t L>
inline uint64_t GramHash(const uint8_t* p) {
  static_assert(L == 4 || L == 8 || L == 12 || L == 16);
  if constexpr (L == 4) return HashWords(Load32(p), 0);
  if constexpr (L == 8) return HashWords(Load64(p), 0);
  if constexpr (L == 12) return HashWords(Load64(p), Load32(p + 8));
  return HashWords(Load64(p), Load64(p + 8));
}

template <uint32_t L>
inline bool GramEqual(const uint8_t* x, const uint8_t* y) {
  if constexpr (L == 4) return Load32(x) == Load32(y);
  if constexpr (L == 8) return Load64(x) == Load64(y);
  // One test for both words: equal grams are as unpredictable as the data.
  if constexpr (L == 12) return ((Load64(x) ^ Load64(y)) | (Load32(x + 8) ^ Load32(y + 8))) == 0;
  return ((Load64(x) ^ Load64(y)) | (Load64(x + 8) ^ Load64(y + 8))) == 0;
}

}  // namespace ostrevane
