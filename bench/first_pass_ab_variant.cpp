// One variant of the first pass and the placing (encoder/fast/groups.cpp)
// for bench/first_pass_ab.cpp, compiled by bench/first_pass_ab.sh from a
// revision's sources with the namespace `fast` renamed, so that several
// variants link into one harness. As on one thread: one range. Fresh
// blocks come straight from the system (bench/fresh_blocks.h).
#include <chrono>

#include "encoder/fast/groups.cpp"
#include "encoder/fast/runs.cpp"
#include "fresh_blocks.h"  // beside this file: older trees lack it

namespace ostrevane::fast {

// Counts the positions of input[0, size) and places every round's, as one
// worker does; seconds[0] gets the first pass's time, seconds[1] the
// placing's, and `digest` a hash of every round's entries in order.
// False when memory ran out.
bool CountAndPlace(const uint8_t* input, uint32_t size, uint32_t searched, double* seconds, uint64_t* digest) {
  using Clock = std::chrono::steady_clock;
  const std::vector<Stretch> stretches = FindStretches(input, size, searched);
  const auto start = Clock::now();
  RoundPlan plan;
  if (!StartPlan(plan, searched, 1)) return false;
  CountPositions(input, stretches, plan, 0, 0, searched);
  FinishPlan(plan, 1);
  const auto counted = Clock::now();
  PlacedRound placed;
  if (!StartRounds(plan, placed)) return false;
  uint64_t h = 0;
  double placing = 0;
  for (uint32_t r = 0; r < RoundCount(plan); ++r) {
    const auto from = Clock::now();
    const uint64_t n = StartPlacing(plan, r, placed);
    PlacePositions(input, stretches, plan, r, placed, 0, 0, searched);
    placing += std::chrono::duration<double>(Clock::now() - from).count();
    for (uint64_t i = 0; i < n; ++i) h = (h ^ placed.others.data[i].position) * 0x100000001B3ull;
  }
  seconds[0] = std::chrono::duration<double>(counted - start).count();
  seconds[1] = placing;
  *digest = h;
  return true;
}

}  // namespace ostrevane::fast
