// The "Indexing" line the fast encoder shows before the design's pass: one
// percentage over all its stages, from 0, rewritten in place. The work is
// counted in units (a position counted, placed or worked through, each
// weighing about what it costs), and each percentage is shown once, in
// order, as the work reaches it; one thread at a time reports, so the
// lines are the same at every count. Only when they come depends on the
// units: each stage's share of the line should be its share of the time,
// so that the line never stands still for long.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "encoder/progress.h"

namespace ostrevane::fast {

struct IndexProgress {
  ProgressSink console;
  // The current stage: its units, those done, and its share of the line.
  uint64_t total = 1;
  uint64_t done = 0;
  int32_t from = 0, to = 100;
  int32_t lastShown = -1;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
};

// Starts a stage of `units` units that takes the line from `from` to `to`
// percent.
inline void StartIndexStage(IndexProgress& ip, int32_t from, int32_t to, uint64_t units) {
  ip.from = from;
  ip.to = to;
  ip.total = units == 0 ? 1 : units;
  ip.done = 0;
  ip.began = std::chrono::steady_clock::now();
}

// Starts a stage that takes the line from `from`, which may lie between
// two percentages (where the stage before stopped), to `to` percent: its
// units begin as many as `from`'s part of its first percentage takes.
inline void StartIndexStageAt(IndexProgress& ip, double from, int32_t to, uint64_t units) {
  const int32_t whole = static_cast<int32_t>(from);
  const double part = from - whole;
  const uint64_t ahead = to - from > 0 ? static_cast<uint64_t>(static_cast<double>(units) * part / (to - from)) : 0;
  StartIndexStage(ip, whole, to, units + ahead);
  ip.done = ahead;
}

// The seconds since the current stage began.
inline double SecondsInStage(const IndexProgress& ip) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - ip.began).count();
}

// Sets the stage's units done (they never go back) and shows the
// percentages it has reached.
void ShowIndexProgress(IndexProgress& ip, uint64_t done);

inline void AdvanceIndexProgress(IndexProgress& ip, uint64_t units) { ShowIndexProgress(ip, ip.done + units); }

// The units done when `part` of `whole` of a stage worth `units` units,
// begun at `base`, is done.
// (In 128 bits: a large group's units times its entries pass 2^64.)
inline uint64_t PartDone(uint64_t base, uint64_t units, uint64_t part, uint64_t whole) {
  return base + (whole == 0 ? units : static_cast<uint64_t>(static_cast<unsigned __int128>(units) * part / whole));
}

// The progress as the workers share it: any of them reports the units it
// has worked through, one at a time.
struct SharedProgress {
  IndexProgress* progress = nullptr;
  std::mutex lock;
};

inline void Report(SharedProgress* shared, uint64_t units) {
  if (shared == nullptr || units == 0) return;
  std::lock_guard<std::mutex> held(shared->lock);
  AdvanceIndexProgress(*shared->progress, units);
}

// A piece of work's share of the units: the scheduling hands it out, the
// work says only how far it has come in its own terms (entries passed,
// steps of a split), and the share turns that into units. The shares of
// a piece's parts add up to its own. One thread reports to a share.
struct ProgressShare {
  SharedProgress* to = nullptr;
  uint64_t units = 0;
  uint64_t reported = 0;

  // The share of parts [begin, end) of `whole`.
  ProgressShare Part(uint64_t begin, uint64_t end, uint64_t whole) const {
    return {to, PartDone(0, units, end, whole) - PartDone(0, units, begin, whole)};
  }
  // `done` of `whole` parts are done (never fewer than before).
  void Reach(uint64_t done, uint64_t whole) {
    const uint64_t at = PartDone(0, units, done, whole);
    Report(to, at - reported);
    reported = at;
  }
  void Finish() { Reach(1, 1); }
};

}  // namespace ostrevane::fast
