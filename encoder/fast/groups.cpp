#include "encoder/fast/groups.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "stream/platform.h"

namespace ostrevane::fast {
namespace {

// The groups are worked through in 2^kRoundBits rounds on one worker,
// and in twice as many on several: their rounds' entries carry no grams,
// and the scans of the round bytes go side by side. Against 8 rounds, at
// 15 threads (median of 3 runs, builds interleaved): markup.xml 0.35 ->
// 0.30 s, packages.db 0.42 -> 0.36 s, source.tar 0.39 -> 0.33 s, peaks
// within 0.1 byte per input byte or lower (packages.db 12.17 -> 11.35).
// One worker keeps 8: there every scan is on the one thread (16 rounds
// placed source.tar some 50 ms slower, and worked it through no faster).
constexpr uint32_t kRoundBits = 3;
constexpr uint32_t kRoundBitsOnWorkers = kRoundBits + 1;

}  // namespace

uint32_t GroupBitsFor(uint64_t count) {
  uint32_t bits = 0;
  while (bits < kMaxGroupBits && (count >> bits) > kGroupTarget) ++bits;
  return bits;
}

namespace {

// Ranges hold at least this many positions, so that a worker's start is
// worth its cost.
constexpr uint32_t kMinRange = 1u << 14;

// Counts the groups of positions [begin, end) and notes their rounds.
// The stretches' unentered positions enter no group; their round bytes
// are neither written nor read, so that a long run costs no pages there.
template <typename Count>
void CountRange(const uint8_t* input, uint32_t begin, uint32_t end, const std::vector<Stretch>& stretches,
                uint32_t mask, uint32_t roundShift, Count* count, uint8_t* roundOf) {
  OutsideStretches(stretches, begin, end, [&](uint32_t from, uint32_t to) {
    for (uint32_t p = from; p < to; ++p) {
      const uint32_t key = GroupKey<4>(input + p) & mask;
      ++count[key];
      roundOf[p] = static_cast<uint8_t>(key >> roundShift);
    }
  });
}

// Renumbers counts by key into counts by group index, key ^ flip.
template <typename Count>
void FlipGroups(Count* count, uint32_t groups, uint32_t flip) {
  for (uint32_t key = 0; flip != 0 && key < groups; ++key) {
    if (key < (key ^ flip)) std::swap(count[key], count[key ^ flip]);
  }
}

}  // namespace

bool StartPlan(RoundPlan& plan, uint32_t searched, uint32_t workers) {
  plan.searched = searched;
  const uint32_t bits = GroupBitsFor(searched);
  const uint32_t groups = 1u << bits;
  static_assert((1u << kRoundBitsOnWorkers) <= 256, "a round's number fits its byte");
  plan.mask = groups - 1;
  plan.roundBits = std::min(bits, workers > 1 ? kRoundBitsOnWorkers : kRoundBits);
  plan.roundShift = bits - plan.roundBits;
  plan.count.assign(groups, 0);
  // Written and read in order, in each round's scan.
  if (!plan.roundOf.Allocate(searched, Access::kSequential)) return false;
  plan.ranges = std::max<uint32_t>(1, std::min<uint32_t>(workers, searched / kMinRange));
  plan.rangeBegin.assign(plan.ranges + 1, searched);
  for (uint32_t t = 0; t < plan.ranges; ++t) {
    plan.rangeBegin[t] = static_cast<uint32_t>(uint64_t{searched} * t / plan.ranges / kRangeAlign * kRangeAlign);
  }
  if (plan.ranges > 1) plan.rangeCount.assign(uint64_t{plan.ranges} * groups, 0);
  return true;
}

void CountPositions(const uint8_t* input, const std::vector<Stretch>& stretches, RoundPlan& plan, uint32_t range,
                    uint32_t from, uint32_t to) {
  assert(range < plan.ranges && plan.rangeBegin[range] <= from && from <= to && to <= plan.rangeBegin[range + 1]);
  // Local copies: the byte stores may alias anything, and the plan's
  // fields would be reloaded at every position.
  uint8_t* const roundOf = plan.roundOf.data;
  const uint32_t mask = plan.mask, roundShift = plan.roundShift;
  if (plan.ranges == 1) {
    CountRange(input, from, to, stretches, mask, roundShift, plan.count.data(), roundOf);
  } else {
    CountRange(input, from, to, stretches, mask, roundShift,
               plan.rangeCount.data() + uint64_t{range} * plan.count.size(), roundOf);
  }
}

void FinishPlan(RoundPlan& plan, uint32_t) {
  const uint32_t groups = static_cast<uint32_t>(plan.count.size());
  if (plan.ranges > 1) {
    for (uint32_t t = 0; t < plan.ranges; ++t) {
      const uint32_t* const counted = plan.rangeCount.data() + uint64_t{t} * groups;
      for (uint32_t g = 0; g < groups; ++g) plan.count[g] += counted[g];
    }
  }
  // The round of the largest group goes last.
  const uint32_t largest =
      static_cast<uint32_t>(std::max_element(plan.count.begin(), plan.count.end()) - plan.count.begin());
  const uint32_t lastOfAll = (1u << plan.roundBits) - 1;
  plan.flip = (largest >> plan.roundShift) ^ lastOfAll;
  const uint32_t groupFlip = plan.flip << plan.roundShift;
  FlipGroups(plan.count.data(), groups, groupFlip);
  for (uint32_t t = 0; plan.ranges > 1 && t < plan.ranges; ++t) {
    FlipGroups(plan.rangeCount.data() + uint64_t{t} * groups, groups, groupFlip);
  }
  // Every group goes as positions alone and gathers its grams as it goes
  // (no round array holds grams). On several workers the workers gather side
  // by side what the placing would copy, and round arrays a fifth the
  // size leave their memory to more workers (source.tar, 15 threads, 16
  // rounds: 11.25 -> 10.49 bytes per input byte at the peak). One worker
  // kept its small groups' grams in the round arrays, which took as long
  // as gathering them within the noise (one thread, 3 runs each, builds
  // interleaved, fastest runs: source.tar 1.55 against 1.54 s, markup.xml
  // 1.21 and 1.20 s, prose.txt 1.63 and 1.64 s) and peaked 2.4 bytes per
  // input byte higher (source.tar 10.35 -> 8.09, markup.xml 10.52 -> 8.21).
  for (uint32_t r = 0; r < (1u << plan.roundBits); ++r) {
    uint64_t others = 0;
    for (uint32_t g = r << plan.roundShift; g < (r + 1) << plan.roundShift; ++g) others += plan.count[g];
    plan.othersNeeded = std::max(plan.othersNeeded, others);
  }
  plan.lastRound = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    if (plan.count[g] != 0) plan.lastRound = g >> plan.roundShift;
  }
}


