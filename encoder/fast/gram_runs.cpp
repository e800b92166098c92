#include "encoder/fast/gram_runs.h"

#include <algorithm>
#include <cstring>

#include "encoder/cascade.h"

namespace ostrevane::fast {
namespace {

constexpr uint32_t kMinKeyBits = 10;
constexpr uint64_t kKeyMask = (uint64_t{1} << 48) - 1;

// Arrays for groups of up to `n` entries, kept while groups fit. Fresh
// key slots are zero, which no stamp is.
bool Reserve(GramRuns& g, uint64_t n) {
  if (n <= g.capacity) return true;
  uint64_t capacity = uint64_t{1} << kMinKeyBits;
  while (capacity < n) capacity *= 2;
  g.capacity = 0;
  g.stamp = 0;
  if (!(g.keys.AllocateWritten(2 * capacity) && g.ids.Allocate(2 * capacity) && g.members[0].Allocate(capacity) &&
        g.members[1].Allocate(capacity) && g.bounds[0].Allocate(capacity + 1) &&
        g.bounds[1].Allocate(capacity + 1) && g.counts.Allocate(capacity + 1) && g.codes.Allocate(capacity) &&
        g.uniform.Allocate(capacity) && g.distances.Allocate(4 * capacity))) {
    return false;
  }
  g.capacity = capacity;
  return true;
}

// The gram ids of one length: a table from key to a dense id, ids in the
// order their grams first came.
struct IdTable {
  uint64_t* keys;
  uint16_t* ids;
  uint32_t* counts;
  uint64_t tag;
  uint32_t shift;
  uint64_t mask;
  uint32_t next = 0;

  // The home slot of `key`: the high bits of a multiplicative hash.
  uint64_t Slot(uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull) >> shift; }

  // Counts one more member of the gram `key` (below 2^48) and returns its
  // id. The table has room for twice the group's entries, so a probe
  // always ends.
  uint16_t Add(uint64_t key) {
    const uint64_t tagged = tag | key;
    uint64_t i = Slot(key);
    for (;;) {
      const uint64_t k = keys[i];
      if (k == tagged) {
        const uint16_t id = ids[i];
        ++counts[id];
        return id;
      }
      if ((k & ~kKeyMask) != tag) {
        keys[i] = tagged;
        const uint16_t id = static_cast<uint16_t>(next++);
        ids[i] = id;
        counts[id] = 1;
        return id;
      }
      i = (i + 1) & mask;
    }
  }
};

IdTable StartIds(GramRuns& g, uint64_t n) {
  uint32_t bits = kMinKeyBits;
  while ((uint64_t{1} << bits) < 2 * n) ++bits;
  if (++g.stamp == 0) {
    std::memset(g.keys.data, 0, g.keys.count * sizeof(uint64_t));
    g.stamp = 1;
  }
  return {g.keys.data, g.ids.data, g.counts.data, uint64_t{g.stamp} << 48, 64 - bits, (uint64_t{1} << bits) - 1};
}

// Turns the ids' counts into run bounds, bounds[0 .. runs], and the
// counts into each run's fill cursor.
void Bounds(uint32_t* counts, uint32_t runs, uint32_t* bounds) {
  uint32_t at = 0;
  for (uint32_t j = 0; j < runs; ++j) {
    bounds[j] = at;
    const uint32_t c = counts[j];
    counts[j] = at;
    at += c;
  }
  bounds[runs] = at;
}

// Classes and first occurrences of length L for the members of one run
// s[b .. e), in input order. Invariant: first[c] lies in [b, r) and no
// member before it is in class c's window at x, as window starts only
// advance; the walk stops at the latest at t, which is in the window, so
// every read stays inside the run.
template <uint32_t L>
inline void SweepRun(const RunMember* s, uint32_t b, uint32_t e, uint16_t* codes, uint32_t* distances) {
  uint32_t first[5] = {b, b, b, b, b};
  for (uint32_t r = b + 1; r < e; ++r) {
    const uint32_t x = s[r].position;
    // The nearest member wholly before x: the previous one, unless it
    // overlaps x (only in runs of a short period).
    uint32_t t = r - 1;
    bool none = false;
    while (x - s[t].position < L) {
      if (t == b) {
        none = true;
        break;
      }
      --t;
    }
    if (none) continue;
    const uint32_t cls = DistanceClass(x - s[t].position);
    if (cls == kNoOccurrence) continue;
    // The first member in the window: at the latest t, which lies in it.
    const uint32_t span = ClassSpan(x, cls);
    uint32_t p = first[cls];
    while (x - s[p].position > span) ++p;
    first[cls] = p;
    const uint32_t entry = s[r].entry;
    codes[entry] |= static_cast<uint16_t>(cls << CodeShift(L));
    distances[entry * 4 + (L / 4 - 1)] = x - s[p].position;
  }
}

// Length L over its runs s[bounds[j] .. bounds[j + 1]), j < runs; then,
// for L below 16, the next length's runs into `next` and `nextBounds`.
// Returns the next length's run count.
template <uint32_t L>
uint32_t Level(GramRuns& g, const GramEntry* grams, uint64_t n, RunMember* s, const uint32_t* bounds, uint32_t runs,
               RunMember* next, uint32_t* nextBounds) {
  uint16_t* const codes = g.codes.data;
  uint32_t* const distances = g.distances.data;
  uint8_t* const uniform = g.uniform.data;
  IdTable ids{};
  if constexpr (L < 16) ids = StartIds(g, n);
  for (uint32_t j = 0; j < runs; ++j) {
    const uint32_t b = bounds[j], e = bounds[j + 1];
    if (e - b < 2) continue;
    SweepRun<L>(s, b, e, codes, distances);
    if constexpr (L < 16) {
      // A run whose members all go on alike (most, in text) is its longer
      // gram's run as it stands: no other run shares its key.
      const uint32_t word = Load32(grams[s[b].entry].bytes + L);
      uint32_t r = b + 1;
      while (r < e && Load32(grams[s[r].entry].bytes + L) == word) ++r;
      if (r == e) {
        uniform[j] = 1;
        s[b].child = static_cast<uint16_t>(ids.next);
        ids.counts[ids.next++] = e - b;
      } else {
        uniform[j] = 0;
        const uint64_t key = uint64_t{j} << 32;
        for (r = b; r < e; ++r) s[r].child = ids.Add(key | Load32(grams[s[r].entry].bytes + L));
      }
    }
  }
  if constexpr (L == 16) {
    return 0;
  } else {
    Bounds(ids.counts, ids.next, nextBounds);
    uint32_t* const cursor = ids.counts;
    for (uint32_t j = 0; j < runs; ++j) {
      const uint32_t b = bounds[j], e = bounds[j + 1];
      if (e - b < 2) continue;
      if (uniform[j] != 0) {
        std::memcpy(next + cursor[s[b].child], s + b, (e - b) * sizeof *s);
        continue;
      }
      for (uint32_t r = b; r < e; ++r) next[cursor[s[r].child]++] = s[r];
    }
    return ids.next;
  }
}

}  // namespace

