// The greedy emit in chunks: the steps of each chunk's walk, as functions
// of one chunk or piece each, which the scheduling (schedule.h,
// EncodeGreedyInChunks) runs side by side.
//
// Takes: a chooser that answers the cascade at any searched position (the
// same answers EncodeGreedy would get), the input, and the chunks the
// positions are cut into, one walk each (EmitChunkBegins).
// Produces: the stream and the counters of EncodeGreedy
// (encoder/stream_writer.h), byte for byte, and where each progress mark
// was passed.
// Invariant: the parse is a function of the position it stands at, so two
// walks that stand at one position go on together, and they differ only
// in the open literal run's count until the first match closes it (a
// stretch of k literals takes the same bytes but for its headers, which
// follow from the count it starts with). Each chunk's own walk is
// recorded for its first steps; the walk of the chunk before it, which is
// the real parse, meets it there, and the first position they share cuts
// the stream into pieces that the workers write side by side, each at its
// offset and with the real parse's open run there, whose header the
// piece before leaves to it.
//
// A walk that never meets the next chunk's (two parses out of step across
// a long stretch of matches of one length) goes on through that chunk
// too: its piece is longer, the stream the same. A long stretch's ruled
// positions, where every step is the first attempt, are cut once more
// where the real parse enters them (RuledEntriesOf), into pieces whose
// positions and offsets follow from that entry.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "encoder/cascade.h"
#include "encoder/fast/runs.h"
#include "encoder/fast/stage_trace.h"
#include "encoder/stats.h"
#include "encoder/stream_writer.h"
#include "stream/format.h"

