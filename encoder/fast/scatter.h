// Choices back to positions, and grams out to groups.
//
// Takes: a group's entries (positions in input order) and, by group
// index, the choices its traversal made.
// Produces: choices[x] for each entry's position x; or, the other way, the
// entries' grams and choices so far copied by group index.
// Invariant: group index i and position e[i] stand for the same entry, so
// a position's choice is written exactly once, by the group that holds it.
//
// A group's positions lie anywhere in the input, so each access here is a
// miss to memory that nothing else waits on: the loops fetch far ahead,
// away from the traversals' dependency chains.
#pragma once

#include <cstdint>
#include <cstring>

#include "encoder/fast/choices.h"

namespace ostrevane::fast {

// How far the gathering and scattering loops fetch ahead. Each access is
// a miss to memory, and often to the page tables too, since a group's
// positions lie pages apart: 256 entries ahead traversed the small groups
// 1.045x (markup.xml) and 1.049x (source.tar) as fast as 64 ahead, in one
// process (bench/traversal_ab.sh); 128 gave 1.03x and 1.01x, 512 1.02x and
// 1.04x.
constexpr uint64_t kGatherAhead = 256;

// Copies the entries' grams, and when First is above 4 their choices so
// far, into arrays by group index. Reads input[x .. x + 15] for searched
// positions x (33 or more bytes before the end). The choices so far come
// from `carried`, by group index, when a large group kept them there, else
// from the positions' choices.
template <uint32_t First>
void GatherGrams(const uint8_t* input, const uint32_t* choices, const uint32_t* carried, const Entry* e,
                 uint64_t n, GramEntry* grams, uint32_t* before) {
  const bool fromChoices = First > 4 && carried == nullptr;
  for (uint64_t i = 0; i < n; ++i) {
    if (i + kGatherAhead < n) {
      const uint32_t ahead = e[i + kGatherAhead].position;
      // A quarter of the grams straddle two cache lines.
      PrefetchRead(input + ahead);
      PrefetchRead(input + ahead + 15);
      if (fromChoices) PrefetchRead(&choices[ahead]);
    }
    std::memcpy(grams[i].bytes, input + e[i].position, 16);
    grams[i].position = e[i].position;
    if (fromChoices) before[i] = choices[e[i].position];
  }
  if (First > 4 && carried != nullptr) std::memcpy(before, carried, n * sizeof *before);
}

// Writes choices[x] for the entries' positions x, all searched ones.
template <typename EntryType>
void ScatterChoices(uint32_t* choices, const EntryType* e, uint64_t n, const uint32_t* outcomes) {
  for (uint64_t i = 0; i < n; ++i) {
    if (i + kGatherAhead < n) PrefetchWrite(&choices[e[i + kGatherAhead].position]);
    choices[e[i].position] = outcomes[i];
  }
}

}  // namespace ostrevane::fast
