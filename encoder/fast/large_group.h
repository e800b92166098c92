// The large-group path: split, or one pass.
//
// Takes: a group's entries (positions in input order, any number), and
// when it starts at a longer length the choices the shorter ones made.
// Produces: every entry's choice, written to its position.
// Invariant: the cascade takes the first attempt that succeeds, so the
// choices of disjoint sets of lengths combine by the lower attempt: a
// group decides its first length alone, over all its entries, and its
// longer lengths then go to the parts it splits into by their next
// longer gram (equal grams share it), each part a small traversal or a
// large group again; a part that would keep nearly all the entries does
// not split, and its lengths go in one pass or one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "encoder/fast/choices.h"
#include "encoder/fast/index_progress.h"
#include "encoder/fast/small_group.h"

namespace ostrevane::fast {

// A gram's state in a large group's dictionary of one length, which grows
// as it needs. An occurrence enters only once the position has moved L
// past it, so that a gram's latest entered occurrence is its nearest one
// wholly before the position.
struct LargeSlot {
  uint8_t bytes[16];
  uint32_t stamp;     // the slot belongs to the current group's length
  uint32_t last;      // the latest entered occurrence, or kNone
  uint32_t first[4];  // per class 1 to 4, the distance pointer
  // The positions of `last` and `first`: a large group's entries span
  // megabytes, and most answers need no other.
  uint32_t lastPosition;
  uint32_t firstPosition[4];
  uint32_t pad[2];  // to one cache line
};

struct LargeTable {
  LargeArray<LargeSlot> slots;
  uint32_t bits = 0;
  uint32_t stamp = 0;
  uint64_t used = 0;
};

// One length's dictionary during a large group's pass, with the
// occurrences waiting to enter it (a ring: entries ascend, so at most L
// wait) and its links by group index: the gram's next entered occurrence.
template <uint32_t L>
struct LengthState {
  LargeTable table;
  uint32_t* next = nullptr;  // one of LargeState's link arrays
  uint32_t waiting[16];
  uint64_t waitingSlot[16];
  uint32_t head = 0, tail = 0;
};

// Link arrays are kept from pass to pass and grow as groups do; a pass
// over k lengths uses the first k.
constexpr uint32_t kLinkArrays = 3;

// A round's queue of groups (round_work.cpp), whose workers take the
// parts a large group offers once they are out of groups.
struct RoundQueue;

// What a worker keeps from large group to large group.
struct LargeState {
  LargeArray<uint32_t> links[kLinkArrays];
  LargeArray<uint32_t> partial;  // a large group's choices so far, by group index
  LengthState<4> s4;
  LengthState<8> s8;
  LengthState<12> s12;
  LengthState<16> s16;
  // The round whose other workers may take this worker's parts; null
  // outside a round of several workers (one worker, the background).
  RoundQueue* round = nullptr;
};

// Groups from this size on spread their parts over the spare helper
// threads, when there are any, and over the other workers of their round:
// one such group alone otherwise kept one core busy while the others
// waited (a tar of Python sources: 8.7M
// entries of four spaces, 0.7 s of a 2.1 s run on one core alone). A
// helper's start (its arrays, its thread) costs well under a
// millisecond, a part of such a group some 100 ns an entry.
constexpr uint64_t kSpreadFrom = 1u << 18;

// A group in the background spreads, with no helper spare, from this
// size on: its parts then wait for the workers the rounds leave free.
// Smaller ones end before the rounds do, and spreading one (its split by
// position, its passes without the keys kept) cost source.tar at 15
// threads 4-10% when every background group from kSpreadFrom on spread
// (its 810K-entry group held its worker longer); from 2^20 on,
// source.tar was as fast and a tar of Python sources 1.18x faster (7
// runs each, taking turns).
constexpr uint64_t kTailSpreadFrom = 1u << 20;

// Where a large group's parts may run besides its own worker; the
// scheduling (round_work.cpp) provides it. CanShareParts says whether any
// other thread may take some of a group of n entries: a spare helper
// thread now, the round's other workers once they are out of groups, or,
// for a group in the background of at least kTailSpreadFrom entries, the
// workers left free once the rounds are done. SpreadOverHelpers calls
// decide(k, ...) once for every k below entries.size() as threads free
// up (the caller and the helpers in order, the round's workers those that
// fit their memory budget), on the caller's dictionaries, on helpers with
// dictionaries of their own and on the round's other workers with theirs,
// and returns false when any call did (the others then stop taking
// parts).
// entries[k] is how many entries part k's small-group dictionaries
// (small_group.h) may hold, by which a worker of the round reserves their
// memory; 0 for a part that makes none.
using DecidePart = std::function<bool(size_t k, Dictionaries& f, LargeState& ls)>;
bool CanShareParts(const Dictionaries& f, const LargeState& ls, uint64_t n);
bool SpreadOverHelpers(Dictionaries& f, LargeState& ls, const std::vector<uint64_t>& entries,
                       const DecidePart& decide);

// Every entry's choice, for a group of any size given as positions alone:
// a large group, or a small one that gathers its grams first. It reports
// its progress to `share` as it goes.
bool DecideGroupFromPositions(Dictionaries& f, LargeState& ls, const Entry* e, uint64_t n, ProgressShare share);

}  // namespace ostrevane::fast
