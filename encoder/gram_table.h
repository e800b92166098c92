// Exact dictionaries of the 4-, 8-, 12- and 16-byte sequences ("grams") of
// the input, used by the fast encoder to answer the cascade's questions.
// A table maps each gram to one input position holding it. Slots keep a
// 32-bit hash tag beside the position, and a tag match is confirmed by
// comparing the input bytes, so answers never rest on the hash alone.
#pragma once

#include <cstdint>
#include <cstdlib>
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
  if constexpr (L == 12) return Load64(x) == Load64(y) && Load32(x + 8) == Load32(y + 8);
  return Load64(x) == Load64(y) && Load64(x + 8) == Load64(y + 8);
}

// Open addressing with linear probing. A slot is 0 when empty, else
// ((position + 1) << 32) | tag. A 4-byte gram is its own tag, so its
// slots need no comparison with the input; longer grams carry 32 bits of
// their hash. Grows by doubling; nothing is ever deleted, so a gram's slot
// does not move until the table grows.
struct GramTable {
  uint64_t* slots = nullptr;
  uint32_t bits = 0;  // capacity is 2^bits, bits <= 31
  uint64_t used = 0;
};

constexpr double kGramTableMaxLoad = 0.8;

inline uint64_t Capacity(const GramTable& t) { return uint64_t{1} << t.bits; }
template <uint32_t L>
inline uint32_t SlotTag(const uint8_t* gram, uint64_t hash) {
  if constexpr (L == 4) return Load32(gram);
  return static_cast<uint32_t>(hash);
}
inline uint64_t HomeSlot(const GramTable& t, uint64_t hash) { return hash >> (64 - t.bits); }
inline uint32_t SlotPosition(uint64_t slot) { return static_cast<uint32_t>(slot >> 32) - 1; }
inline uint64_t MakeSlot(uint32_t position, uint32_t tag) {
  return (static_cast<uint64_t>(position + 1) << 32) | tag;
}

// True when the occupied slot `s` holds the gram at `gram`.
template <uint32_t L>
inline bool SlotHolds(uint64_t s, const uint8_t* input, const uint8_t* gram, uint32_t tag) {
  if (static_cast<uint32_t>(s) != tag) return false;
  if constexpr (L == 4) return true;  // the tag is the gram
  return GramEqual<L>(input + SlotPosition(s), gram);
}

inline bool InitGramTable(GramTable& t, uint32_t bits) {
  t.bits = bits < 10 ? 10 : bits;
  t.used = 0;
  t.slots = static_cast<uint64_t*>(AllocateLarge(Capacity(t) * sizeof(uint64_t)));
  return t.slots != nullptr;
}

inline void FreeGramTable(GramTable& t) {
  FreeLarge(t.slots, Capacity(t) * sizeof(uint64_t));
  t.slots = nullptr;
}

// The slot holding the gram at `gram`, or the empty slot where it belongs.
template <uint32_t L>
inline uint64_t FindSlot(const GramTable& t, const uint8_t* input, const uint8_t* gram, uint64_t hash) {
  const uint64_t mask = Capacity(t) - 1;
  const uint32_t tag = SlotTag<L>(gram, hash);
  uint64_t i = HomeSlot(t, hash);
  for (;;) {
    const uint64_t s = t.slots[i];
    if (s == 0 || SlotHolds<L>(s, input, gram, tag)) return i;
    i = (i + 1) & mask;
  }
}

// Doubles the table. Returns false when memory runs out (the table is
// left as it was).
template <uint32_t L>
inline bool GrowGramTable(GramTable& t, const uint8_t* input) {
  GramTable bigger;
  if (!InitGramTable(bigger, t.bits + 1)) return false;
  const uint64_t mask = Capacity(bigger) - 1;
  constexpr uint64_t kAhead = 16;
  for (uint64_t i = 0; i < Capacity(t); ++i) {
    // The positions' bytes lie all over the input: fetch them ahead. A
    // 4-byte gram's tag is the gram itself.
    if constexpr (L != 4) {
      if (i + kAhead < Capacity(t) && t.slots[i + kAhead] != 0) {
        PrefetchRead(input + SlotPosition(t.slots[i + kAhead]));
      }
    }
    const uint64_t s = t.slots[i];
    if (s == 0) continue;
    const uint64_t h = L == 4 ? HashWords(static_cast<uint32_t>(s), 0) : GramHash<L>(input + SlotPosition(s));
    uint64_t j = HomeSlot(bigger, h);
    while (bigger.slots[j] != 0) j = (j + 1) & mask;
    bigger.slots[j] = s;
  }
  bigger.used = t.used;
  FreeGramTable(t);
  t = bigger;
  return true;
}

inline bool NeedsGrowth(const GramTable& t) {
  return static_cast<double>(t.used + 1) > kGramTableMaxLoad * static_cast<double>(Capacity(t));
}

}  // namespace ostrevane
