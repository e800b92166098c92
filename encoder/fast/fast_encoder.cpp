// The fast encoder: the same greedy pass over the same cascade as the
// reference, with every search answered from exact gram dictionaries built
// in a few passes over the input instead of by rescanning windows.
//
// The pipeline, one stage per file of encoder/fast/:
//  1. groups:      the positions into groups by their first four bytes,
//                  and the groups into rounds (a first pass counts them).
//  2. small_group: a group of fewer than 2^16 entries is worked through
//                  in input order with one small dictionary per length.
//  3. large_group: a larger group decides its 4-byte grams alone and is
//                  split by its 8-byte grams, and so on (or, when one
//                  gram fills it, goes in one pass).
//  4. scatter:     each group's choices go back to their positions.
//  5. emit:        the shared greedy pass (encoder/stream_writer.h) reads
//                  each visited position's choice and writes the tokens,
//                  the counters and the console lines.
// Every position's choice is the attempt that wins there should the parse
// visit it, and its distance; encoder/fast/choices.h says why one class
// per length decides it.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/fast/choices.h"
#include "encoder/fast/groups.h"
#include "encoder/fast/index_progress.h"
#include "encoder/fast/large_group.h"
#include "encoder/fast/small_group.h"
#include "encoder/stream_writer.h"

namespace ostrevane {
namespace {

using namespace fast;

// Every searched position's choice, round by round and group by group.
bool DecideEveryPosition(const uint8_t* input, uint32_t searched, uint32_t* choices, const uint8_t* decide,
                         IndexProgress& progress) {
  RoundPlan plan;
  if (!PlanRounds(input, searched, plan)) return false;
  ++progress.passesDone;
  PlacedRound placed;
  if (!StartRounds(plan, placed)) return false;
  ChainState chains{input, choices, decide, {}, {}, {}, searched};
  if (!chains.grams.Allocate(kChainLimit) || !chains.outcomes.Allocate(kChainLimit)) return false;
  LargeState large;
  uint64_t done = 0;
  for (uint32_t r = 0; r < RoundCount(plan); ++r) {
    PlaceRound(input, searched, plan, r, placed);
    // The round bytes go once the last round is placed: an input that one
    // group fills then works through it without them.
    if (r == plan.lastRound) plan.roundOf.Free();
    for (uint32_t g = FirstGroupOf(plan, r); g < EndGroupOf(plan, r); ++g) {
      const uint64_t n = plan.count[g];
      if (n == 0) continue;
      const bool ok = plan.withGrams[g]
                          ? ChainTraversal<4>(chains, placed.grams.data + placed.begin[g], n)
                          : DecideGroupFromPositions(chains, large, placed.others.data + placed.begin[g], n);
      if (!ok) return false;
      done += n;
      ShowIndexProgress(progress, done, searched);
    }
  }
  ++progress.passesDone;
  return true;
}

}  // namespace

CompressResult CompressBuffer(const uint8_t* input, uint32_t size, uint8_t* output,
                              EncoderStats& stats, FILE* console) {
  // Positions p with p + 33 < n are searched, and every occurrence that
  // can answer them lies below that limit too. The passes read gram bytes
  // up to 16 past those positions, inside the input.
  const uint32_t searched = size > kUnsearchedTail ? size - kUnsearchedTail : 0;
  // What the cascade decides at each searched position.
  fast::LargeArray<uint32_t> choices;
  if (searched > 0) {
    fast::IndexProgress progress{console, 0, 2, -1};
    static const std::vector<uint8_t> decide = fast::BuildDecisionTable();
    if (!choices.Allocate(searched)) return {0, false};
    if (!DecideEveryPosition(input, searched, choices.data, decide.data(), progress)) return {0, false};
  }

  const uint32_t produced = EncodeGreedy(input, size, output, stats, console, [&](uint32_t p) {
    const uint32_t choice = choices.data[p];
    const uint32_t attempt = choice & fast::kChoiceAttemptMask;
    if (attempt == fast::kChoiceLiteral) return MatchChoice{false, 0, 0};
    return MatchChoice{true, attempt, fast::ChoiceDistance(choice)};
  });
  return {produced, true};
}

}  // namespace ostrevane