uint64_t GramRuns::Bytes() const {
  return keys.count * sizeof(uint64_t) + ids.count * sizeof(uint16_t) +
         (members[0].count + members[1].count) * sizeof(RunMember) +
         (bounds[0].count + bounds[1].count + counts.count + distances.count) * sizeof(uint32_t) +
         codes.count * sizeof(uint16_t) + uniform.count;
}

void GramRuns::Free() {
  keys.Free();
  ids.Free();
  for (auto* a : {&members[0], &members[1]}) a->Free();
  for (auto* a : {&bounds[0], &bounds[1], &counts, &distances}) a->Free();
  codes.Free();
  uniform.Free();
  capacity = 0;
}

bool MostlyNewGrams(const GramEntry* grams, uint64_t n) {
  // Fewer than one in kNewPart of the sample repeat. Only random.bin's
  // groups pass, of the corpus and the real-world files; at one in two,
  // some of binary.so's and cc1plus.bin's did, and their pass went 0.93x
  // and 0.95x as fast (bench/traversal_ab.sh with
  // CXXFLAGS=-DTRAVERSAL_AB_NEW_PART=2).
#ifdef TRAVERSAL_AB_NEW_PART
  constexpr uint32_t kNewPart = TRAVERSAL_AB_NEW_PART;
#else
  constexpr uint32_t kNewPart = 8;
#endif
  constexpr uint32_t kSample = 256;
  const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(n, kSample));
  const uint32_t repeats = m - DistinctFourByteGrams<9>(grams, m, kSample);
  return repeats * kNewPart < m;
}

bool SortedTraversal(GramRuns& g, const GramEntry* grams, uint64_t n, const uint8_t* decide, uint32_t* outcomes) {
  if (!Reserve(g, n)) return false;
  std::memset(g.codes.data, 0, n * sizeof(uint16_t));
  // The 4-byte runs: ids in input order, then a counting sort by id,
  // which keeps each run in input order.
  RunMember* const a = g.members[0].data;
  RunMember* const b = g.members[1].data;
  uint32_t* const ba = g.bounds[0].data;
  uint32_t* const bb = g.bounds[1].data;
  IdTable ids = StartIds(g, n);
  // The slots of entry i + kPrefetchAhead are being fetched.
  for (uint64_t i = 0; i < n; ++i) {
    if (i + kPrefetchAhead < n) PrefetchRead(&ids.keys[ids.Slot(Load32(grams[i + kPrefetchAhead].bytes))]);
    b[i].child = ids.Add(Load32(grams[i].bytes));
  }
  Bounds(ids.counts, ids.next, ba);
  for (uint64_t i = 0; i < n; ++i) a[ids.counts[b[i].child]++] = {grams[i].position, static_cast<uint16_t>(i), 0};
  uint32_t runs = ids.next;
  runs = Level<4>(g, grams, n, a, ba, runs, b, bb);
  runs = Level<8>(g, grams, n, b, bb, runs, a, ba);
  runs = Level<12>(g, grams, n, a, ba, runs, b, bb);
  Level<16>(g, grams, n, b, bb, runs, nullptr, nullptr);
  const uint16_t* const codes = g.codes.data;
  const uint32_t* const distances = g.distances.data;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t attempt = decide[codes[i]];
    outcomes[i] = attempt < kChoiceLiteral
                      ? PackChoice(attempt, distances[i * 4 + (kCascade[attempt].matchLength / 4 - 1)])
                      : kChoiceLiteral;
  }
  return true;
}

}  // namespace ostrevane::fast
