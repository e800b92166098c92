#include "encoder/fast/populate.h"

#include <algorithm>
#include <atomic>

#include "encoder/fast/thread_team.h"
#include "platform/pages.h"

namespace ostrevane::fast {
namespace {

// Spans are widened to whole pages of the smallest size: a mapping's
// length is rounded up to its pages, so the widened span stays inside it.

// Chunks are cut where the offset is a multiple of this (a multiple of
// the 2 MiB huge page), so that each reports after some milliseconds.
constexpr size_t kChunkBytes = size_t{32} << 20;

// Populating this many bytes costs about what one unit of the rounds
// does (a position placed or worked through, some 20 ns on one worker),
// when pages come at 0.8 GB/s. That was the median on the development
// machine, a virtual one whose host backs memory anew once it has been
// given back: its fresh pages came at 0.25 to over 10 GB/s. At the slow
// end a percentage of a 304 MB input's line takes about 0.6 s; where
// pages come fast the line merely runs ahead for a moment.
constexpr size_t kBytesPerUnit = 16;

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

uint64_t PopulateUnits(const std::vector<FreshBytes>& spans) {
  uint64_t units = 0;
  for (const Chunk& c : ChunksOf(spans)) units += c.bytes / kBytesPerUnit;
  return units;
}

void PopulateReporting(const std::vector<FreshBytes>& spans, uint32_t workers, IndexProgress& progress) {
  const std::vector<Chunk> chunks = ChunksOf(spans);
  SharedProgress shared;
  shared.progress = &progress;
  std::atomic<size_t> next{0};
  RunOnWorkers(static_cast<uint32_t>(std::min<size_t>(std::max(1u, workers), chunks.size())), [&](uint32_t) {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < chunks.size();) {
      TouchForWriting(chunks[i].begin, chunks[i].bytes);
      Report(&shared, chunks[i].bytes / kBytesPerUnit);
    }
  });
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
