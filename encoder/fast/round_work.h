// The groups of one round, on one worker or several.
//
// Takes: a placed round (groups.h) and the workers' states.
// Produces: the choices of every position in the round's groups, and the
// "Indexing" progress of that work.
// Invariant: each group is worked through by one worker alone, start to
// end; workers share nothing but the choices array, in which the groups'
// positions are disjoint, and the queue of groups under its lock. So the
// choices, and the progress lines, do not depend on which worker took
// which group, nor on how many workers there are.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "encoder/fast/groups.h"
#include "encoder/fast/index_progress.h"
#include "encoder/fast/large_group.h"
#include "encoder/fast/small_group.h"

namespace ostrevane::fast {

// What one worker keeps from group to group.
struct Worker {
  ChainState chains;
  std::optional<LargeState> large;
};

struct Workers {
  std::vector<std::unique_ptr<Worker>> each;
  SharedProgress shared;  // the units the workers report
};

// The workers an input of `searched` positions gets for `requested`: as
// many as keep the memory within about 2.5 bytes per position beside
// what one worker takes, and up to 8 on smaller inputs.
uint32_t WorkersWithin(uint32_t requested, uint32_t searched);

// The progress units of placing and working through every group: a
// position placed is one, worked through one, or kLargeWeight in a large
// group.
constexpr uint64_t kLargeWeight = 8;
uint64_t GroupUnits(const RoundPlan& plan, uint32_t g);
uint64_t RoundUnits(const RoundPlan& plan);

// `count` workers for one input. The first gets its arrays at once; the
// others when they take their first group.
bool StartWorkers(Workers& w, uint32_t count, const uint8_t* input, uint32_t* choices, const uint8_t* decide,
                  uint32_t searched, IndexProgress& progress);

// Every choice of round `round`'s groups. A position worked through is a
// unit of the progress; the workers report them as they go.
bool DecideRound(Workers& w, const RoundPlan& plan, const PlacedRound& placed, uint32_t round);

}  // namespace ostrevane::fast
