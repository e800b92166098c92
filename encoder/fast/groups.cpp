#include "encoder/fast/groups.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "stream/platform.h"

namespace ostrevane::fast {
namespace {

// The groups are worked through in 2^kRoundBits rounds on one worker,
// and in twice as many on several: their rounds' entries carry no grams,
// and the scans of the round planes go side by side. Against 8 rounds, at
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

// Bit i of the result is bit k of bytes[i], for i from 0 to 63. Each
// word's eight bits, 8 apart once shifted down, land side by side in its
// product's top byte, with no carry between them.
inline uint64_t PlaneOfBytes(const uint8_t* bytes, uint32_t k) {
  constexpr uint64_t kLowBits = 0x0101010101010101ull, kPackLowBits = 0x0102040810204080ull;
  uint64_t plane = 0;
  for (uint32_t j = 0; j < 8; ++j) plane |= ((((Load64(bytes + 8 * j) >> k) & kLowBits) * kPackLowBits) >> 56) << (8 * j);
  return plane;
}

// Counts the groups of positions [from, to), all in one block, and notes
// their round bytes in `rounds`, the block's round byte per position.
// The values come by value, so that they stay in registers: the byte
// stores may alias anything in memory. input[p .. p + 3] is read for a
// searched p; key <= mask, which count[] covers.
inline void CountWithinBlock(const uint8_t* input, uint32_t from, uint32_t to, uint32_t mask, uint32_t roundShift,
                             uint32_t* count, uint8_t* rounds) {
  for (uint32_t p = from; p < to; ++p) {
    const uint32_t key = GroupKey<4>(input + p) & mask;
    ++count[key];
    rounds[p % kPlaneBlock] = static_cast<uint8_t>(key >> roundShift);
  }
}

// Counts the groups of positions [begin, end) and notes their rounds in
// the `planes` round bit planes (groups.h). The stretches' unentered
// positions enter no group; their round bits are read and written only
// with a block that an entered position shares, and then never looked
// at, so that a long run costs no pages there.
template <uint32_t Planes>
void CountRange(const uint8_t* input, uint32_t begin, uint32_t end, const std::vector<Stretch>& stretches,
                uint32_t mask, uint32_t roundShift, uint32_t* count, uint64_t* planes) {
  // The block being noted, as a round byte per position until the next
  // block begins. A block entered past its first position goes on from
  // its words, which hold the bits of its earlier positions (those of an
  // earlier span or call), or whatever the array held at unentered ones;
  // so do a block's positions that no span reaches.
  uint8_t rounds[kPlaneBlock] = {};
  uint64_t block = UINT64_MAX;
  const auto flush = [&] {
    for (uint32_t k = 0; k < Planes; ++k) planes[block * Planes + k] = PlaneOfBytes(rounds, k);
  };
  OutsideStretches(stretches, begin, end, [&](uint32_t from, uint32_t to) {
    // A block at a time: each step ends at the span's end or the block's.
    for (uint32_t p = from; p < to;) {
      if (p / kPlaneBlock != block) {
        if (block != UINT64_MAX) flush();
        block = p / kPlaneBlock;
        if (p % kPlaneBlock != 0) {
          for (uint32_t i = 0; i < kPlaneBlock; ++i) {
            uint32_t round = 0;
            for (uint32_t k = 0; k < Planes; ++k) round |= ((planes[block * Planes + k] >> i) & 1) << k;
            rounds[i] = static_cast<uint8_t>(round);
          }
        }
      }
      const uint32_t stop = static_cast<uint32_t>(std::min<uint64_t>(to, (block + 1) * kPlaneBlock));
      CountWithinBlock(input, p, stop, mask, roundShift, count, rounds);
      p = stop;
    }
  });
  if (block != UINT64_MAX) flush();
}

// Calls fn with the plan's number of round planes as a compile-time
// constant.
template <typename Fn>
void WithPlaneCount(uint32_t planes, Fn&& fn) {
  static_assert(kRoundBitsOnWorkers == 4, "a case for every plane count");
  switch (planes) {
    case 0: return fn(std::integral_constant<uint32_t, 0>{});
    case 1: return fn(std::integral_constant<uint32_t, 1>{});
    case 2: return fn(std::integral_constant<uint32_t, 2>{});
    case 3: return fn(std::integral_constant<uint32_t, 3>{});
    default: return fn(std::integral_constant<uint32_t, 4>{});
  }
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
  plan.mask = groups - 1;
  plan.roundBits = std::min(bits, workers > 1 ? kRoundBitsOnWorkers : kRoundBits);
  plan.roundShift = bits - plan.roundBits;
  plan.count.assign(groups, 0);
  // Written and read in order, in each round's scan.
  const uint64_t blocks = (uint64_t{searched} + kPlaneBlock - 1) / kPlaneBlock;
  if (!plan.roundPlanes.Allocate(std::max<uint64_t>(1, blocks * plan.roundBits), Access::kSequential)) return false;
  plan.ranges = std::max<uint32_t>(1, std::min<uint32_t>(workers, searched / kMinRange));
  plan.rangeBegin.assign(plan.ranges + 1, searched);
  for (uint32_t t = 0; t < plan.ranges; ++t) {
    plan.rangeBegin[t] = static_cast<uint32_t>(uint64_t{searched} * t / plan.ranges / kRangeAlign * kRangeAlign);
  }
  plan.rangeCount.assign(uint64_t{plan.ranges} * groups, 0);
  return true;
}

void CountPositions(const uint8_t* input, const std::vector<Stretch>& stretches, RoundPlan& plan, uint32_t range,
                    uint32_t from, uint32_t to) {
  assert(range < plan.ranges && plan.rangeBegin[range] <= from && from <= to && to <= plan.rangeBegin[range + 1]);
  // Local copies: the byte stores may alias anything, and the plan's
  // fields would be reloaded at every position.
  uint64_t* const planes = plan.roundPlanes.data;
  const uint32_t mask = plan.mask, roundShift = plan.roundShift;
  uint32_t* const count = plan.rangeCount.data() + uint64_t{range} * plan.count.size();
  WithPlaneCount(plan.roundBits,
                 [&](auto k) { CountRange<k>(input, from, to, stretches, mask, roundShift, count, planes); });
}

void FinishPlan(RoundPlan& plan, uint32_t) {
  const uint32_t groups = static_cast<uint32_t>(plan.count.size());
  for (uint32_t t = 0; t < plan.ranges; ++t) {
    const uint32_t* const counted = plan.rangeCount.data() + uint64_t{t} * groups;
    for (uint32_t g = 0; g < groups; ++g) plan.count[g] += counted[g];
  }
  // The round of the largest group goes last.
  const uint32_t largest =
      static_cast<uint32_t>(std::max_element(plan.count.begin(), plan.count.end()) - plan.count.begin());
  const uint32_t lastOfAll = (1u << plan.roundBits) - 1;
  plan.flip = (largest >> plan.roundShift) ^ lastOfAll;
  const uint32_t groupFlip = plan.flip << plan.roundShift;
  FlipGroups(plan.count.data(), groups, groupFlip);
  for (uint32_t t = 0; t < plan.ranges; ++t) {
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

// Bit i set exactly when position 64 b + i goes in the round whose byte
// is `byte`: the planes' bits agree with the byte's in every plane.
template <uint32_t Planes>
inline uint64_t RoundMask64(const uint64_t* planes, uint64_t b, uint32_t byte) {
  uint64_t mask = ~uint64_t{0};
  for (uint32_t k = 0; k < Planes; ++k) {
    const uint64_t plane = planes[b * Planes + k];
    mask &= (byte >> k) & 1 ? plane : ~plane;
  }
  return mask;
}

// Places the positions of [begin, end) that go in `round`: `fill` holds
// the next index of each of the round's groups, from group `first` on. A
// position's round is found 64 at a time, from the round planes.
template <uint32_t Planes>
void PlaceSpan(const uint8_t* input, const uint64_t* planes, uint32_t begin, uint32_t end, uint32_t round,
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
  if (begin >= end) return;
  const uint32_t byte = round ^ flip;
  // Reads the planes of the blocks that [begin, end) touches, which the
  // first pass wrote, and keeps of each block's mask the span's bits
  // alone. place() reads input[x .. x + 15] for a searched x and writes
  // inside x's group's share of this range, which the first pass
  // counted. A block's positions go in one mask: the loop over its bits
  // ends once per 64 positions.
  const uint64_t last = (end - 1) / kPlaneBlock;
  for (uint64_t b = begin / kPlaneBlock; b <= last; ++b) {
    uint64_t found = RoundMask64<Planes>(planes, b, byte);
    const uint64_t low = b * kPlaneBlock;
    if (begin > low) found &= ~uint64_t{0} << (begin - low);
    if (end < low + kPlaneBlock) found &= ~(~uint64_t{0} << (end - low));
    for (; found != 0; found &= found - 1) place(static_cast<uint32_t>(low) + static_cast<uint32_t>(std::countr_zero(found)));
  }
}

// The same over [begin, end), whose stretches' unentered positions have
// no round.
template <uint32_t Planes>
void PlaceRange(const uint8_t* input, const std::vector<Stretch>& stretches, uint32_t begin, uint32_t end,
                uint32_t round, const RoundPlan& plan, uint32_t first, uint64_t* fill, Entry* others) {
  OutsideStretches(stretches, begin, end, [&](uint32_t from, uint32_t to) {
    PlaceSpan<Planes>(input, plan.roundPlanes.data, from, to, round, plan.flip, plan.mask, plan.roundShift, first,
                      fill, others);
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
  const uint32_t first = FirstGroupOf(plan, round);
  Entry* const others = placed.others.data;
  WithPlaneCount(plan.roundBits,
                 [&](auto k) { PlaceRange<k>(input, stretches, from, to, round, plan, first, fill, others); });
}

}  // namespace ostrevane::fast
