// The vocabulary every stage of the fast encoder shares: what a position's
// choice is, how the nearest distance of each length decides it, and the
// records and arrays the stages pass on.
//
// For one match length L and a position p, the attempt (L, R) succeeds
// exactly when the nearest occurrence x of the L bytes at p with
// x <= p - L lies within R bytes, so one number per length (the class of
// that nearest distance) decides all reaches at once. The occurrence the
// reference returns is the leftmost one at or after max(0, p - R).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/cascade.h"
#include "encoder/fast/recycle.h"
#include "encoder/grams.h"
#include "stream/platform.h"

namespace ostrevane::fast {

// Nearest-distance classes: 0 none, then the smallest reach that holds it.
constexpr uint32_t kNoOccurrence = 0;

// Every reach is 2^k - 1, so a distance's class follows from its bit
// width alone: one load from a small table, by leading zeros. Distances
// are as unpredictable as the data, and comparisons would become branches.
constexpr bool AllOnes(uint32_t v) { return (v & (v + 1)) == 0; }
static_assert(AllOnes(kShortReach) && AllOnes(kMediumNearReach) && AllOnes(kMediumReach) && AllOnes(kLongReach));
constexpr std::array<uint8_t, 33> kClassByLeadingZeros = [] {
  std::array<uint8_t, 33> table{};
  for (uint32_t zeros = 0; zeros <= 32; ++zeros) {
    // The largest distance with that many leading zeros.
    const uint64_t largest = (uint64_t{1} << (32 - zeros)) - 1;
    table[zeros] = largest <= kShortReach ? 1 : largest <= kMediumNearReach ? 2 : largest <= kMediumReach ? 3
                     : largest <= kLongReach ? 4 : kNoOccurrence;
  }
  return table;
}();
// Distances are at least 1; 0 would share 1's class.
inline uint32_t DistanceClass(uint32_t d) { return kClassByLeadingZeros[std::countl_zero(d)]; }
inline uint32_t ReachClass(uint32_t reach) { return DistanceClass(reach); }

// The largest distance of each class, by class.
constexpr uint32_t kClassReach[5] = {0, kShortReach, kMediumNearReach, kMediumReach, kLongReach};

// How far back from x the window of class `cls` (1 to 4) reaches:
// x - WindowStart(x, kClassReach[cls]). No class's reach comes near the
// window's floor, so it is the reach, or x near the input's start.
static_assert(kLongReach < kWindowFloorDistance);
inline uint32_t ClassSpan(uint32_t x, uint32_t cls) { return std::min(x, kClassReach[cls]); }

// Bit positions of each length's class (0 to 4) inside a position's 12-bit
// code: the table the code indexes then fits the first-level cache.
inline uint32_t CodeShift(uint32_t length) { return (length / 4 - 1) * 3; }
constexpr uint32_t kCodeBits = 12;

// For each code, the first attempt of the cascade that its classes
// make succeed, or kCascadeLength.
std::vector<uint8_t> BuildDecisionTable();

// What the cascade decided at a position, in 32 bits: the attempt in the
// low four bits (kCascadeLength for a literal) and the distance above them
// (distances stay below 2^28). The cascade takes the first attempt that
// succeeds, so the choices of disjoint sets of lengths combine by taking
// the one with the lower attempt: a large group decides its lengths in
// turn that way.
constexpr uint32_t kChoiceLiteral = kCascadeLength;
constexpr uint32_t kChoiceAttemptMask = 0xF;
inline uint32_t PackChoice(uint32_t attempt, uint32_t distance) { return distance << 4 | attempt; }
inline uint32_t ChoiceDistance(uint32_t choice) { return choice >> 4; }

constexpr uint32_t kNone = UINT32_MAX;

// Groups below this size go through one traversal of small dictionaries,
// whose group indexes fit 16 bits; larger ones take the large-group path.
constexpr uint64_t kChainLimit = 1u << 16;

constexpr uint32_t kPrefetchAhead = 16;

// A position of the input, in a group.
struct Entry {
  uint32_t position;
};

// An entry's first 16 bytes and its position, next to its group's others.
struct GramEntry {
  uint8_t bytes[16];
  uint32_t position;
};

}  // namespace ostrevane::fast
