// The traversal of a small group.
//
// Takes: a group of fewer than 2^16 entries, their grams and positions by
// group index in input order, and, when the traversal starts at a longer
// length, the choices the shorter lengths made.
// Produces: every entry's choice, written to its position.
// Invariant: when entry i is visited, the dictionaries hold exactly the
// group's occurrences before it that can answer it, so its nearest
// distance per length, and the first occurrence in the winning window,
// are those of the whole input.
#pragma once

#include <atomic>
#include <cstdint>

#include "encoder/fast/choices.h"
#include "encoder/fast/gram_runs.h"
#include "encoder/fast/index_progress.h"

namespace ostrevane::fast {

// One traversal for a group of fewer than 2^16 entries answers
// everything. Each gram keeps its occurrences as a list through the
// group's entries and, per class, a pointer into that list: the first
// occurrence at or after the latest window start that class was asked
// for. Window starts only move forward as the position does, so a pointer
// only advances, and over the traversal it passes each occurrence at most
// once. Group indexes fit 16 bits, so a gram's whole state fits a 16-byte
// slot; the slot holds no bytes of the gram, which is compared with the
// gathered copy of its latest occurrence.
constexpr uint16_t kNoEntry = 0xFFFF;

struct ChainSlot {
  uint16_t stamp;     // the slot belongs to the group with this stamp
  uint16_t last;      // the gram's latest occurrence so far
  uint16_t first[4];  // per class 1 to 4, the pointer
  uint32_t lastPosition;  // the position of `last`: the class needs no link
};

// An occurrence in its gram's list, by group index. The position sits
// beside the links, so each step of a walk is one load.
struct ChainLink {
  uint32_t position;
  uint16_t next;
  uint16_t previous;
};

// The lengths of the grams a group's dictionaries hold: 4, 8, 12 and 16.
constexpr uint32_t kChainLengths = 4;

// The position of the link that stands for kNoEntry: x minus it is at
// least 2^30 for every position below 2^31, so no overlap test and no
// reach accepts it.
constexpr uint32_t kNoPosition = 0xC0000000u;

// The four lengths' dictionaries of one group, side by side in one array,
// so that one stamp serves all four. The 4-byte table comes first, sized
// for the group's distinct 4-byte grams, which are few (the group is
// keyed by them); the longer lengths' tables follow, sized alike for the
// entries, so that one base and one size serve those three: length L's
// table is slots[4-byte slots + (L / 4 - 2) * size ...]. Length L's
// links are links[(L / 4 - 1) * kChainLimit ...].
struct ChainTables {
  LargeArray<ChainSlot> slots;
  uint32_t fourBits = 0;  // 0 when the traversal starts at a longer length
  uint32_t size = 0;  // each longer length's slots
  uint16_t stamp = 0;
  // By group index. Each length's last element is spare (groups have
  // fewer entries): it stands for kNoEntry and takes the links from it of
  // new grams.
  LargeArray<ChainLink> links;
};

// The slot hash of a group's dictionaries: the high half of a
// multiplicative hash, which depends on every bit of the gram. Cheaper
// than GramHash, which must also spread the groups.
template <uint32_t L>
inline uint32_t ChainHash(const uint8_t* gram) {
  constexpr uint64_t kOdd1 = 0x9E3779B97F4A7C15ull, kOdd2 = 0xC2B2AE3D27D4EB4Full;
  if constexpr (L == 4) return static_cast<uint32_t>((Load32(gram) * kOdd1) >> 32);
  if constexpr (L == 8) return static_cast<uint32_t>((Load64(gram) * kOdd1) >> 32);
  if constexpr (L == 12) return static_cast<uint32_t>((Load64(gram) * kOdd1 + Load32(gram + 8) * kOdd2) >> 32);
  return static_cast<uint32_t>((Load64(gram) * kOdd1 + Load64(gram + 8) * kOdd2) >> 32);
}

// What the workers of one compression share, and only read while they
// run: the input, the choices (each group writes its own positions), the
// decision table.
struct WorkerContext {
  const uint8_t* input = nullptr;
  uint32_t* choices = nullptr;
  const uint8_t* decide = nullptr;
  uint64_t searched = 0;               // positions searched in the whole input
  bool dense = false;                  // whether larger groups' tables are fuller
  SharedProgress* progress = nullptr;  // where the units worked through go
  // The helper threads a large group may still spread its parts over
  // (large_group.h); null on one thread.
  std::atomic<int32_t>* spareHelpers = nullptr;
};

// What one worker keeps from group to group: the small groups'
// dictionaries and the arrays by group index that both paths use.
struct Dictionaries {
  const WorkerContext* context = nullptr;
  ChainTables tables;
  GramRuns runs;  // for groups whose grams are mostly new (gram_runs.h)
  LargeArray<GramEntry> grams;    // the group's grams, by group index
  LargeArray<uint32_t> outcomes;  // the group's choices, by group index
};

inline void ReportUnits(Dictionaries& f, uint64_t units) { Report(f.context->progress, units); }

// The bytes of dictionary slots a traversal of `entries` entries takes
// at most (see WorkerContext::dense): as many when its 4-byte grams are
// many.
uint64_t ChainSlotBytes(uint64_t entries, bool dense = false);

// Frees the worker's dictionaries when they take more than `bytes`.
void TrimChains(Dictionaries& f, uint64_t bytes);

// Every entry's choice from the lengths First (4, 8, 12 or 16) to 16.
template <uint32_t First>
bool ChainTraversal(Dictionaries& f, const GramEntry* grams, uint64_t n);

}  // namespace ostrevane::fast