namespace ostrevane::fast {

// Where a walk of the parse stands: the next position, the bytes its
// tokens take so far, and the open literal run's count, as StreamWriter
// keeps them.
struct ParseWalk {
  uint32_t p = 0;
  uint32_t length = 0;
  uint32_t runCount = 0;
};

// A walk of `steps` first-attempt matches from w.
inline void StepRuled(ParseWalk& w, uint32_t steps) {
  w.p += steps * kCascade[0].matchLength;
  w.length += steps * kCascade[0].tokenSize;
  w.runCount = 0;
}

// The first-attempt matches a parse takes from p through ruled positions
// that end at ruledEnd.
inline uint32_t RuledStepsFrom(uint32_t p, uint32_t ruledEnd) {
  return (ruledEnd - p + kCascade[0].matchLength - 1) / kCascade[0].matchLength;
}

// One step of the parse from w.p, counting the bytes that EncodeGreedy
// writes for it; true when it is a match. A chooser that tells where the
// ruled positions under p end (StretchChooser::RuledEndAt) lets the walk
// cross them in one step: each is the first attempt's match.
template <typename Chooser>
inline bool StepWalk(ParseWalk& w, Chooser& choose, uint32_t n) {
  if constexpr (requires { choose.RuledEndAt(w.p); }) {
    const uint32_t ruledEnd = choose.RuledEndAt(w.p);
    if (ruledEnd > w.p) {
      StepRuled(w, RuledStepsFrom(w.p, ruledEnd));
      return true;
    }
  }
  MatchChoice c{false, 0, 0};
  if (w.p + kUnsearchedTail < n) c = choose(w.p);
  if (c.found) {
    const Attempt& a = kCascade[c.attempt];
    w.runCount = 0;
    w.length += a.tokenSize;
    w.p += a.matchLength;
    return true;
  }
  if (w.runCount == kLiteralRunMax) w.runCount = 0;
  if (w.runCount == 0) ++w.length;  // the run's header
  ++w.length;
  ++w.runCount;
  ++w.p;
  return false;
}

// A recorded step of a chunk's own walk: where it stood, the bytes
// before it, the open run's count before it, and whether it was a match.
struct RecordedStep {
  uint32_t p;
  uint32_t lengthBefore;
  uint16_t runCountBefore;
  uint16_t match;
};

// The literal headers a stretch of k literals writes after a run count
// of `count` (0: no run open; 15: a full run, which the next literal
// closes), and the count after it.
inline uint32_t HeadersOfLiterals(uint32_t count, uint32_t k) {
  const uint32_t c = count == kLiteralRunMax ? 0 : count;
  if (k == 0) return 0;
  return c == 0 ? (k - 1) / kLiteralRunMax + 1 : (c + k - 1) / kLiteralRunMax;
}
inline uint32_t RunCountAfterLiterals(uint32_t count, uint32_t k) {
  const uint32_t c = count == kLiteralRunMax ? 0 : count;
  return k == 0 ? count : (c + k - 1) % kLiteralRunMax + 1;
}

// So many steps of each chunk's walk are recorded: about 100 KB of input,
// and 200 KB of memory per chunk.
constexpr size_t kRecordedSteps = 1u << 14;

struct EmitChunk {
  uint32_t begin = 0, end = 0;
  std::vector<RecordedStep> steps;  // its own walk's first steps, from `begin`
  // The walk from `begin` (from 0 for the first chunk) taken on into the
  // next chunk: where it meets that chunk's recorded walk, the step's
  // index there and the walk's state before it; else where it stopped
  // looking.
  bool met = false;
  uint32_t metStep = 0;
  ParseWalk atMeeting;
  ParseWalk stopped;
  // The first match of that walk past its recorded steps (kNoMatch when
  // it took none before it met or stopped).
  uint32_t firstMatchPast = kNoMatch;
  static constexpr uint32_t kNoMatch = UINT32_MAX;
};

// Steps w once, noting in `firstMatchPast` the position of its first
// match past position `watchFrom`.
template <typename Chooser>
inline void StepWatching(ParseWalk& w, Chooser& choose, uint32_t n, uint32_t watchFrom, uint32_t* firstMatchPast) {
  const uint32_t at = w.p;
  if (StepWalk(w, choose, n) && at > watchFrom && *firstMatchPast == EmitChunk::kNoMatch) *firstMatchPast = at;
}

// Walks w on until it stands where the next chunk's recorded walk does:
// true, with that step's index and w's state there. False when w passes
// the recorded steps first; w then stands where it stopped. The first
// match of w past `watchFrom` goes to `firstMatchPast`.
template <typename Chooser>
bool WalkToMeeting(ParseWalk& w, Chooser& choose, uint32_t n, const EmitChunk& next, uint32_t* step,
                   uint32_t watchFrom, uint32_t* firstMatchPast) {
  while (w.p < next.begin) StepWatching(w, choose, n, watchFrom, firstMatchPast);
  const std::vector<RecordedStep>& steps = next.steps;
  size_t i = 0;
  // Invariant: steps[0 .. i) stand before w.p; both walks only move
  // forward, so each recorded step is passed once.
  for (;;) {
    while (i < steps.size() && steps[i].p < w.p) ++i;
    if (i == steps.size()) return false;
    if (steps[i].p == w.p) break;
    StepWatching(w, choose, n, watchFrom, firstMatchPast);
  }
  *step = static_cast<uint32_t>(i);
  return true;
}

// A piece of the stream: the parse from `begin` (0, or where the walks
// met) to `end` (the next piece's begin, or the input's end), written
// from `offset`, with the real parse's open run of `runCount` literals
// at `begin`, whose header lies just before them.
struct EmitPiece {
  uint32_t begin, end, offset;
  uint32_t runCount = 0;
  uint32_t produced = 0;  // the output length at its end
  EncoderStats stats{};
};

// Writes one piece, as EncodeGreedy does, with its own counters; each
// step that passes a progress mark notes where it ends. The arguments
// come by value: read through the caller's frame, they were loaded again
// at every step, as the output's byte stores may alias them.
template <typename Chooser>
void WritePiece(const uint8_t* input, uint32_t n, uint8_t* output, EmitPiece& piece, Chooser choose,
                uint32_t* marks) {
  // Counted here and copied once: the pieces' records share cache lines.
  EncoderStats counted{};
  StreamWriter w{output, piece.offset, piece.offset - piece.runCount - 1, piece.runCount, &counted};
  const uint32_t end = piece.end;
  uint32_t p = piece.begin;
  assert(p < end && end <= n);
  // Invariant: p is on the parse and below `end` (a match's position, or
  // n), so the input bytes read are below n, choices are asked only where
  // EncodeGreedy asks them, and the bytes written lie in [offset, next
  // piece's offset), which the walks measured.
  while (p < end) {
    const uint32_t before = p;
    p = WriteChosen(w, input, n, p, choose);
    if (p % kProgressStep < before % kProgressStep) marks[p / kProgressStep] = p;
  }
  assert(p == end);
  // A run still open goes on into the next piece, which writes its
  // header; the input's end closes it.
  if (end == n) CloseRun(w);
  piece.produced = w.length;
  piece.stats = counted;
}

// The emit's chunks: one per worker, of kMinEmitChunk positions at least,
// none starting inside a stretch, where two walks can stay out of step
// to its end.
constexpr uint32_t kMinEmitChunk = 1u << 20;

inline std::vector<uint32_t> EmitChunkBegins(uint32_t n, uint32_t workers,
                                             const std::vector<Stretch>& stretches) {
  const uint32_t chunks = static_cast<uint32_t>(std::clamp<uint64_t>(n / kMinEmitChunk, 1, workers));
  std::vector<uint32_t> begins{0};
  size_t s = 0;
  for (uint32_t c = 1; c < chunks; ++c) {
    uint32_t b = static_cast<uint32_t>(uint64_t{n} * c / chunks);
    while (s < stretches.size() && stretches[s].end <= b) ++s;
    if (s < stretches.size() && stretches[s].begin <= b) b = stretches[s].end;
    if (b > begins.back() && b < n) begins.push_back(b);
  }
  return begins;
}

// The chunks that start at `begins` (ascending from 0, below n).
inline std::vector<EmitChunk> EmitChunksAt(uint32_t n, const std::vector<uint32_t>& begins) {
  const uint32_t k = static_cast<uint32_t>(begins.size());
  std::vector<EmitChunk> chunks(k);
  for (uint32_t c = 0; c < k; ++c) {
    chunks[c].begin = begins[c];
    chunks[c].end = c + 1 < k ? begins[c + 1] : n;
    assert(chunks[c].begin < chunks[c].end);
  }
  return chunks;
}

// Records the first steps of a chunk's own walk. (The first chunk's walk
// is the real parse and needs none.)
template <typename Chooser>
void RecordChunkStart(EmitChunk& chunk, Chooser choose, uint32_t n) {
  ParseWalk w{chunk.begin, 0, 0};
  chunk.steps.reserve(kRecordedSteps);
  while (w.p < chunk.end && chunk.steps.size() < kRecordedSteps) {
    RecordedStep s{w.p, w.length, static_cast<uint16_t>(w.runCount), 0};
    s.match = StepWalk(w, choose, n);
    chunk.steps.push_back(s);
  }
}

// Where a chunk's recorded steps end (0 when it recorded none).
inline uint32_t RecordedEnd(const EmitChunk& chunk) { return chunk.steps.empty() ? 0 : chunk.steps.back().p; }

// Walks a chunk's own walk through the chunk and on to where it meets
// the next chunk's recorded walk, or stops looking.
template <typename Chooser>
void WalkToNextChunk(EmitChunk& chunk, const EmitChunk& next, Chooser choose, uint32_t n) {
  ParseWalk w{chunk.begin, 0, 0};
  chunk.met = WalkToMeeting(w, choose, n, next, &chunk.metStep, RecordedEnd(chunk), &chunk.firstMatchPast);
  if (chunk.met) {
    chunk.atMeeting = w;
  } else {
    chunk.stopped = w;
  }
}

#ifdef OSTREVANE_STAGE_TRACE
// Trace builds only (stage_trace.h). With OSTREVANE_TRACE_PHASES set,
// walks the 16 start phases of each chunk but the first, from its begin
// to begin + 15, merging those that stand at one position, until all
// have merged or 64 MiB are passed, and prints how far that was: any
// walk that crosses the 16 positions stands on one of them, so where all
// have merged the real parse stands too. (On 1 GiB of the corpus's files
// in turn they did not merge within 64 MiB at 13 of 14 chunks: every
// step in a repeated copy of a file is a match of one length.)
template <typename MakeChooser>
void TraceStartPhases(const std::vector<EmitChunk>& chunks, uint32_t n, MakeChooser& make) {
  if (std::getenv("OSTREVANE_TRACE_PHASES") == nullptr) return;
  constexpr uint32_t kPhases = 16;
  for (size_t c = 1; c < chunks.size(); ++c) {
    const uint32_t begin = chunks[c].begin;
    const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(n, uint64_t{begin} + (64u << 20)));
    std::vector<ParseWalk> w;
    std::vector<decltype(make(begin))> choosers;
    for (uint32_t j = 0; j < kPhases && begin + j < n; ++j) {
      w.push_back({begin + j, 0, 0});
      choosers.push_back(make(begin + j));
    }
    // Steps the walk furthest back; walks that stand at one position
    // are one from there on, stepped by the first of them.
    for (;;) {
      const auto [lo, hi] = std::minmax_element(w.begin(), w.end(), [](const ParseWalk& a, const ParseWalk& b) { return a.p < b.p; });
      if (lo->p == hi->p || lo->p >= limit) break;
      const uint32_t at = lo->p;
      const size_t first = static_cast<size_t>(lo - w.begin());
      StepWalk(w[first], choosers[first], n);
      for (size_t j = first + 1; j < w.size(); ++j) {
        if (w[j].p == at) w[j] = w[first];
      }
    }
    std::vector<uint32_t> at;
    for (const ParseWalk& x : w) at.push_back(x.p);
    std::sort(at.begin(), at.end());
    const size_t left = static_cast<size_t>(std::unique(at.begin(), at.end()) - at.begin());
    std::fprintf(stderr, "trace emit: chunk %zu's start phases %s after %u bytes (%zu walks)\n", c,
                 left == 1 ? "merged" : "still apart", at.front() - begin, left);
  }
}
#endif

