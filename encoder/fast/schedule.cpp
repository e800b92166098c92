#include "encoder/fast/schedule.h"

#include <algorithm>

#include "encoder/fast/populate.h"
#include "encoder/fast/thread_team.h"

namespace ostrevane::fast {
namespace {

// Steps of the first range at which the stages report their progress.
constexpr uint32_t kProgressSteps = 128;

}  // namespace

bool PlanRounds(const uint8_t* input, uint32_t searched, const std::vector<Stretch>& stretches, uint32_t workers,
                RoundPlan& plan, IndexProgress& progress, uint32_t* choices) {
  if (!StartPlan(plan, searched, workers)) return false;
  // The first range reports the progress of all: a stage's share of the
  // units as its own share of its range is done.
  const uint64_t base = progress.done;
  const uint32_t firstEnd = plan.rangeBegin[1];
  const uint32_t step = std::max(kRangeAlign, firstEnd / kProgressSteps);
  RunOnWorkers(plan.ranges, [&](uint32_t t) {
    const uint32_t begin = plan.rangeBegin[t], end = plan.rangeBegin[t + 1];
    if (plan.ranges > 1) TouchChoicesOfRange(choices, begin, end, t + 1 == plan.ranges, stretches);
    if (t != 0) {
      CountPositions(input, stretches, plan, t, begin, end);
      return;
    }
    for (uint32_t from = 0; from < end; from += step) {
      const uint32_t to = std::min(end, from + step);
      CountPositions(input, stretches, plan, t, from, to);
      ShowIndexProgress(progress, PartDone(base, searched, to, end));
    }
  });
  FinishPlan(plan, workers);
  return true;
}

void PlaceRound(const uint8_t* input, const std::vector<Stretch>& stretches, const RoundPlan& plan,
                uint32_t round, PlacedRound& placed, uint32_t threads, SharedProgress& progress) {
  const uint64_t units = StartPlacing(plan, round, placed);
  auto placeRange = [&](uint32_t t) {
    const uint32_t begin = plan.rangeBegin[t], end = plan.rangeBegin[t + 1];
    if (t != 0) {
      PlacePositions(input, stretches, plan, round, placed, t, begin, end);
      return;
    }
    // The first range reports the progress, as in the first pass, by the
    // units each step adds: other workers may be reporting too.
    const uint32_t step = std::max(kRangeAlign, end / kProgressSteps);
    for (uint32_t from = 0; from < end; from += step) {
      const uint32_t to = std::min(end, from + step);
      PlacePositions(input, stretches, plan, round, placed, t, from, to);
      Report(&progress, PartDone(0, units, to, end) - PartDone(0, units, from, end));
    }
    if (end == 0) Report(&progress, units);
  };
  const uint32_t used = std::max(1u, std::min(threads, plan.ranges));
  RunOnWorkers(used, [&](uint32_t i) {
    for (uint32_t t = i; t < plan.ranges; t += used) placeRange(t);
  });
}

}  // namespace ostrevane::fast
