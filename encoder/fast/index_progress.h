// The "Indexing" line the fast encoder shows before the design's pass: one
// percentage over its passes, rewritten in place.
#pragma once

#include <cstdint>
#include <cstdio>

namespace ostrevane::fast {

struct IndexProgress {
  FILE* console;
  uint32_t passesDone;
  uint32_t passesTotal;
  int32_t lastShown;
};

// Shows the percentage when it has changed: `done` of `total` through the
// current pass, after passesDone whole passes.
void ShowIndexProgress(IndexProgress& ip, uint64_t done, uint64_t total);

}  // namespace ostrevane::fast
