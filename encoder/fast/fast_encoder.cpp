// The fast encoder: the same greedy pass over the same cascade as the
// reference, with every search answered from exact gram dictionaries built
// in a few passes over the input instead of by rescanning windows.
//
// The pipeline, in the order the data flows, each file of encoder/fast/
// by its role:
//  1. runs:        long stretches of one byte or a short period: most of
//                  their positions take the first attempt by rule, and
//                  enter no group.
//  2. groups:      the positions into groups by their first four bytes,
//                  and the groups into rounds: a first pass counts each
//                  range of positions, then each round's positions are
//                  placed, range by range.
//  3. small_group: a group of fewer than 2^16 entries is worked through
//                  in input order with one small dictionary per length.
//  4. large_group: a larger group decides its 4-byte grams alone and is
//                  split by its 8-byte grams, and so on (or, when one
//                  gram fills it, goes in one pass); on threads its parts
//                  spread over the spare helpers and its round's workers.
//  5. scatter:     each group's choices go back to their positions.
//  6. emit:        the shared greedy pass (encoder/stream_writer.h) reads
//                  each visited position's choice and writes the tokens,
//                  the counters and the console lines; with more than one
//                  thread, in chunks walked and written in pieces.
// Beside them, the scheduling, which decides only where and when the
// stages run, never what they compute:
//     schedule:       the first pass and the placing on the workers, a
//                     range each, with their progress steps; the emit's
//                     chunks and pieces side by side, and its lines.
//     populate:       fresh arrays made resident before or beside the
//                     passes that write all over them.
//     round_work:     each round's groups on the workers, within the
//                     memory budget, large ones in the background.
//     thread_team:    the helper threads and RunOnWorkers, the split of
//                     a stage's parts over them.
//     recycle:        the arrays (LargeArray) and the cache of blocks
//                     they take and give back within a compression.
//     index_progress: the "Indexing" line all stages report to.
//     choices:        the vocabulary: a position's choice, distance
//                     classes, entries.
// This file runs them in order. Every position's choice is the attempt
// that wins there should the parse visit it, and its distance;
// encoder/fast/choices.h says why one class per length decides it. The
// results never depend on the split, so neither does the stream.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/fast/choices.h"
#include "encoder/fast/emit.h"
#include "encoder/fast/groups.h"
#include "encoder/fast/index_progress.h"
#include "encoder/fast/populate.h"
#include "encoder/fast/recycle.h"
#include "encoder/fast/round_work.h"
#include "encoder/fast/runs.h"
#include "encoder/fast/schedule.h"
#include "encoder/fast/stage_trace.h"
#include "encoder/fast/thread_team.h"
#include "encoder/stream_writer.h"

