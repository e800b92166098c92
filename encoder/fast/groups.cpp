#include "encoder/fast/groups.h"

#include <bit>
#include <cstring>

namespace ostrevane::fast {
namespace {

// The groups are worked through in 2^kRoundBits rounds.
constexpr uint32_t kRoundBits = 3;

}  // namespace

uint32_t GroupBitsFor(uint64_t count) {
  uint32_t bits = 0;
  while (bits < kMaxGroupBits && (count >> bits) > kGroupTarget) ++bits;
  return bits;
}

bool PlanRounds(const uint8_t* input, uint32_t searched, RoundPlan& plan) {
  const uint32_t bits = GroupBitsFor(searched);
  const uint32_t groups = 1u << bits;
  plan.mask = groups - 1;
  const uint32_t roundBits = std::min(bits, kRoundBits);
  plan.roundShift = bits - roundBits;
  plan.count.assign(groups, 0);
  if (!plan.roundOf.Allocate(searched)) return false;
  // Local copies: the byte stores may alias anything, and the plan's
  // fields would be reloaded at every position.
  uint64_t* const count = plan.count.data();
  uint8_t* const roundOf = plan.roundOf.data;
  const uint32_t mask = plan.mask, roundShift = plan.roundShift;
  for (uint32_t p = 0; p < searched; ++p) {
    const uint32_t g = GroupKey<4>(input + p) & mask;
    ++count[g];
    roundOf[p] = static_cast<uint8_t>(g >> roundShift);
  }
  // Small groups keep their grams, up to a quarter more than a round's
  // share of the positions: hashes spread the groups evenly, but an input
  // made of a few frequent grams need not. Large groups, and small ones
  // past that, go as positions alone and gather their grams as they go.
  const uint64_t gramBudget = (uint64_t{searched} >> roundBits) * 5 / 4;
  plan.withGrams.assign(groups, 0);
  for (uint32_t r = 0; r < (1u << roundBits); ++r) {
    uint64_t kept = 0, others = 0;
    for (uint32_t g = r << plan.roundShift; g < (r + 1) << plan.roundShift; ++g) {
      plan.withGrams[g] = plan.count[g] < kChainLimit && kept + plan.count[g] <= gramBudget;
      (plan.withGrams[g] ? kept : others) += plan.count[g];
    }
    plan.gramsNeeded = std::max(plan.gramsNeeded, kept);
    plan.othersNeeded = std::max(plan.othersNeeded, others);
  }
  plan.lastRound = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    if (plan.count[g] != 0) plan.lastRound = g >> plan.roundShift;
  }
  return true;
}

bool StartRounds(const RoundPlan& plan, PlacedRound& placed) {
  placed.begin.assign(plan.count.size(), 0);
  placed.fill.assign(plan.count.size(), 0);
  return placed.grams.Allocate(plan.gramsNeeded) && placed.others.Allocate(plan.othersNeeded);
}

// A position's round, from plan.roundOf, is found eight at a time, as
// bytes that are zero once the round's number is taken out.
void PlaceRound(const uint8_t* input, uint32_t searched, const RoundPlan& plan, uint32_t round,
                PlacedRound& placed) {
  uint64_t gramsAt = 0, othersAt = 0;
  for (uint32_t g = FirstGroupOf(plan, round); g < EndGroupOf(plan, round); ++g) {
    uint64_t& at = plan.withGrams[g] ? gramsAt : othersAt;
    placed.begin[g] = placed.fill[g] = at;
    at += plan.count[g];
  }
  // Local copies, which the stores below cannot alias.
  const uint8_t* const rounds = plan.roundOf.data;
  const uint32_t mask = plan.mask;
  const uint8_t* const withGrams = plan.withGrams.data();
  uint64_t* const fill = placed.fill.data();
  GramEntry* const grams = placed.grams.data;
  Entry* const others = placed.others.data;
  // A group's entries fill its lines one after another, and a group
  // comes round again a thousand positions later: fetching its next line
  // now keeps those lines' misses from stalling the stores. (The address
  // may lie past the array; a prefetch never faults.)
  auto fetchAhead = [](const void* entry, size_t bytes) {
    PrefetchWrite(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(entry) + bytes));
  };
  auto place = [&](uint32_t x) {
    const uint32_t g = GroupKey<4>(input + x) & mask;
    if (!withGrams[g]) {
      Entry& entry = others[fill[g]++];
      entry = {x};
      fetchAhead(&entry, 64);
    } else {
      GramEntry& entry = grams[fill[g]++];
      std::memcpy(entry.bytes, input + x, 16);
      entry.position = x;
      fetchAhead(&entry, 64);
    }
  };
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
  const uint64_t pattern = 0x0101010101010101ull * round;
  uint32_t p = 0;
  // Reads rounds[p .. p + 7] with p + 8 <= searched, and place() reads
  // input[x .. x + 15] for a searched x and writes inside x's group, which
  // the first pass counted.
  for (; p + 8 <= searched; p += 8) {
    const uint64_t v = Load64(rounds + p) ^ pattern;
    // A byte's top bit ends up set exactly when the byte is zero; no carry
    // crosses bytes.
    uint64_t found = ~(((v & kLow7) + kLow7) | v) & kHigh;
    while (found != 0) {
      place(p + static_cast<uint32_t>(std::countr_zero(found) / 8));
      found &= found - 1;
    }
  }
  for (; p < searched; ++p) {
    if (rounds[p] == round) place(p);
  }
}

}  // namespace ostrevane::fast
