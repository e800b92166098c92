// Fresh arrays made resident before the passes that write all over them.
//
// A large array is only mapped when it is allocated: the first write to
// each of its pages faults the page in, and the kernel zeroes it then. A
// pass whose first steps write everywhere in such an array (round 0's
// placing in the round arrays, a large group's first parts in the
// choices) would take all those faults at once: seconds on a large input,
// with nothing to show for them. Populated first, a chunk at a time, the
// same pages cost no more, and the "Indexing" line moves while they do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/fast/index_progress.h"
#include "encoder/fast/runs.h"

namespace ostrevane::fast {

// Bytes [begin, end) of a mapping from AllocateLarge whose contents are
// still zero, or do not matter.
struct FreshBytes {
  void* mapping;
  size_t begin, end;
};

// Makes the spans resident and writable, chunk by chunk on up to `workers`
// threads, as a stage of `progress` from the end of the one before. How
// fast fresh pages come differs by tens of times from one moment to the
// next on a virtual machine, so the stage's share of the line is its
// share of the time as measured while it goes, beside `laterSeconds`,
// the estimated time of the work that follows it up to the line's end.
// Returns the percentage where that work starts (between two, as a rule):
// the end of the stage before when there is nothing to populate.
double PopulateReporting(const std::vector<FreshBytes>& spans, uint32_t workers, IndexProgress& progress,
                       double laterSeconds);

// Makes the choices of positions [begin, end) resident that enter a
// group (a stretch's unentered positions take none), in whole pages from
// the first that begins in the range to the last that begins in it (to
// the array's end for the `last` range): ranges side by side then never
// take the first touch of one page both.
void TouchChoicesOfRange(uint32_t* choices, uint32_t begin, uint32_t end, bool last,
                         const std::vector<Stretch>& stretches);

}  // namespace ostrevane::fast
