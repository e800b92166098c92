// Where the first pass and the rounds' placing run: the ranges of
// positions on the workers, the pages made resident beside them, and the
// "Indexing" progress they report.
//
// Takes: the input's stretches, a plan (groups.h) and the threads.
// Produces: the plan counted, and each round's entries placed.
// Invariant: each range is counted and placed by one thread alone, and
// ranges write disjoint counters and entries, so the plan and the
// entries do not depend on the number of threads; the progress is
// reported by the first range alone, in steps of its share, so the lines
// do not either.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/fast/groups.h"
#include "encoder/fast/index_progress.h"
#include "encoder/fast/runs.h"

namespace ostrevane::fast {

// The first pass on up to `workers` threads, a range each: counts the
// groups and notes each position's round. Counting a position is a unit
// of `progress`. With more than one range, each range also makes its
// share of `choices` resident (the pages of the positions that enter a
// group), which the groups' workers would otherwise fault in at random,
// round 0 paying for all.
bool PlanRounds(const uint8_t* input, uint32_t searched, const std::vector<Stretch>& stretches, uint32_t workers,
                RoundPlan& plan, IndexProgress& progress, uint32_t* choices);

// Places round `round`'s positions, the ranges on up to `threads` threads
// (each range on one of them). Placing a position is a unit of
// `progress`, which workers of earlier rounds may still be reporting to.
void PlaceRound(const uint8_t* input, const std::vector<Stretch>& stretches, const RoundPlan& plan,
                uint32_t round, PlacedRound& placed, uint32_t threads, SharedProgress& progress);

}  // namespace ostrevane::fast