bool StartRounds(const RoundPlan& plan, PlacedRound& placed) {
  placed.begin.assign(plan.count.size(), 0);
  placed.fill.assign(uint64_t{plan.ranges} << plan.roundShift, 0);
  return placed.others.Allocate(plan.othersNeeded);
}

namespace {

// The top bit of each byte of v that is zero, the others clear; no carry
// crosses bytes.
inline uint64_t ZeroBytes(uint64_t v) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
  return ~(((v & kLow7) + kLow7) | v) & kHigh;
}

// Bit i set exactly when rounds[i] is the round that `pattern` repeats
// in each byte, for i from 0 to 63. A word's top bits, 8 apart, land
// side by side in its product's top byte, with no carry between them.
inline uint64_t RoundMask64(const uint8_t* rounds, uint64_t pattern) {
  constexpr uint64_t kPackTopBits = 0x0002040810204081ull;
  uint64_t mask = 0;
  for (uint32_t k = 0; k < 8; ++k) {
    mask |= ((ZeroBytes(Load64(rounds + 8 * k) ^ pattern) * kPackTopBits) >> 56) << (8 * k);
  }
  return mask;
}

// Places the positions of [begin, end) that go in `round`: `fill` holds
// the next index of each of the round's groups, from group `first` on. A
// position's round, from `rounds`, is found 64 at a time, as bytes that
// are zero once the round's byte (its number ^ flip) is taken out.
void PlaceSpan(const uint8_t* input, const uint8_t* rounds, uint32_t begin, uint32_t end, uint32_t round,
               uint32_t flip, uint32_t mask, uint32_t shift, uint32_t first, uint64_t* fill, Entry* others) {
  const uint32_t groupFlip = flip << shift;
  // A group's entries fill its lines one after another, and a group
  // comes round again a thousand positions later: fetching its next line
  // now keeps those lines' misses from stalling the stores. (The address
  // may lie past the array; a prefetch never faults.)
  auto fetchAhead = [](const void* entry, size_t bytes) {
    PrefetchWrite(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(entry) + bytes));
  };
  auto place = [&](uint32_t x) {
    // x is in the round, so its group is one of the round's.
    const uint32_t g = (GroupKey<4>(input + x) & mask) ^ groupFlip;
    Entry& entry = others[fill[g - first]++];
    entry = {x};
    fetchAhead(&entry, 64);
  };
  const uint32_t byte = round ^ flip;
  const uint64_t pattern = 0x0101010101010101ull * byte;
  uint32_t p = begin;
  // Reads rounds[p .. p + 63] with p + 64 <= end, and place() reads
  // input[x .. x + 15] for a searched x and writes inside x's group's
  // share of this range, which the first pass counted. A whole block's
  // positions go in one mask: the loop over its bits then ends once per
  // 64 positions, where one per 8 mispredicted about once a word.
  for (; p + 64 <= end; p += 64) {
    for (uint64_t found = RoundMask64(rounds + p, pattern); found != 0; found &= found - 1) {
      place(p + static_cast<uint32_t>(std::countr_zero(found)));
    }
  }
  for (; p + 8 <= end; p += 8) {
    for (uint64_t found = ZeroBytes(Load64(rounds + p) ^ pattern); found != 0; found &= found - 1) {
      place(p + static_cast<uint32_t>(std::countr_zero(found) / 8));
    }
  }
  for (; p < end; ++p) {
    if (rounds[p] == byte) place(p);
  }
}

