#include "encoder/fast/small_group.h"

#include <cassert>
#include <cstring>

#include "encoder/fast/scatter.h"

namespace ostrevane::fast {
namespace {

// Chain tables hold at least 2^10 slots.
constexpr uint32_t kMinGroupTableBits = 10;

// Room for the group's grams at half load at most, so the tables never
// grow during the traversal and slot addresses stay valid. A group holds
// fewer distinct grams than entries, so a home slot that another gram took
// (a mispredicted branch) stays rare: against a quarter load, one thread
// took as long on source.tar and markup.xml (minimum of 5 runs each) and
// markup.xml peaked 0.55 bytes per input byte lower. The array is kept
// from group to group; a slot is taken only when its stamp is the
// group's, and the array is cleared when the 16-bit stamp wraps.
// With `dense`, groups past kDenseAbove entries take a quarter more room
// than their entries (a load of 0.8 at most): on several workers the
// memory that their tables take decides how many of them run at once, and
// an extra probe now and then costs less. (Against twice their entries:
// source.tar at 15 threads peaked 10 MB lower in the same time, and
// groups of 51K entries whose longer grams all differ took no longer.)
constexpr uint64_t kDenseAbove = 8192;

uint32_t ChainTableBits(uint64_t entries, bool dense) {
  // Past the entries, so that a probe always finds an empty slot.
  const uint64_t room = dense && entries > kDenseAbove ? entries + entries / 4 : 2 * entries;
  uint32_t bits = kMinGroupTableBits;
  while ((uint64_t{1} << bits) < room) ++bits;
  return bits;
}

// The slots of each longer length's table. On one worker a power of two
// as before; with `dense`, exactly the room for the entries (home slots
// are the hash scaled to the size): markup.xml at 15 threads peaked at
// 11.16-11.23 bytes per input byte, against 11.30-11.83 with the next
// power of two (separate runs, 3 each).
uint32_t LongerSlots(uint64_t entries, bool dense) {
  if (dense && entries > kDenseAbove) return static_cast<uint32_t>(entries + entries / 4);
  return uint32_t{1} << ChainTableBits(entries, dense);
}

// A group is keyed by the hash of its first four bytes, so it holds few
// distinct 4-byte grams: at most some 700 in groups of 8K to 64K entries
// on text, records and archives, where the other lengths hold up to as
// many as the entries (bench/group_grams.py). On several workers, where the memory of their
// tables decides how many of them run, they are counted in a small set
// of their own, which stays in the first-level cache, and the 4-byte
// table holds only them. Groups below kCountFrom entries, and those
// with more than kCountedMost of them, take a table for their entries,
// and so does every group on one worker: there the count made the
// small-group pass some 3% slower in one process (bench/traversal_ab.sh,
// markup.xml 0.957-0.998 against 0.991-1.031 for a second copy of the
// same code, packages.db 0.984 against 1.016).
constexpr uint64_t kCountFrom = 2048;
constexpr uint32_t kCountSlotBits = 11;
constexpr uint32_t kCountedMost = (1u << kCountSlotBits) / 2;

// The 4-byte grams the 4-byte table must hold: the group's distinct ones,
// or `n` when there are more than kCountedMost.
uint64_t FourByteGrams(const GramEntry* grams, uint64_t n) {
  if (n < kCountFrom) return n;
  const uint32_t distinct = DistinctFourByteGrams<kCountSlotBits>(grams, n, kCountedMost);
  return distinct > kCountedMost ? n : distinct;
}

// The 4-byte table's slots (none when the traversal starts at a longer
// length).
uint64_t FourByteSlots(const ChainTables& c) { return c.fourBits == 0 ? 0 : uint64_t{1} << c.fourBits; }

// Lays out the tables for a group of `entries` entries whose grams are
// `grams`, traversed from length `first` on.
bool StartChains(ChainTables& c, const GramEntry* grams, uint64_t entries, uint32_t first, bool dense) {
  c.size = LongerSlots(entries, dense);
  c.fourBits = first <= 4 ? ChainTableBits(dense ? FourByteGrams(grams, entries) : entries, dense) : 0;
  const uint64_t total = FourByteSlots(c) + uint64_t{kChainLengths - 1} * c.size;
  if (total > c.slots.count) {
    c.stamp = 0;
    if (!c.slots.AllocateWritten(total)) return false;
  }
  if (c.links.data == nullptr) {
    if (!c.links.Allocate(kChainLengths * kChainLimit)) return false;
    for (uint32_t k = 0; k < kChainLengths; ++k) c.links.data[k * kChainLimit + kNoEntry] = {kNoPosition, kNoEntry, kNoEntry};
  }
  if (++c.stamp == 0) {
    std::memset(c.slots.data, 0, c.slots.count * sizeof(ChainSlot));
    c.stamp = 1;
  }
  return true;
}

// The dictionaries as one traversal sees them. Held by value, so that
// the stores into slots and links do not make the compiler reload it.
struct ChainView {
  ChainSlot* four;   // the 4-byte table
  ChainSlot* slots;  // the longer lengths' tables
  ChainLink* links;
  const GramEntry* grams;  // the group's grams, by group index
  uint32_t fourBits;
  uint32_t size;
  uint16_t stamp;
};

ChainView ViewOf(ChainTables& c, const GramEntry* grams) {
  return {c.slots.data, c.slots.data + FourByteSlots(c), c.links.data, grams, c.fourBits, c.size, c.stamp};
}

template <uint32_t L>
inline ChainSlot* TableOf(const ChainView& c) {
  if constexpr (L == 4) return c.four;
  return c.slots + uint64_t{L / 4 - 2} * c.size;
}
template <uint32_t L>
inline uint64_t HomeOf(const ChainView& c, uint32_t hash) {
  if constexpr (L == 4) return hash >> (32 - c.fourBits);
  return (uint64_t{hash} * c.size) >> 32;
}
template <uint32_t L>
inline uint64_t NextSlot(const ChainView& c, uint64_t i) {
  if constexpr (L == 4) return (i + 1) & ((uint64_t{1} << c.fourBits) - 1);
  return i + 1 == c.size ? 0 : i + 1;
}
template <uint32_t L>
inline ChainLink* LinksOf(const ChainView& c) {
  return c.links + (L / 4 - 1) * kChainLimit;
}

// An 8- or 12-byte gram seen once so far in the group has not entered the
// longer lengths' dictionaries: any longer gram that starts with it is
// new, so its longer grams can wait until it recurs, and most grams never
// do (two thirds of the 16-byte grams of machine code occur once). The
// flag is the top bit of the slot's lastPosition; positions stay below
// 2^31.
constexpr uint32_t kAlone = 0x80000000u;
// The lengths whose new grams keep their longer grams waiting. A 4-byte
// gram is seldom new (one position in a hundred, in text), so testing it
// would cost more than the waiting saves. Every traversal waits: against
// waiting only while a group's 8-byte grams were a quarter new or more,
// in one process (bench/traversal_ab.sh), text and records too went
// faster (prose.txt 1.035x, markup.xml 1.036x, source.tar 1.044x,
// packages.db 1.053x, changelogs.txt 1.005x), and so did pixels.rgb
// (1.066x), cc1plus.bin (1.078x) and python.tar (1.012x); binary.so 0.992x.
constexpr bool KeepsLongerWaiting(uint32_t L) { return L == 8 || L == 12; }

// Finds (or takes) the slot of the gram of entry `index`, at x, returns
// the gram's class and enters x into its list. *previous is the gram's
// latest occurrence before x (kNoEntry for a new gram), *stored the
// slot's lastPosition before x, flag included. An occurrence enters at
// once; the class skips back over those that still overlap x (fewer than
// L, and only in runs), and a distance walk never reaches them, as it
// stops at the first occurrence in the window, which is at the latest the
// nearest one wholly before x.
template <uint32_t L>
inline uint32_t ChainStep(const ChainView c, const uint8_t* gram, uint16_t index, uint32_t x,
                          ChainSlot* home, ChainSlot** slot, uint16_t* nearestOut, uint16_t* previous,
                          uint32_t* stored) {
  ChainSlot* s = home;
  bool empty = s->stamp != c.stamp;
  if (!empty && !GramEqual<L>(c.grams[s->last].bytes, gram)) {
    // Another gram took the home slot: probe on (rare at a quarter load).
    ChainSlot* const table = TableOf<L>(c);
    uint64_t i = static_cast<uint64_t>(home - table);
    do {
      i = NextSlot<L>(c, i);
      s = &table[i];
      empty = s->stamp != c.stamp;
    } while (!empty && !GramEqual<L>(c.grams[s->last].bytes, gram));
  }
  *slot = s;
  // Whether a gram is new is as unpredictable as the data, so both cases
  // take the same path: a new gram links from links[kNoEntry] and sets its
  // pointers to x, a known one keeps them.
  ChainLink* const links = LinksOf<L>(c);
  const uint16_t last = empty ? kNoEntry : s->last;
  uint16_t nearest = last;
  *stored = s->lastPosition;
  *previous = last;
  uint32_t nearestPosition = empty ? kNoPosition : *stored & ~kAlone;
  if (x - nearestPosition < L) {
    // The latest occurrence overlaps x: a run, where this branch is taken
    // again and again.
    do nearest = links[nearest].previous;
    while (x - links[nearest].position < L);
    nearestPosition = links[nearest].position;
  }
  links[last].next = index;
  // The latest occurrence's `next` is never read: walks stop before it.
  links[index].position = x;
  links[index].previous = last;
  uint64_t pointers;
  std::memcpy(&pointers, s->first, sizeof pointers);
  pointers = empty ? index * 0x0001000100010001ull : pointers;
  std::memcpy(s->first, &pointers, sizeof pointers);
  s->stamp = c.stamp;
  s->last = index;
  s->lastPosition = KeepsLongerWaiting(L) && empty ? x | kAlone : x;
  *nearestOut = nearest;
  return DistanceClass(x - nearestPosition);
}

// Enters occurrence j, at `position`, whose L-byte gram is new to the
// dictionary, as that gram's only occurrence: no other gram can take its
// slot meanwhile. Out of line: inlined, it made the traversal's code
// worse for every entry.
template <uint32_t L>
[[gnu::noinline]] void EnterAlone(const ChainView c, uint16_t j, uint32_t position) {
  ChainSlot* const table = TableOf<L>(c);
  uint64_t i = HomeOf<L>(c, ChainHash<L>(c.grams[j].bytes));
  while (table[i].stamp == c.stamp) i = NextSlot<L>(c, i);
  ChainSlot& s = table[i];
  const uint64_t pointers = j * 0x0001000100010001ull;
  std::memcpy(s.first, &pointers, sizeof pointers);
  s.stamp = c.stamp;
  s.last = j;
  s.lastPosition = KeepsLongerWaiting(L) ? position | kAlone : position;
  ChainLink& link = LinksOf<L>(c)[j];
  link.position = position;
  link.previous = kNoEntry;
}

// Steps entry `index`, at x, through the dictionaries of length L and up,
// as far as its grams are known: a new gram's longer grams are new too,
// and wait. Their classes stay kNoOccurrence.
template <uint32_t L>
[[gnu::always_inline]] inline void StepLengths(const ChainView c, uint16_t index, uint32_t x,
                                               ChainSlot* const* homes, ChainSlot** s, uint16_t* nearest,
                                               uint32_t* cls) {
  constexpr uint32_t k = L / 4 - 1;
  uint16_t previous;
  uint32_t stored;
  cls[k] = ChainStep<L>(c, c.grams[index].bytes, index, x, homes[k], &s[k], &nearest[k], &previous, &stored);
  if constexpr (L < 16) {
    if constexpr (KeepsLongerWaiting(L)) {
      if (previous == kNoEntry) return;
      if ((stored & kAlone) != 0) EnterAlone<L + 4>(c, previous, stored & ~kAlone);
    }
    StepLengths<L + 4>(c, index, x, homes, s, nearest, cls);
  }
}

// The distance to the first occurrence at or after the window start of
// class `cls` at x. Two walks meet there: one forward from the class's
// pointer, which only ever lags behind it, and one back from the nearest
// occurrence wholly before x, which lies in the window. The forward walk
// is short when the gram was asked for lately, the backward one when the
// window holds few occurrences; taking turns costs the shorter of the two
// (five times fewer steps than the forward walk alone on text), and the
// two chains of loads overlap. An occurrence is in the window when its
// distance is at most `span`; kNoEntry's never is.
inline uint32_t ChainDistance(const ChainLink* links, ChainSlot* s, uint32_t cls, uint32_t x,
                              uint32_t nearest) {
  const uint32_t span = ClassSpan(x, cls);
  // cls is 1 to 4 (the attempt succeeded); the mask shows the compiler
  // that the pointer's index stays inside first[].
  const uint32_t pointer = (cls - 1) % 4;
  uint32_t forward = s->first[pointer];
  uint32_t back = nearest;
  uint32_t found;
  for (;;) {
    if (x - links[forward].position <= span) {
      found = forward;
      break;
    }
    const uint32_t before = links[back].previous;
    if (x - links[before].position > span) {
      found = back;
      break;
    }
    forward = links[forward].next;
    back = before;
  }
  s->first[pointer] = static_cast<uint16_t>(found);
  return x - links[found].position;
}

// Every entry's choice from the lengths First to 16, for a group of
// fewer than kChainLimit entries whose grams and positions are at hand, by
// group index. When First is above 4 the shorter lengths have already
// chosen, in f.outcomes, and the lower attempt stands. A group's positions
// lie anywhere in the input, so writing their choices would be misses to
// memory inside the traversal's dependency chains: a last loop scatters
// them to their positions instead.
// Inlined into its callers: out of line, the compiler kept the traversal's
// state in memory and ran 3% more instructions.
template <uint32_t First>
[[gnu::always_inline]] inline bool TraverseChains(Dictionaries& f, const GramEntry* grams, uint64_t n) {
  // Group indexes, kNoEntry and each length's spare link fit 16 bits.
  assert(n < kChainLimit && f.outcomes.count >= n);
  if (!StartChains(f.tables, grams, n, First, f.context->dense)) return false;
  uint32_t* const outcomes = f.outcomes.data;
  uint32_t* const choices = f.context->choices;
  const ChainView v = ViewOf(f.tables, grams);
  const uint8_t* const decide = f.context->decide;
  constexpr uint64_t kSlotsAhead = kPrefetchAhead / 2;
  ChainSlot* homes[kSlotsAhead][4];
  // A home slot is the hash scaled to its table (the 4-byte one's top
  // bits); the tables and their sizes stay fixed for the group.
  ChainSlot* const tables[4] = {TableOf<4>(v), TableOf<8>(v), TableOf<12>(v), TableOf<16>(v)};
  const uint32_t fourShift = 32 - v.fourBits;
  const uint64_t size = v.size;
  auto fetchHomes = [=](uint64_t i, ChainSlot** h) {
    const uint8_t* gram = grams[i].bytes;
    if constexpr (First <= 4) PrefetchRead(h[0] = tables[0] + (ChainHash<4>(gram) >> fourShift));
    if constexpr (First <= 8) PrefetchRead(h[1] = tables[1] + ((ChainHash<8>(gram) * size) >> 32));
    if constexpr (First <= 12) PrefetchRead(h[2] = tables[2] + ((ChainHash<12>(gram) * size) >> 32));
    PrefetchRead(h[3] = tables[3] + ((ChainHash<16>(gram) * size) >> 32));
  };
  for (uint64_t i = 0; i < kSlotsAhead && i < n; ++i) fetchHomes(i, homes[i]);
  // Invariant at each visit: entries before i have their outcomes; each is
  // in the dictionaries of First and of the lengths up to 8, and in a
  // longer one when its next shorter gram has occurred more than once so
  // far. The home slots of entry i + kSlotsAhead are being fetched; chain
  // walks stay inside links[0 .. i] and links[kNoEntry].
  for (uint64_t i = 0; i < n; ++i) {
    ChainSlot* h[4];
    std::memcpy(h, homes[i % kSlotsAhead], sizeof h);
    if (i + kSlotsAhead < n) fetchHomes(i + kSlotsAhead, homes[i % kSlotsAhead]);
    const uint32_t x = grams[i].position;
    const uint16_t index = static_cast<uint16_t>(i);
    // Set for the lengths visited; only a visited length can win (zeroed
    // for the others, which the compiler cannot tell).
    ChainSlot* s[4] = {};
    uint16_t nearest[4] = {};
    uint32_t cls[4] = {};
    StepLengths<First>(v, index, x, h, s, nearest, cls);
    const uint32_t attempt = decide[cls[0] << CodeShift(4) | cls[1] << CodeShift(8) | cls[2] << CodeShift(12) | cls[3] << CodeShift(16)];
    // Before: the shorter lengths' choice (a literal when First is 4).
    const uint32_t before = First <= 4 ? kChoiceLiteral : outcomes[i];
    if (attempt < (before & kChoiceAttemptMask)) {
      // One case per length, so that the lengths' slots, classes and
      // nearest occurrences stay in registers. Indexed by the length, they
      // were kept in memory: the small groups' pass took 1.04-1.06x as long
      // (bench/traversal_ab.sh, markup.xml, packages.db, source.tar,
      // binary.so).
      uint32_t distance;
      switch (kCascade[attempt].matchLength) {
        case 4: distance = ChainDistance(LinksOf<4>(v), s[0], cls[0], x, nearest[0]); break;
        case 8: distance = ChainDistance(LinksOf<8>(v), s[1], cls[1], x, nearest[1]); break;
        case 12: distance = ChainDistance(LinksOf<12>(v), s[2], cls[2], x, nearest[2]); break;
        default: distance = ChainDistance(LinksOf<16>(v), s[3], cls[3], x, nearest[3]); break;
      }
      outcomes[i] = PackChoice(attempt, distance);
    } else {
      outcomes[i] = before;
    }
  }
  ScatterChoices(choices, grams, n, outcomes);
  return true;
}

}  // namespace

uint64_t ChainSlotBytes(uint64_t entries, bool dense) {
  return uint64_t{kChainLengths} * LongerSlots(entries, dense) * sizeof(ChainSlot);
}

void TrimChains(Dictionaries& f, uint64_t bytes) {
  if (f.tables.slots.count * sizeof(ChainSlot) > bytes) f.tables.slots.Free();
  if (f.runs.Bytes() > bytes) f.runs.Free();
}

template <uint32_t First>
bool ChainTraversal(Dictionaries& f, const GramEntry* grams, uint64_t n) {
  // Groups of data that does not compress are sorted instead: in one
  // process (bench/traversal_ab.sh) random.bin's small groups went 1.5x
  // as fast, while the chains stay faster wherever grams recur (sorting
  // every group: 0.65-0.78x on text, code and records).
  if constexpr (First == 4) {
    if (!MostlyNewGrams(grams, n)) return TraverseChains<First>(f, grams, n);
    if (!SortedTraversal(f.runs, grams, n, f.context->decide, f.outcomes.data)) return false;
    ScatterChoices(f.context->choices, grams, n, f.outcomes.data);
    return true;
  }
  return TraverseChains<First>(f, grams, n);
}


template bool ChainTraversal<4>(Dictionaries&, const GramEntry*, uint64_t);
template bool ChainTraversal<8>(Dictionaries&, const GramEntry*, uint64_t);
template bool ChainTraversal<12>(Dictionaries&, const GramEntry*, uint64_t);
template bool ChainTraversal<16>(Dictionaries&, const GramEntry*, uint64_t);

}  // namespace ostrevane::fast
