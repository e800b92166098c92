// The fast encoder: the same greedy pass over the same cascade as the
// reference, with every search answered from gram dictionaries built in a
// few sweeps over the input instead of by rescanning windows.
//
// For one match length L and a position p, the attempt (L, R) succeeds
// exactly when the nearest occurrence x of the L bytes at p with
// x <= p - L lies within R bytes, so one number per length (the class of
// that nearest distance) decides all reaches at once. The occurrence the
// reference returns is the leftmost one at or after max(0, p - R).
//
//  1. Forward sweep per length: every position's nearest-distance class.
//     An occurrence enters the dictionary only L positions after it, so
//     the dictionary holds exactly the occurrences that end before p.
//  2. The greedy parse over those classes: which positions are visited and
//     which attempt wins at each; distances are not needed yet.
//  3. Backward sweep per length: for each winning attempt, the first
//     occurrence at or after its window start.
//  4. The shared greedy pass writes the tokens, counters and console lines.
//
// Grams that occur only once never need a dictionary entry. A gram of
// length L + 4 can repeat only where its L-byte prefix and its 4-byte
// suffix repeat, so each sweep records which positions hold a repeated
// gram and the next, longer sweep skips the others.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoder/cascade.h"
#include "encoder/encoder.h"
#include "encoder/gram_table.h"
#include "encoder/stream_writer.h"

