// Where the first pass, the rounds' placing and the emit run: the ranges
// of positions and the emit's chunks on the workers, the pages made
// resident beside them, and the progress they report.
//
// Takes: the input's stretches, a plan (groups.h) and the threads; for the
// emit, its chunks (emit.h) and a chooser per chunk.
// Produces: the plan counted, each round's entries placed, and the stream
// with its counters and console lines.
// Invariant: each range is counted and placed by one thread alone, and
// ranges write disjoint counters and entries, so the plan and the
// entries do not depend on the number of threads; the progress is
// reported by the first range alone, in steps of its share, so the lines
// do not either. The emit's pieces write disjoint bytes, and its lines
// are printed once all are written, in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "encoder/fast/emit.h"
#include "encoder/fast/groups.h"
#include "encoder/fast/index_progress.h"
#include "encoder/fast/runs.h"
#include "encoder/fast/stage_trace.h"
#include "encoder/fast/thread_team.h"
#include "encoder/stream_writer.h"

namespace ostrevane::fast {

// The first pass on up to `workers` threads, a range each: counts the
// groups and notes each position's round. Counting a position is a unit
// of `progress`. With more than one range, each range also makes its
// share of `choices` resident (the pages of the positions that enter a
// group), which the groups' workers would otherwise fault in at random,
// round 0 paying for all.
bool PlanRounds(const uint8_t* input, uint32_t searched, const std::vector<Stretch>& stretches, uint32_t workers,
                RoundPlan& plan, IndexProgress& progress, uint32_t* choices);

// Places round `round`'s positions, the ranges on up to `threads` threads
// (each range on one of them). Placing a position is a unit of
// `progress`, which workers of earlier rounds may still be reporting to.
void PlaceRound(const uint8_t* input, const std::vector<Stretch>& stretches, const RoundPlan& plan,
                uint32_t round, PlacedRound& placed, uint32_t threads, SharedProgress& progress);

// EncodeGreedy, on the workers: `begins` are the chunks' first positions,
// ascending from 0 and below n, one worker each; make(p) gives a chooser
// for ascending positions from p. The chooser answers the ruled
// positions of the stretches `ruled` with the first attempt; those of at
// least 2 kRuledPiece are written in up to `parts` pieces each.
template <typename MakeChooser>
uint32_t EncodeGreedyInChunks(const uint8_t* input, uint32_t n, uint8_t* output, EncoderStats& stats,
                              ProgressSink console, const std::vector<uint32_t>& begins, MakeChooser&& make,
                              const std::vector<Stretch>& ruled = {}, uint32_t parts = 1) {
  std::vector<EmitChunk> chunks = EmitChunksAt(n, begins);
  const uint32_t k = static_cast<uint32_t>(chunks.size());
  // One chunk (an input a long ruled span fills) is the real parse
  // alone: it has no starts to record or walks to meet.
  if (k > 1) {
    RunOnWorkers(k, [&, n](uint32_t c) {
      if (c != 0) RecordChunkStart(chunks[c], make(chunks[c].begin), n);
    });
    TraceStage("emit: steps recorded");
    RunOnWorkers(k - 1, [&, n](uint32_t c) { WalkToNextChunk(chunks[c], chunks[c + 1], make(chunks[c].begin), n); });
    TraceStage("emit: walks met");
  }
  std::vector<EmitPiece> pieces = CutPieces(chunks, n, make);
  if (AnyRuledSpanWorthSplitting(ruled)) {
    // Each piece walks to the long ruled spans it holds, to cut them.
    std::vector<std::vector<RuledEntry>> entries(pieces.size());
    RunOnWorkers(static_cast<uint32_t>(pieces.size()), [&, n](uint32_t i) {
      entries[i] = RuledEntriesOf(pieces[i], ruled, make(pieces[i].begin), n);
    });
    std::vector<EmitPiece> cut;
    for (size_t i = 0; i < pieces.size(); ++i) CutAtRuledEntries(pieces[i], entries[i], parts, cut);
    pieces = std::move(cut);
  }
  TraceStage("emit: pieces cut");
  // The steps that pass a progress mark note where they end, for the
  // lines below.
  std::vector<uint32_t> marks(n / kProgressStep + 1, 0);
  // As many writers as chunks or parts, each taking the next piece left:
  // a long ruled span's pieces come on top of the chunks' (a part past
  // the team's helpers would run on the caller's thread after the rest).
  const uint32_t writers = static_cast<uint32_t>(std::min<size_t>(pieces.size(), std::max(k, parts)));
  std::atomic<uint32_t> nextPiece{0};
  RunOnWorkers(writers, [&](uint32_t) {
    for (uint32_t i; (i = nextPiece.fetch_add(1, std::memory_order_relaxed)) < pieces.size();) {
      WritePiece(input, n, output, pieces[i], make(pieces[i].begin), marks.data());
    }
  });
  TraceStage("emit: pieces written");
  assert(pieces.back().end == n);
  const uint32_t produced = AddPieceCounters(pieces, stats);
  // The progress lines of the whole pass, in order: every mark is passed
  // once, by a step ending 0 to 15 bytes beyond it.
  const float divisor = ProgressDivisor(n);
  for (uint32_t mark = 1; mark < marks.size(); ++mark) {
    ProgressCheck(stats, mark * kProgressStep - 1, marks[mark], divisor, console);
  }
  PrintFinalReport(stats, console);
  return produced;
}

}  // namespace ostrevane::fast
