#include "encoder/fast/populate.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "encoder/fast/thread_team.h"
#include "platform/pages.h"

namespace ostrevane::fast {
namespace {

// Spans are widened to whole pages of the smallest size: a mapping's
// length is rounded up to its pages, so the widened span stays inside it.

// Chunks are cut where the offset is a multiple of this (a multiple of
// the 2 MiB huge page), so that each reports after some milliseconds.
constexpr size_t kChunkBytes = size_t{32} << 20;

struct Chunk {
  uint8_t* begin;
  size_t bytes;
};

std::vector<Chunk> ChunksOf(const std::vector<FreshBytes>& spans) {
  std::vector<Chunk> chunks;
  for (const FreshBytes& s : spans) {
    if (s.begin >= s.end) continue;
    uint8_t* const base = static_cast<uint8_t*>(s.mapping);
    const size_t end = (s.end + kSmallestPage - 1) / kSmallestPage * kSmallestPage;
    for (size_t at = s.begin / kSmallestPage * kSmallestPage; at < end;) {
      const size_t next = std::min(end, (at / kChunkBytes + 1) * kChunkBytes);
      chunks.push_back({base + at, next - at});
      at = next;
    }
  }
  return chunks;
}

}  // namespace

double PopulateReporting(const std::vector<FreshBytes>& spans, uint32_t workers, IndexProgress& progress,
                         double laterSeconds) {
  const std::vector<Chunk> chunks = ChunksOf(spans);
  if (chunks.empty()) return progress.to;
  uint64_t bytes = 0;
  for (const Chunk& c : chunks) bytes += c.bytes;
  // The stage's units are its estimated share of the time up to the
  // line's end: after each chunk, its time so far against that and the
  // time its other bytes take at the pace so far, and `laterSeconds`.
  // (Some chunks may be resident already, recycled, and go fast.)
  const int32_t from = progress.to;
  constexpr uint64_t kWhole = uint64_t{1} << 30;
  StartIndexStage(progress, from, 100, kWhole);
  std::mutex lock;
  uint64_t touched = 0;
  double share = 0;
  std::atomic<size_t> next{0};
  const uint32_t team = static_cast<uint32_t>(std::min<size_t>(std::max(1u, workers), chunks.size()));
  // One thread alone faults a chunk in one call, which spares the kernel
  // a trap per page (fresh small pages on one thread, 128 MiB: 49-75 ms
  // populated, 64-91 ms touched); several touch theirs, as such calls on
  // one mapping go one at a time (platform/pages.h).
  const auto populate = team == 1 ? PopulateForWriting : TouchForWriting;
  RunOnWorkers(team, [&](uint32_t) {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < chunks.size();) {
      populate(chunks[i].begin, chunks[i].bytes);
      std::lock_guard<std::mutex> held(lock);
      touched += chunks[i].bytes;
      const double spent = SecondsInStage(progress);
      const double left = spent * static_cast<double>(bytes - touched) / static_cast<double>(touched);
      share = std::max(share, spent / (spent + left + laterSeconds));
      ShowIndexProgress(progress, static_cast<uint64_t>(share * kWhole));
    }
  });
  // Its last share is its largest, so the percentage shown is not past it.
  return from + share * (100 - from);
}

void TouchChoicesOfRange(uint32_t* choices, uint32_t begin, uint32_t end, bool last,
                         const std::vector<Stretch>& stretches) {
  uint8_t* const bytes = reinterpret_cast<uint8_t*>(choices);
  const size_t first = size_t{begin} * sizeof *choices / kSmallestPage * kSmallestPage;
  const size_t stop =
      last ? size_t{end} * sizeof *choices : size_t{end} * sizeof *choices / kSmallestPage * kSmallestPage;
  OutsideStretches(stretches, begin, end, [&](uint32_t from, uint32_t to) {
    const size_t a = std::max(first, size_t{from} * sizeof *choices / kSmallestPage * kSmallestPage);
    const size_t b = std::min(stop, (size_t{to} * sizeof *choices + kSmallestPage - 1) / kSmallestPage * kSmallestPage);
    if (from < to && a < b) TouchForWriting(bytes + a, b - a);
  });
}

}  // namespace ostrevane::fast
