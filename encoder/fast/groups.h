// Positions into groups and rounds.
//
// Takes: the input and the number of searched positions.
// Produces: for every round, its groups' positions in input order, each
// group contiguous; small groups' entries with their 16 gram bytes, the
// others as positions alone.
// Invariant: equal grams of every length share their first four bytes and
// so a group, so a group holds every occurrence that can answer its own
// positions; inside a group the positions ascend.
//
// Random access to a dictionary of tens of millions of grams is what would
// cost the time, so the positions are grouped by the hash of their first
// four bytes, and each group is later worked through with small
// dictionaries. The groups go in a few rounds, each a range of them, so
// that a round's small groups can hold their entries' grams (20 bytes an
// entry) in the memory that all positions (4 bytes each) would take: the
// traversals then read grams in order instead of gathering them from
// anywhere in the input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "encoder/fast/choices.h"
#include "encoder/fast/runs.h"

namespace ostrevane::fast {

// Positions grouped by the low `groupBits` bits of their hash; inside a
// group they ascend. Group g is entries[begin[g] .. begin[g + 1]).
struct Groups {
  LargeArray<Entry> entries;
  uint32_t groupBits = 0;
  std::vector<uint64_t> begin;
  // Given a carried array to group, each entry's value from it, by entry.
  LargeArray<uint32_t> carried;
};

// About this many positions per group keep a group's dictionary in the
// second-level cache. Up to 2^16 groups keep even a 2 GiB input's average
// group (32K entries) below the 2^16 that one traversal can answer.
constexpr uint64_t kGroupTarget = 8192;
constexpr uint32_t kMaxGroupBits = 16;

// A gram's group comes from a hash other than the one that picks its slot
// in the group's dictionary (ChainHash), so the two choices are
// independent. Every position is grouped by its first four bytes, so that
// key is one multiply: each bit of the product's high word depends on all
// 32 bits, and its multiplier is none of the slot hashes'.
template <uint32_t L>
inline uint32_t GroupKey(const uint8_t* gram) {
  if constexpr (L == 4) return static_cast<uint32_t>((Load32(gram) * 0xD6E8FEB86659FD93ull) >> 32);
  return static_cast<uint32_t>(GramHash<L>(gram));
}

uint32_t GroupBitsFor(uint64_t count);

// Groups positions by the low bits of their keys, keeping input order
// inside each group. `positionAt(i)` gives the i-th of `count` ascending
// positions and `keyAt(i)` its key. Two passes: one counts each group,
// the other places the positions.
// Given `split`, nothing is placed (and *split is false) when one
// group would keep more than `largestPart` of the positions: regrouping
// would cost the memory of a copy and divide little. Given `carry`, the
// i-th position's value in it goes with the position, to g.carried.
// Every kGroupingStep positions of either pass, `passed(done)` learns how
// many of the 2 * count steps of the two passes are done, so that a large
// group's split can show its progress.
constexpr uint64_t kGroupingStep = uint64_t{1} << 16;
struct NoGroupingProgress {
  void operator()(uint64_t) const {}
};
template <typename KeyAt, typename PositionAt, typename Passed = NoGroupingProgress>
bool GroupPositionsBy(uint64_t count, KeyAt&& keyAt, PositionAt&& positionAt, Groups& g, bool* split = nullptr,
                      uint64_t largestPart = 0, const uint32_t* carry = nullptr, Passed&& passed = {}) {
  g.groupBits = GroupBitsFor(count);
  const uint32_t groups = 1u << g.groupBits;
  const uint32_t mask = groups - 1;
  g.begin.assign(groups + 1, 0);
  for (uint64_t from = 0; from < count; from += kGroupingStep) {
    const uint64_t to = std::min(count, from + kGroupingStep);
    for (uint64_t i = from; i < to; ++i) ++g.begin[(keyAt(i) & mask) + 1];
    passed(to);
  }
  if (split != nullptr) {
    *split = *std::max_element(g.begin.begin(), g.begin.end()) <= largestPart;
    if (!*split) return true;
  }
  for (uint32_t i = 0; i < groups; ++i) g.begin[i + 1] += g.begin[i];
  if (!g.entries.Allocate(count)) return false;
  if (carry != nullptr && !g.carried.Allocate(count)) return false;
  std::vector<uint64_t> fill(g.begin.begin(), g.begin.end() - 1);
  for (uint64_t from = 0; from < count; from += kGroupingStep) {
    const uint64_t to = std::min(count, from + kGroupingStep);
    for (uint64_t i = from; i < to; ++i) {
      const uint64_t at = fill[keyAt(i) & mask]++;
      g.entries.data[at] = {positionAt(i)};
      if (carry != nullptr) g.carried.data[at] = carry[i];
    }
    passed(count + to);
  }
  return true;
}

// The same, keyed by the positions' L-byte grams.
template <uint32_t L, typename PositionAt, typename Passed = NoGroupingProgress>
bool GroupPositions(const uint8_t* input, uint64_t count, PositionAt&& positionAt, Groups& g,
                    bool* split = nullptr, uint64_t largestPart = 0, Passed&& passed = {}) {
  return GroupPositionsBy(count, [&](uint64_t i) { return GroupKey<L>(input + positionAt(i)); }, positionAt, g,
                          split, largestPart, nullptr, passed);
}

// The input's groups by their first four bytes, and which round each
// goes in.
//
// The rounds are numbered so that the one holding the largest group
// comes last: one worker takes the rounds in order, so that group runs
// once the round planes are gone. A position's key is GroupKey<4> & mask;
// the first pass notes its round by key, key >> roundShift, and its
// group's index is the key with its round's number changed,
// key ^ (flip << roundShift).
struct RoundPlan {
  uint32_t searched = 0;    // positions searched
  uint32_t mask = 0;        // a position's key is GroupKey<4> & mask
  uint32_t roundBits = 0;   // 2^roundBits rounds at most
  uint32_t roundShift = 0;  // a group's round is its index >> roundShift
  uint32_t flip = 0;        // a round byte b stands for round b ^ flip
  uint32_t lastRound = 0;   // the last round that holds positions
  std::vector<uint64_t> count;     // positions per group
  uint64_t othersNeeded = 1;       // the largest round's entries
  // Each entered position's round byte (its number ^ flip), as roundBits
  // bit planes: block b of 64 positions takes the words
  // roundPlanes[b * roundBits ...], bit k of the byte of position
  // 64 b + i in bit i of word k. An eighth of a byte per round bit and
  // position, and a round's 64 positions at a time are a few ands.
  LargeArray<uint64_t> roundPlanes;
  // The positions split into ranges, one per worker: range t is
  // [rangeBegin[t], rangeBegin[t + 1]), and rangeCount[t * groups + g]
  // counts group g's positions in it, so that each range can place its
  // positions on its own. The first pass counts there, in 4-byte counts
  // that stay in a core's first-level cache where 8-byte ones would not
  // (8192 groups from 2^26 positions on); FinishPlan sums them into
  // `count`. (Until then, both count by key.)
  uint32_t ranges = 1;
  std::vector<uint32_t> rangeBegin;
  std::vector<uint32_t> rangeCount;
};

// Range bounds are multiples of 64 positions, so that no two ranges
// write one block of the round planes.
constexpr uint32_t kRangeAlign = 64;
constexpr uint32_t kPlaneBlock = 64;

// The first pass, over ranges that need not share anything: StartPlan
// splits the positions into up to `workers` ranges; CountPositions counts
// the groups of positions [from, to) of range `range` and notes their
// rounds (the stretches' unentered positions go in no group, and their
// round bits are neither written nor read); once every range is
// counted, FinishPlan adds the counts up and numbers the rounds.
bool StartPlan(RoundPlan& plan, uint32_t searched, uint32_t workers);
void CountPositions(const uint8_t* input, const std::vector<Stretch>& stretches, RoundPlan& plan, uint32_t range,
                    uint32_t from, uint32_t to);
void FinishPlan(RoundPlan& plan, uint32_t workers);

inline uint32_t RoundCount(const RoundPlan& plan) { return plan.lastRound + 1; }
inline uint32_t FirstGroupOf(const RoundPlan& plan, uint32_t round) { return round << plan.roundShift; }
inline uint32_t EndGroupOf(const RoundPlan& plan, uint32_t round) { return (round + 1) << plan.roundShift; }

// Whether group g takes the large-group path (large_group.h).
inline bool IsLargeGroup(const RoundPlan& plan, uint32_t g) {
  return plan.count[g] >= kChainLimit;
}

// One round's entries, group by group.
struct PlacedRound {
  LargeArray<Entry> others;     // the round's positions, group by group
  std::vector<uint64_t> begin;  // each group's first index in its array
  std::vector<uint64_t> fill;   // per range, the next index of each of the round's groups
};

bool StartRounds(const RoundPlan& plan, PlacedRound& placed);

// A round's placing: StartPlacing gives each range its share of every
// group of round `round` and returns the round's entries; PlacePositions
// then places the round's positions of [from, to), within range `range`,
// by group in input order. Ranges write disjoint entries, and a range's
// spans must come in input order.
uint64_t StartPlacing(const RoundPlan& plan, uint32_t round, PlacedRound& placed);
void PlacePositions(const uint8_t* input, const std::vector<Stretch>& stretches, const RoundPlan& plan,
                    uint32_t round, PlacedRound& placed, uint32_t range, uint32_t from, uint32_t to);

}  // namespace ostrevane::fast