// The pieces of the stream, once every chunk's start is recorded and
// every walk has met the next or stopped: the real parse is the first
// chunk's walk, then each walk it meets in turn, which gives the pieces,
// their offsets and their open runs. A walk out of step goes on here, on
// the caller's thread; make(p) gives it a chooser from p.
template <typename MakeChooser>
std::vector<EmitPiece> CutPieces(const std::vector<EmitChunk>& chunks, uint32_t n, MakeChooser&& make) {
  const uint32_t k = static_cast<uint32_t>(chunks.size());
#ifdef OSTREVANE_STAGE_TRACE
  TraceStartPhases(chunks, n, make);
#endif
  // Where the real parse enters chunk c's walk, at its recorded step
  // `entered`, the two differ only in their run counts until that walk's
  // first match: its bytes up to the next meeting are corrected by the
  // headers of the literals before that match.
  std::vector<EmitPiece> pieces;
  uint32_t c = 0, begin = 0, offset = 0, runCount = 0;
  ParseWalk entered{0, 0, 0};  // chunk c's own walk where the real parse entered it
  uint32_t enteredStep = 0;
  uint32_t firstMatchPast = EmitChunk::kNoMatch;
  // The bytes the real parse writes from `begin` to where chunk c's walk
  // stands at `at`, and its run count there: the literals before that
  // walk's first match after `begin` take the real run's headers.
  const auto realSpan = [&](const ParseWalk& at, uint32_t* nextRunCount) {
    uint32_t length = at.length - entered.length;
    *nextRunCount = at.runCount;
    if (entered.runCount != runCount) {
      uint32_t firstMatch = at.p;
      const std::vector<RecordedStep>& own = chunks[c].steps;
      size_t m = enteredStep;
      while (m < own.size() && !own[m].match) ++m;
      if (m < own.size()) {
        firstMatch = std::min(firstMatch, own[m].p);
      } else if (firstMatchPast != EmitChunk::kNoMatch) {
        firstMatch = std::min(firstMatch, firstMatchPast);
      }
      const uint32_t literals = firstMatch - begin;
      length = length - HeadersOfLiterals(entered.runCount, literals) + HeadersOfLiterals(runCount, literals);
      if (firstMatch == at.p) *nextRunCount = RunCountAfterLiterals(runCount, literals);
    }
    return length;
  };
  for (;;) {
    if (c + 1 == k) {
      pieces.push_back({begin, n, offset, runCount});
      break;
    }
    bool met = chunks[c].met;
    uint32_t into = c + 1, step = chunks[c].metStep;
    ParseWalk at = chunks[c].atMeeting;
    firstMatchPast = chunks[c].firstMatchPast;
    if (!met) {
      // Out of step with the next chunk's walk: this one goes on through
      // that chunk, on one thread, to meet a later one. At each later
      // chunk's start where it stands in step with the real parse (a
      // match has closed the runs of both), it cuts a piece, so that its
      // writing still goes side by side.
      ParseWalk w = chunks[c].stopped;
      auto choose = make(w.p);
#ifdef OSTREVANE_STAGE_TRACE
      const uint32_t alone = w.p;
      const double started = TraceNow();
#endif
      for (into = c + 2; into < k; ++into) {
        while (w.p < chunks[into].begin) StepWatching(w, choose, n, RecordedEnd(chunks[c]), &firstMatchPast);
        uint32_t cutRunCount;
        const uint32_t length = realSpan(w, &cutRunCount);
        if (cutRunCount == w.runCount && w.p > begin && w.p < n) {
          pieces.push_back({begin, w.p, offset, runCount});
          offset += length;
          begin = w.p;
          runCount = cutRunCount;
          entered = w;
        }
        met = WalkToMeeting(w, choose, n, chunks[into], &step, RecordedEnd(chunks[c]), &firstMatchPast);
        if (met) break;
      }
#ifdef OSTREVANE_STAGE_TRACE
      std::fprintf(stderr, "trace emit: chunk %u's walk went on alone from %u to %u, %.3f s\n", c, alone, w.p,
                   TraceNow() - started);
#endif
      if (!met) {
        pieces.push_back({begin, n, offset, runCount});
        break;
      }
      at = w;
    }
    const RecordedStep& meeting = chunks[into].steps[step];
    uint32_t nextRunCount;
    const uint32_t length = realSpan(at, &nextRunCount);
    // (A walk that cut a piece at a chunk's start may meet that chunk's
    // walk right there: no piece lies between.)
    if (meeting.p > begin) pieces.push_back({begin, meeting.p, offset, runCount});
    offset += length;
    begin = meeting.p;
    runCount = nextRunCount;
    entered = {meeting.p, meeting.lengthBefore, meeting.runCountBefore};
    enteredStep = step;
    c = into;
  }
  return pieces;
}

