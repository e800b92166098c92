// A small group's choices from its grams sorted into runs.
//
// Takes: a group of fewer than 2^16 entries, their grams and positions by
// group index in input order, and the decision table.
// Produces: every entry's choice from the lengths 4 to 16, by group index.
// Invariant: a run holds every occurrence of one gram in the group, in
// input order, so an entry's nearest occurrence wholly before it is a
// member just before it in its run, and the first occurrence at or after
// a window start is found by a pointer that only advances along the run.
#pragma once

#include <cstdint>

#include "encoder/fast/choices.h"

namespace ostrevane::fast {

// An occurrence in its gram's run: its position, its group index and,
// while the next length is sorted, the id of its longer gram.
struct RunMember {
  uint32_t position;
  uint16_t entry;
  uint16_t child;
};

// What one worker keeps from group to group for the sorted traversal.
struct GramRuns {
  // Gram ids by key, open addressing: a slot is the stamp (high 16 bits)
  // and the key (a run's index and the gram's next 4 bytes), its id in
  // `ids` beside it. Slots of another stamp are empty.
  LargeArray<uint64_t> keys;
  LargeArray<uint16_t> ids;
  uint16_t stamp = 0;
  LargeArray<RunMember> members[2];  // one length's runs, the next's
  LargeArray<uint32_t> bounds[2];    // where each run begins, and the end
  LargeArray<uint32_t> counts;       // by gram id: members, then a cursor
  LargeArray<uint8_t> uniform;       // by run: whose members all share the next length's gram
  LargeArray<uint16_t> codes;        // by group index: the classes, as a code
  LargeArray<uint32_t> distances;    // by group index and length
  uint64_t capacity = 0;             // the entries the arrays hold room for

  uint64_t Bytes() const;
  void Free();
};

// How many distinct 4-byte grams grams[0 .. n) start with, or most + 1
// once more than `most` are seen. They are counted in a set of 2^SlotBits
// slots on the stack; `most` is below half of them.
template <uint32_t SlotBits>
uint32_t DistinctFourByteGrams(const GramEntry* grams, uint64_t n, uint32_t most) {
  constexpr uint32_t kSlots = 1u << SlotBits;
  // A slot holds a gram's 4 bytes and, in bit 32, that it is taken.
  constexpr uint64_t kTaken = uint64_t{1} << 32;
  uint64_t set[kSlots] = {};
  uint32_t distinct = 0;
  // Invariant: set holds each distinct gram of grams[0 .. i) once, at
  // most `most` of them, so a probe always finds an empty slot.
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t word = Load32(grams[i].bytes);
    const uint64_t gram = word | kTaken;
    uint32_t k = (word * 0x9E3779B1u) >> (32 - SlotBits);
    while (set[k] != gram && set[k] != 0) k = (k + 1) & (kSlots - 1);
    if (set[k] == 0) {
      if (++distinct > most) return most + 1;
      set[k] = gram;
    }
  }
  return distinct;
}

// Whether few of the group's first entries repeat a 4-byte gram among
// them, as in data that does not compress: there the sorted traversal
// beats the chains, since most grams occur once and need no work past
// their first length.
bool MostlyNewGrams(const GramEntry* grams, uint64_t n);

// Every entry's choice from the lengths 4 to 16 into outcomes[0 .. n),
// for n below kChainLimit. False when memory ran out.
bool SortedTraversal(GramRuns& g, const GramEntry* grams, uint64_t n, const uint8_t* decide, uint32_t* outcomes);

}  // namespace ostrevane::fast