// The same over [begin, end), whose stretches' unentered positions have
// no round byte.
void PlaceRange(const uint8_t* input, const uint8_t* rounds, const std::vector<Stretch>& stretches,
                uint32_t begin, uint32_t end, uint32_t round, const RoundPlan& plan, uint32_t first,
                uint64_t* fill, Entry* others) {
  OutsideStretches(stretches, begin, end, [&](uint32_t from, uint32_t to) {
    PlaceSpan(input, rounds, from, to, round, plan.flip, plan.mask, plan.roundShift, first, fill, others);
  });
}

}  // namespace

uint64_t StartPlacing(const RoundPlan& plan, uint32_t round, PlacedRound& placed) {
  const uint64_t groups = plan.count.size();
  const uint32_t first = FirstGroupOf(plan, round);
  const uint64_t roundGroups = uint64_t{1} << plan.roundShift;
  uint64_t at = 0;
  for (uint32_t g = first; g < EndGroupOf(plan, round); ++g) {
    placed.begin[g] = at;
    // Each range's share of the group follows the ranges before it.
    for (uint32_t t = 0; t < plan.ranges; ++t) {
      placed.fill[t * roundGroups + (g - first)] = at;
      at += plan.ranges == 1 ? plan.count[g] : plan.rangeCount[t * groups + g];
    }
  }
  return at;
}

void PlacePositions(const uint8_t* input, const std::vector<Stretch>& stretches, const RoundPlan& plan,
                    uint32_t round, PlacedRound& placed, uint32_t range, uint32_t from, uint32_t to) {
  assert(range < plan.ranges && plan.rangeBegin[range] <= from && from <= to && to <= plan.rangeBegin[range + 1]);
  uint64_t* const fill = placed.fill.data() + (uint64_t{range} << plan.roundShift);
  PlaceRange(input, plan.roundOf.data, stretches, from, to, round, plan, FirstGroupOf(plan, round),
             fill, placed.others.data);
}

}  // namespace ostrevane::fast