// A long ruled stretch is a run of one token: from the first position of
// the parse on its ruled positions, every step takes the first attempt
// and writes its token, so the parse's position and output length at any
// later step follow from where it entered. Its tokens are cut into
// pieces of at least kRuledPiece positions, which the workers write side
// by side like any others.
constexpr uint32_t kRuledPiece = 1u << 18;

inline bool RuledSpanWorthSplitting(const Stretch& s) { return s.ruledEnd - s.ruledBegin >= 2 * kRuledPiece; }

inline bool AnyRuledSpanWorthSplitting(const std::vector<Stretch>& stretches) {
  return std::any_of(stretches.begin(), stretches.end(), RuledSpanWorthSplitting);
}

// A position outside the ruled spans takes about this many times as long
// to write as one inside (zeros.bin on one thread: 0.36 ns a position;
// 208 MB of the corpus's files in turn at 15 threads: about 2.5 ns of
// CPU time a position written; a rough figure, not a tuned one).
constexpr uint64_t kOtherOverRuled = 8;

// The ruled spans of an input of n positions worth cutting for `parts`
// writers: those whose tokens alone would take longer than an even share
// of the whole emit. Cutting others costs each piece a walk to them and
// gains nothing (on 208 MB of the corpus's files in turn, 25-35 ms).
inline std::vector<Stretch> RuledSpansToCut(const std::vector<Stretch>& stretches, uint32_t n, uint32_t parts) {
  uint64_t ruled = 0;
  for (const Stretch& s : stretches) ruled += s.ruledEnd - s.ruledBegin;
  const uint64_t work = ruled + (n - std::min<uint64_t>(n, ruled)) * kOtherOverRuled;
  std::vector<Stretch> cut;
  for (const Stretch& s : stretches) {
    if (RuledSpanWorthSplitting(s) && uint64_t{s.ruledEnd - s.ruledBegin} * parts > work) cut.push_back(s);
  }
  return cut;
}