namespace ostrevane {
namespace {

// Nearest-distance classes: 0 none, then the smallest reach that holds it.
constexpr uint32_t kNoOccurrence = 0;
inline uint32_t DistanceClass(uint32_t d) {
  if (d <= kShortReach) return 1;
  if (d <= kMediumNearReach) return 2;
  if (d <= kMediumReach) return 3;
  if (d <= kLongReach) return 4;
  return kNoOccurrence;
}
inline uint32_t ReachClass(uint32_t reach) { return DistanceClass(reach); }

// Bit positions of each length's class inside a position's 16-bit code.
inline uint32_t CodeShift(uint32_t length) { return (length / 4 - 1) * 4; }

struct BitSet {
  std::vector<uint64_t> words;
  explicit BitSet(uint64_t bits = 0) : words((bits + 63) / 64, 0) {}
  bool Get(uint64_t i) const { return (words[i >> 6] >> (i & 63)) & 1; }
  void Set(uint64_t i) { words[i >> 6] |= uint64_t{1} << (i & 63); }
};

// Repeat marks of the shorter lengths, for the candidate filter.
struct RepeatMarks {
  BitSet byLength[5];  // index L / 4
  uint64_t extent[5] = {};  // marks exist for positions below this
};

// A position can hold a repeated gram of length L only when its shorter
// pieces repeat. Past the shorter marks' extent nothing is ruled out.
template <uint32_t L>
inline bool MayRepeat(const RepeatMarks& r, uint32_t x) {
  auto marked = [&r](uint32_t length, uint64_t at) {
    return at >= r.extent[length / 4] || r.byLength[length / 4].Get(at);
  };
  if constexpr (L == 4) return true;
  if constexpr (L == 8) return marked(4, x) && marked(4, x + 4);
  if constexpr (L == 12) return marked(8, x) && marked(4, x + 8);
  return marked(12, x) && marked(8, x + 8) && marked(4, x + 12);
}

struct IndexProgress {
  FILE* console;
  uint32_t sweepsDone;
  uint32_t sweepsTotal;
  int32_t lastShown;
};

void ShowIndexProgress(IndexProgress& ip, uint64_t done, uint64_t total) {
  if (ip.console == nullptr) return;
  const uint64_t scaled = total == 0 ? 0 : done * 100 / total;
  const int32_t percent =
      static_cast<int32_t>((ip.sweepsDone * 100 + scaled) / ip.sweepsTotal);
  if (percent == ip.lastShown) return;
  ip.lastShown = percent;
  std::fprintf(ip.console, "Indexing; Done %d%%\r", percent);
  std::fflush(ip.console);
}

constexpr uint32_t kProgressChunk = 1u << 20;
constexpr uint32_t kPrefetchAhead = 64;

// Sizes a dictionary from the number of candidate positions. Distinct
// grams are often far fewer (a few hundred thousand 4-byte grams in 35 MB
// of text), and a small table stays in cache, so start small and grow.
uint32_t InitialTableBits(uint64_t candidates) {
  uint32_t bits = 16;
  while (bits < 31 && (uint64_t{1} << bits) < candidates / 32) ++bits;
  return bits;
}

// Sweep 1 for length L over positions [0, extent): queries below
// `queryLimit` get their class in codes; every candidate is inserted L
// positions after its own turn; repeated grams are marked.
template <uint32_t L>
bool ForwardSweep(const uint8_t* input, uint32_t queryLimit, uint32_t extent, RepeatMarks& marks,
                  uint16_t* codes, IndexProgress& progress) {
  BitSet repeated(extent);
  uint64_t candidates = 0;
  for (uint32_t x = 0; x < extent; ++x) candidates += MayRepeat<L>(marks, x);

  GramTable table;
  if (!InitGramTable(table, InitialTableBits(candidates))) return false;

  // Hashes of the positions ahead, so their slots can be prefetched.
  uint64_t hashes[kPrefetchAhead];
  auto hashAt = [&](uint32_t x) { return GramHash<L>(input + x); };
  for (uint32_t x = 0; x < kPrefetchAhead && x < extent; ++x) hashes[x] = hashAt(x);

  auto insert = [&](uint32_t x, uint64_t h) -> bool {
    if (NeedsGrowth(table) && !GrowGramTable<L>(table, input)) return false;
    const uint64_t i = FindSlot<L>(table, input, input + x, h);
    const uint64_t s = table.slots[i];
    if (s == 0) {
      ++table.used;
    } else {
      repeated.Set(x);
      repeated.Set(SlotPosition(s));
    }
    table.slots[i] = MakeSlot(x, SlotTag<L>(input + x, h));
    return true;
  };

  // Ring of the hashes of the last L positions, for their delayed insertion.
  uint64_t recent[16];
  const uint32_t shift = CodeShift(L);
  // Invariant at the top of the loop: the table holds every candidate
  // position x <= p - L and no other. All gram loads read input[x .. x+15]
  // with x < extent <= n - 17.
  //
  // Two prefetch stages hide the misses: the slot of position p + 16, and
  // for position p + 8 the input bytes its slot points at (the comparison
  // that confirms a tag match).
  for (uint32_t p = 0; p < extent; ++p) {
    const uint64_t h = hashes[p % kPrefetchAhead];
    if (p + kPrefetchAhead < extent) {
      const uint64_t ahead = hashAt(p + kPrefetchAhead);
      hashes[p % kPrefetchAhead] = ahead;
      PrefetchRead(&table.slots[HomeSlot(table, ahead)]);
    }
    if constexpr (L != 4) {
      if (p + kPrefetchAhead / 2 < extent) {
        const uint64_t midway = hashes[(p + kPrefetchAhead / 2) % kPrefetchAhead];
        const uint64_t s = table.slots[HomeSlot(table, midway)];
        if (s != 0 && static_cast<uint32_t>(s) == static_cast<uint32_t>(midway)) {
          PrefetchRead(input + SlotPosition(s));
        }
      }
    }
    if (p >= L) {
      const uint32_t x = p - L;
      if (MayRepeat<L>(marks, x) && !insert(x, recent[x % 16])) return false;
    }
    recent[p % 16] = h;
    if (p < queryLimit && MayRepeat<L>(marks, p)) {
      const uint64_t s = table.slots[FindSlot<L>(table, input, input + p, h)];
      if (s != 0) codes[p] = static_cast<uint16_t>(codes[p] | (DistanceClass(p - SlotPosition(s)) << shift));
    }
    if (p % kProgressChunk == 0) ShowIndexProgress(progress, p, extent);
  }
  // The last L positions enter too, so their repeat marks are complete.
  for (uint32_t x = extent > L ? extent - L : 0; x < extent; ++x) {
    if (MayRepeat<L>(marks, x) && !insert(x, GramHash<L>(input + x))) return false;
  }
  FreeGramTable(table);
  marks.byLength[L / 4] = std::move(repeated);
  marks.extent[L / 4] = extent;
  ++progress.sweepsDone;
  return true;
}

// For each 16-bit code, the first attempt of the cascade that its classes
// make succeed, or kCascadeLength.
std::vector<uint8_t> DecisionTable() {
  std::vector<uint8_t> table(1u << 16, static_cast<uint8_t>(kCascadeLength));
  for (uint32_t code = 0; code < table.size(); ++code) {
    for (uint32_t i = 0; i < kCascadeLength; ++i) {
      const Attempt& a = kCascade[i];
      const uint32_t cls = (code >> CodeShift(a.matchLength)) & 0x7;
      if (cls != kNoOccurrence && cls <= ReachClass(a.reach)) {
        table[code] = static_cast<uint8_t>(i);
        break;
      }
    }
  }
  return table;
}

struct Token {
  uint32_t position;
  uint32_t distance;
  uint8_t attempt;
};

// One distinct gram that some winning attempt needs the leftmost
// occurrence of; `next` is its first occurrence at or after the sweep's
// position. Entries live directly in the open-addressing array.
struct QueriedGram {
  uint8_t bytes[16];
  uint32_t next;
  uint32_t used;
};

// Sweep 3 for length L: the distances of the tokens of that length.
template <uint32_t L>
bool BackwardSweep(const uint8_t* input, const RepeatMarks& marks, std::vector<Token>& tokens,
                   IndexProgress& progress) {
  struct Query {
    uint32_t windowStart;
    uint32_t token;
    uint32_t gram;  // entry index
  };
  std::vector<Query> queries;
  for (uint32_t t = 0; t < tokens.size(); ++t) {
    const Attempt& a = kCascade[tokens[t].attempt];
    if (a.matchLength != L) continue;
    const uint32_t p = tokens[t].position;
    queries.push_back({p > a.reach ? p - a.reach : 0, t, 0});
  }
  if (queries.empty()) {
    ++progress.sweepsDone;
    return true;
  }

  uint32_t bits = 8;
  while ((uint64_t{1} << bits) < 2 * queries.size() && bits < 31) ++bits;
  const uint64_t capacity = uint64_t{1} << bits;
  const uint64_t mask = capacity - 1;
  QueriedGram* grams = static_cast<QueriedGram*>(AllocateLarge(capacity * sizeof(QueriedGram)));
  if (grams == nullptr) return false;
  // The entry holding the gram at `gram`, or the empty entry where it goes.
  auto find = [&](const uint8_t* gram, uint64_t h) {
    uint64_t i = h >> (64 - bits);
    while (grams[i].used && !GramEqual<L>(grams[i].bytes, gram)) i = (i + 1) & mask;
    return i;
  };
  uint32_t top = 0;
  for (Query& q : queries) {
    const uint32_t p = tokens[q.token].position;
    const uint64_t i = find(input + p, GramHash<L>(input + p));
    if (!grams[i].used) {
      std::memcpy(grams[i].bytes, input + p, 16);
      grams[i].used = 1;
      grams[i].next = UINT32_MAX;
    }
    q.gram = static_cast<uint32_t>(i);
    top = std::max(top, p - L);
  }
  std::sort(queries.begin(), queries.end(),
            [](const Query& a, const Query& b) { return a.windowStart > b.windowStart; });

  // Invariant: after handling y, every queried gram's `next` is its first
  // repeated occurrence in [y, top]. Queries are answered in decreasing
  // order of window start, right after their start has been entered. The
  // entry of position y - 16 is prefetched; gram loads read at most 16
  // bytes from positions below the last query's.
  const BitSet& repeated = marks.byLength[L / 4];
  size_t qi = 0;
  bool ok = true;
  for (uint64_t y = top + 1; y-- > 0 && qi < queries.size();) {
    const uint32_t x = static_cast<uint32_t>(y);
    if (x >= kPrefetchAhead) {
      PrefetchRead(&grams[GramHash<L>(input + x - kPrefetchAhead) >> (64 - bits)]);
    }
    if (repeated.Get(x)) {
      const uint64_t i = find(input + x, GramHash<L>(input + x));
      if (grams[i].used) grams[i].next = x;
    }
    while (qi < queries.size() && queries[qi].windowStart == x) {
      Token& t = tokens[queries[qi].token];
      const uint32_t next = grams[queries[qi].gram].next;
      const Attempt& a = kCascade[t.attempt];
      // The forward sweep saw an occurrence inside this window.
      if (next == UINT32_MAX || t.position - next < L || t.position - next > a.reach) ok = false;
      t.distance = t.position - next;
      ++qi;
    }
    if (x % kProgressChunk == 0) ShowIndexProgress(progress, top - x, top + 1);
  }
  FreeLarge(grams, capacity * sizeof(QueriedGram));
  ++progress.sweepsDone;
  return ok && qi == queries.size();
}

}  // namespace

CompressResult CompressBuffer(const uint8_t* input, uint32_t size, uint8_t* output,
                              EncoderStats& stats, FILE* console) {
  std::vector<Token> tokens;
  // Positions p with p + 33 < n are searched; gram bytes are read up to 16
  // past the positions the sweeps visit, which stay below n - 17.
  const uint32_t searched = size > kUnsearchedTail ? size - kUnsearchedTail : 0;
  if (searched > 0) {
    IndexProgress progress{console, 0, 8, -1};
    uint16_t* codes = static_cast<uint16_t*>(AllocateLarge(size_t{searched} * sizeof(uint16_t)));
    if (codes == nullptr) return {0, false};
    RepeatMarks marks;
    // Each length reaches 4 bytes further than the next longer one needs.
    const bool indexed = ForwardSweep<4>(input, searched, searched + 12, marks, codes, progress) &&
                         ForwardSweep<8>(input, searched, searched + 8, marks, codes, progress) &&
                         ForwardSweep<12>(input, searched, searched + 4, marks, codes, progress) &&
                         ForwardSweep<16>(input, searched, searched, marks, codes, progress);
    if (!indexed) {
      FreeLarge(codes, size_t{searched} * sizeof(uint16_t));
      return {0, false};
    }
    const std::vector<uint8_t> decide = DecisionTable();
    for (uint32_t p = 0; p < searched;) {
      const uint8_t attempt = decide[codes[p]];
      if (attempt == kCascadeLength) {
        ++p;
        continue;
      }
      tokens.push_back({p, 0, attempt});
      p += kCascade[attempt].matchLength;
    }
    FreeLarge(codes, size_t{searched} * sizeof(uint16_t));
    const bool placed = BackwardSweep<16>(input, marks, tokens, progress) &&
                        BackwardSweep<12>(input, marks, tokens, progress) &&
                        BackwardSweep<8>(input, marks, tokens, progress) &&
                        BackwardSweep<4>(input, marks, tokens, progress);
    if (!placed) return {0, false};
  }

  size_t next = 0;
  const uint32_t produced = EncodeGreedy(input, size, output, stats, console, [&](uint32_t p) {
    if (next < tokens.size() && tokens[next].position == p) {
      const Token& t = tokens[next++];
      return MatchChoice{true, t.attempt, t.distance};
    }
    return MatchChoice{false, 0, 0};
  });
  return {produced, true};
}

}  // namespace ostrevane