namespace ostrevane {
namespace {

using namespace fast;

// The first pass's share of the "Indexing" line, about its share of the
// time; the rounds take the rest.
constexpr int32_t kCountingShare = 4;

// The seconds a unit of the rounds (round_work.h) takes on one worker,
// about. It sets the share of the line that populating takes before the
// rounds: estimated too high, the populating's percentages come too
// slowly; too low, the rounds' do, though less so, as the rounds take
// most of the time. On one thread on 1 GiB of the corpus's files in turn
// (in huge pages) a unit took 4.9-6.1 ns in 7 runs at load 2-5, and
// 7 ns on the real-world files (in small pages, where populating takes a
// fiftieth of the rounds' time). It used to be estimated from the first
// pass's pace, but that pace did not follow the rounds': the first pass
// took 1.10 to 3.33 s in those runs, with no relation to the rounds'
// 60.5 to 74.4 s, and its estimate held the populating's percentages
// for 1.26-1.40 s (bench/progress_stages.py). Several workers are taken
// to divide the time, which only errs low.
constexpr double kRoundUnitSeconds = 4.5e-9;

double RoundSecondsFor(uint64_t roundUnits, uint32_t workers) {
  return kRoundUnitSeconds * static_cast<double>(roundUnits) / std::max(1u, workers);
}

// Fewer workers than this populate the fresh arrays before the rounds.
// More fault them in by their first writes, side by side with the work:
// that keeps the line moving too (at most 0.3 s between its updates on a
// 304 MB input, at 4 and at 15 workers), while a populating pass that
// they all wait for cost 0.6 s more in all on 15. On one worker the
// faults are the same work either way, and on two they held the line
// for 1.2 s.
constexpr uint32_t kPopulateBelowWorkers = 4;

// The fresh arrays that the rounds write: the round array, and the
// choices of the positions that enter a group (a stretch's unentered
// positions get none).
std::vector<FreshBytes> FreshArrays(const PlacedRound& placed, uint32_t* choices, uint32_t searched,
                                    const std::vector<Stretch>& stretches) {
  std::vector<FreshBytes> fresh = {{placed.others.data, 0, placed.others.count * sizeof(Entry)}};
  uint32_t p = 0;
  for (const Stretch& s : stretches) {
    const uint32_t from = std::clamp(s.ruledBegin, p, searched), to = std::clamp(s.unenteredEnd, p, searched);
    fresh.push_back({choices, size_t{p} * sizeof *choices, size_t{from} * sizeof *choices});
    p = to;
  }
  fresh.push_back({choices, size_t{p} * sizeof *choices, size_t{searched} * sizeof *choices});
  return fresh;
}

// The order the rounds go in. One worker takes them in turn. Several take
// first the rounds whose largest large group is largest, so that those
// groups run in the background beside the rest instead of ending the
// work alone; the choices do not depend on the order.
std::vector<uint32_t> RoundOrder(const RoundPlan& plan, uint32_t workers) {
  std::vector<uint32_t> order(RoundCount(plan));
  for (uint32_t r = 0; r < order.size(); ++r) order[r] = r;
  if (workers <= 1) return order;
  std::vector<uint64_t> largest(order.size(), 0);
  for (uint32_t r = 0; r < order.size(); ++r) {
    for (uint32_t g = FirstGroupOf(plan, r); g < EndGroupOf(plan, r); ++g) {
      if (IsLargeGroup(plan, g)) largest[r] = std::max<uint64_t>(largest[r], plan.count[g]);
    }
  }
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return largest[a] != largest[b] ? largest[a] > largest[b] : a < b; });
  return order;
}

// Frees a large array, its pages given back side by side first, on
// `threads`: on one thread alone, unmapping the round arrays of
// python.tar at 15 threads took 15 ms of a 0.9 s run, and its round
// bytes as long again, before the last round could start.
template <typename T>
void FreeSideBySide(LargeArray<T>& a, uint32_t threads) {
  if (threads > 1) DiscardSideBySide(a.data, a.count * sizeof(T), threads);
  a.Free();
}

// The entries that the rounds from order[k] on place at most, for each k.
std::vector<uint64_t> EntriesFrom(const RoundPlan& plan, const std::vector<uint32_t>& order) {
  std::vector<uint64_t> most(order.size() + 1, 0);
  for (size_t k = order.size(); k-- > 0;) {
    uint64_t entries = 0;
    for (uint32_t g = FirstGroupOf(plan, order[k]); g < EndGroupOf(plan, order[k]); ++g) entries += plan.count[g];
    most[k] = std::max(most[k + 1], entries);
  }
  return most;
}