// Where the real parse enters a long stretch's ruled positions: its state
// before that step (its length is the output offset there), and where the
// ruled positions end.
struct RuledEntry {
  ParseWalk at;
  uint32_t ruledEnd;
};

inline uint32_t RuledSteps(const RuledEntry& e) { return RuledStepsFrom(e.at.p, e.ruledEnd); }

// Walks a piece with the real parse's state at its start, noting where
// it enters each ruled span worth splitting that starts before its end,
// and crossing each such span at once. `ruled` are stretches whose ruled
// positions `choose` answers with the first attempt, in input order.
template <typename Chooser>
std::vector<RuledEntry> RuledEntriesOf(const EmitPiece& piece, const std::vector<Stretch>& ruled, Chooser choose,
                                       uint32_t n) {
  std::vector<RuledEntry> entries;
  auto s = std::upper_bound(ruled.begin(), ruled.end(), piece.begin,
                            [](uint32_t p, const Stretch& t) { return p < t.ruledEnd; });
  ParseWalk w{piece.begin, piece.offset, piece.runCount};
  // Invariant: w is the real parse at w.p, its length the output offset
  // there; the stretches before s end their ruled positions at or
  // before w.p.
  for (; s != ruled.end() && s->ruledBegin < piece.end; ++s) {
    if (!RuledSpanWorthSplitting(*s)) continue;
    while (w.p < s->ruledBegin && w.p < piece.end) StepWalk(w, choose, n);
    if (w.p >= piece.end) break;
    if (w.p >= s->ruledEnd) continue;
    const RuledEntry e{w, s->ruledEnd};
    entries.push_back(e);
    StepRuled(w, RuledSteps(e));
  }
  return entries;
}

