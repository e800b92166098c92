// The "Indexing" line the fast encoder shows before the design's pass: one
// percentage over all its stages, from 0, rewritten in place. The work is
// counted in units (a position counted, placed or worked through), and
// each percentage is shown once, in order, as the work reaches it; one
// thread at a time reports, so the lines are the same at every count.
#pragma once

#include <cstdint>
#include <cstdio>

namespace ostrevane::fast {

struct IndexProgress {
  FILE* console = nullptr;
  uint64_t total = 1;  // units of work in all
  uint64_t done = 0;
  int32_t lastShown = -1;
};

// Sets the units done (they never go back) and shows the percentage when
// it has changed.
void ShowIndexProgress(IndexProgress& ip, uint64_t done);

inline void AdvanceIndexProgress(IndexProgress& ip, uint64_t units) { ShowIndexProgress(ip, ip.done + units); }

// The units done when `part` of `whole` of a stage worth `units` units,
// begun at `base`, is done.
inline uint64_t PartDone(uint64_t base, uint64_t units, uint64_t part, uint64_t whole) {
  return base + (whole == 0 ? units : units * part / whole);
}

}  // namespace ostrevane::fast