// Every searched position's choice, round by round and group by group:
// the workers work through the groups, as many as the memory holds once
// the plan shows how large they are (WorkersWithin), and all `threads`
// count and place the positions, which takes no more memory and is
// bound by the first touch of fresh pages.
bool DecideEveryPosition(const uint8_t* input, uint32_t searched, const std::vector<Stretch>& stretches,
                         uint32_t* choices, const uint8_t* decide, uint32_t threads, IndexProgress& progress) {
  RoundPlan plan;
  if (!PlanRounds(input, searched, stretches, threads, plan, progress, choices)) return false;
  TraceStage("counted");
  const uint32_t workers = WorkersWithin(threads, plan);
  PlacedRound placed;
  if (!StartRounds(plan, placed)) return false;
  // The round arrays and the choices are written all over from the first
  // steps on: with few workers they are made resident first, with the
  // share of the line that their time takes beside the rounds'.
  const std::vector<FreshBytes> fresh =
      workers < kPopulateBelowWorkers ? FreshArrays(placed, choices, searched, stretches) : std::vector<FreshBytes>{};
  const uint64_t roundUnits = RoundUnits(plan);
  TraceStage("rounds started");
  const double populated = PopulateReporting(fresh, workers, progress, RoundSecondsFor(roundUnits, workers));
  TraceStage("populated");
  StartIndexStageAt(progress, populated, 100, roundUnits);
  Workers w;
  if (!StartWorkers(w, workers, input, choices, decide, searched, progress)) return false;
  const std::vector<uint32_t> order = RoundOrder(plan, workers);
  const std::vector<uint64_t> entriesFrom = EntriesFrom(plan, order);
  for (size_t k = 0; k < order.size(); ++k) {
    const uint32_t r = order[k];
    // On several workers the round of the largest group goes first, and
    // the round array is as long as it: once the rounds left need half
    // of it or less, a shorter one takes its place (python.tar: its 8.7M-
    // entry group's round took 46 MB, the others 4 MB at most). The
    // background groups have their own copies of their entries by now.
    if (k != 0 && 2 * entriesFrom[k] <= placed.others.count) {
      FreeSideBySide(placed.others, threads);
      if (!placed.others.Allocate(std::max<uint64_t>(1, entriesFrom[k]))) return false;
    }
    // Large groups of earlier rounds may still run beside the placing.
    PlaceRound(input, stretches, plan, r, placed, FreeWorkers(w) + (threads - workers), w.shared);
    TraceStage("placed");
    // The round planes go once the last round is placed: an input that one
    // group fills then works through it without them.
    if (k + 1 == order.size()) FreeSideBySide(plan.roundPlanes, threads);
    if (!DecideRound(w, plan, placed, r)) return false;
    TraceStage("decided");
  }
  const bool finished = FinishBackground(w);
  TraceStage("background finished");
  // Each worker's arrays go back on a thread of their own, side by side
  // (recycle.h): on one thread they took 20-27 ms of a 0.45 s run.
  RunOnWorkers(static_cast<uint32_t>(w.each.size()), [&](uint32_t i) { w.each[i].reset(); });
  FreeSideBySide(placed.others, threads);
  TraceStage("workers released");
  return finished;
}

constexpr uint32_t kTeamFrom = 1u << 20;

// Fewer positions than this entering a group (a long run or period) are
// decided on one thread: each round then holds a few of them, and on
// threads every round still paid its placing's and deciding's barriers
// (zeros.bin at 15 threads: about 20 rounds of 0.2-0.3 ms, 4-5 ms in
// all, 0.5 ms on one). Groups of this size take about 3 ms on one thread.
constexpr uint64_t kFewEntered = 1u << 15;

// The threads that decide the positions: one where few enter a group.
uint32_t DecidingThreads(uint32_t workers, uint32_t searched, const std::vector<fast::Stretch>& stretches) {
  return searched - fast::UnenteredCount(stretches) < kFewEntered ? 1 : workers;
}

constexpr uint32_t kHugePagesFrom = 1u << 28;