// Appends `piece` to `out`, cut where the parse enters each of `entries`
// and then into up to `parts` runs of its ruled tokens, the last ending
// where the parse leaves the span. Cuts at or past the piece's end are
// left out.
inline void CutAtRuledEntries(const EmitPiece& piece, const std::vector<RuledEntry>& entries, uint32_t parts,
                              std::vector<EmitPiece>& out) {
  EmitPiece rest{piece.begin, piece.end, piece.offset, piece.runCount};
  const auto cut = [&](uint32_t at, uint32_t offset, uint32_t runCount) {
    if (at <= rest.begin || at >= piece.end) return;
    out.push_back({rest.begin, at, rest.offset, rest.runCount});
    rest = {at, piece.end, offset, runCount};
  };
  const Attempt& first = kCascade[0];
  for (const RuledEntry& e : entries) {
    const uint32_t steps = RuledSteps(e);
    const uint32_t runs = static_cast<uint32_t>(
        std::clamp<uint64_t>(uint64_t{steps} * first.matchLength / kRuledPiece, 1, std::max(parts, 1u)));
    cut(e.at.p, e.at.length, e.at.runCount);
    // After j of its steps the parse stands at at.p + j * matchLength,
    // with j tokens more written and no literal run open.
    for (uint32_t i = 1; i <= runs; ++i) {
      const uint32_t j = static_cast<uint32_t>(uint64_t{steps} * i / runs);
      cut(e.at.p + j * first.matchLength, e.at.length + j * first.tokenSize, 0);
    }
  }
  out.push_back(rest);
}

// The counters of all pieces, written, into `stats`; returns the
// stream's length.
inline uint32_t AddPieceCounters(const std::vector<EmitPiece>& pieces, EncoderStats& stats) {
  assert(!pieces.empty());
  stats = EncoderStats{};
  for (uint32_t i = 0; i < pieces.size(); ++i) {
    assert(i + 1 == pieces.size() || pieces[i].produced == pieces[i + 1].offset);
    AddCounters(stats, pieces[i].stats);
  }
  return pieces.back().produced;
}

}  // namespace ostrevane::fast
