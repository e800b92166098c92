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

namespace ostrevane::fast {

// Bytes [begin, end) of a mapping from AllocateLarge whose contents are
// still zero, or do not matter.
struct FreshBytes {
  void* mapping;
  size_t begin, end;
};

// The progress units of populating `spans`: about what placing or working
// through positions costs in the same time.
uint64_t PopulateUnits(const std::vector<FreshBytes>& spans);

// Makes the spans resident and writable, chunk by chunk on up to `workers`
// threads, each chunk reporting its units to `progress` once it is done.
void PopulateReporting(const std::vector<FreshBytes>& spans, uint32_t workers, IndexProgress& progress);

}  // namespace ostrevane::fast