CompressResult CompressOrThrow(const uint8_t* input, uint32_t size, uint8_t* output, EncoderStats& stats,
                               ProgressSink console, uint32_t threads) {
  // Positions p with p + 33 < n are searched, and every occurrence that
  // can answer them lies below that limit too. The passes read gram bytes
  // up to 16 past those positions, inside the input.
  const uint32_t searched = size > kUnsearchedTail ? size - kUnsearchedTail : 0;
  // The arrays that groups free wait for the next ones, up to a quarter
  // of a byte per position, at every thread count: on one thread, in
  // small pages, that gained 0-20% on inputs of 15 to 45 MB. One thread
  // maps its randomly accessed arrays in huge pages from kHugePagesFrom
  // positions on, where 1 GiB measured 11-20% faster in them
  // (recycle.cpp); the crossover between 58 MB and 1 GiB was not sought.
  fast::TraceStage("encoder entered");
  const uint32_t workers = fast::WorkersFor(threads);
  fast::RecycleScope recycling(uint64_t{searched} / 4, workers == 1 && searched >= kHugePagesFrom);
  // What the cascade decides at each searched position.
  fast::LargeArray<uint32_t> choices;
  std::vector<fast::Stretch> stretches;
  // With more than one thread, the helpers are started once for every
  // stage of the compression; below 1 MiB each stage starts its own, as
  // few split their work there.
  std::optional<fast::ThreadTeam> team;
  if (workers > 1 && size >= kTeamFrom) team.emplace(workers - 1);
  fast::TraceStage("team started");
  uint32_t deciders = 1;
  if (searched > 0) {
    static const std::vector<uint8_t> decide = fast::BuildDecisionTable();
    // The "Indexing" line counts every position once, and each that enters
    // a group twice more: placed, and worked through.
    fast::IndexProgress progress;
    progress.console = console;
    fast::StartIndexStage(progress, 0, kCountingShare, searched);
    fast::ShowIndexProgress(progress, 0);
    fast::TraceStage("start");
    stretches = fast::FindStretches(input, size, searched, workers);
    fast::TraceStage("stretches");
    if (!choices.Allocate(searched)) return {0, false};
    deciders = DecidingThreads(workers, searched, stretches);
    if (!DecideEveryPosition(input, searched, stretches, choices.data, decide.data(), deciders, progress)) {
      return {0, false};
    }
    fast::TraceStage("round arrays freed");
  }

  const uint32_t* const decided = choices.data;
  const auto plain = [decided](uint32_t p) {
    const uint32_t choice = decided[p];
    const uint32_t attempt = choice & fast::kChoiceAttemptMask;
    if (attempt == fast::kChoiceLiteral) return MatchChoice{false, 0, 0};
    return MatchChoice{true, attempt, fast::ChoiceDistance(choice)};
  };
  const auto mended = [&](uint32_t) { return fast::StretchChooser{input, decided, &stretches}; };
  const std::vector<uint32_t> begins = EmitChunkBegins(size, workers, stretches);
  const std::vector<fast::Stretch> cut = workers > 1 ? fast::RuledSpansToCut(stretches, size, workers)
                                                     : std::vector<fast::Stretch>{};
  uint32_t produced;
  if (begins.size() > 1 || !cut.empty()) {
    produced = stretches.empty()
        ? fast::EncodeGreedyInChunks(input, size, output, stats, console, begins, [&](uint32_t) { return plain; })
        : fast::EncodeGreedyInChunks(input, size, output, stats, console, begins, mended, cut, workers);
  } else {
    produced = stretches.empty() ? EncodeGreedy(input, size, output, stats, console, plain)
                                 : EncodeGreedy(input, size, output, stats, console, mended(0));
  }
  // The choices' pages go back side by side too (26 ms of the same run
  // on one thread). Where few positions entered a group, few of them were
  // ever written, and the threads' wake-up cost more than it saved
  // (zeros.bin at 15 threads: 0.4-0.5 ms).
  fast::TraceStage("emitted");
  if (deciders > 1) fast::DiscardSideBySide(choices.data, choices.count * sizeof *choices.data, workers);
  fast::TraceStage("discarded");
  return {produced, true};
}

}  // namespace

CompressResult CompressBuffer(const uint8_t* input, uint32_t size, uint8_t* output,
                              EncoderStats& stats, ProgressSink console, uint32_t threads) {
  // Memory or a thread refused inside the standard containers and thread
  // calls ends the compression as failed, like the encoder's own arrays
  // refused. The output is still untouched then: the emit makes its
  // allocations before it writes.
  try {
    const CompressResult r = CompressOrThrow(input, size, output, stats, console, threads);
    fast::TraceStage("encoder left");
    return r;
  } catch (const std::bad_alloc&) {
    return {0, false};
  } catch (const std::system_error&) {
    return {0, false};
  }
}

}  // namespace ostrevane
