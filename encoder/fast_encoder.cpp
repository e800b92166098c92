// The fast encoder: the same greedy pass over the same cascade as the
// reference, with every search answered from exact gram dictionaries built
// in a few passes over the input instead of by rescanning windows.
//
// For one match length L and a position p, the attempt (L, R) succeeds
// exactly when the nearest occurrence x of the L bytes at p with
// x <= p - L lies within R bytes, so one number per length (the class of
// that nearest distance) decides all reaches at once. The occurrence the
// reference returns is the leftmost one at or after max(0, p - R).
//
//  1. Forward pass: every position's choice, the attempt that wins there
//     should the parse visit it, and its distance. For one length the
//     class already fixes the reach, so the distance needs no other
//     length: it is the first occurrence at or after that reach's window
//     start, which a pointer per gram and reach finds as it moves forward.
//  2. The shared greedy pass writes the tokens, counters and console lines.
//
// Random access to a dictionary of tens of millions of grams is what would
// cost the time, so the positions are first grouped by the hash of their
// first four bytes. Equal grams of every length share those four bytes and
// so a group; each group is then worked through, in input order, with one
// small dictionary per length. The groups go in a few rounds, each placing
// its groups' positions together with their grams. A group that one
// common 4-byte gram makes large decides its 4-byte grams alone and is
// split again by its 8-byte grams, and so on.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "encoder/cascade.h"
#include "encoder/encoder.h"
#include "encoder/grams.h"
#include "encoder/stream_writer.h"

namespace ostrevane {
namespace {

// Nearest-distance classes: 0 none, then the smallest reach that holds it.
constexpr uint32_t kNoOccurrence = 0;

// Every reach is 2^k - 1, so a distance's class follows from its bit
// width alone: one load from a small table, by leading zeros. Distances
// are as unpredictable as the data, and comparisons would become branches.
constexpr bool AllOnes(uint32_t v) { return (v & (v + 1)) == 0; }
static_assert(AllOnes(kShortReach) && AllOnes(kMediumNearReach) && AllOnes(kMediumReach) && AllOnes(kLongReach));
constexpr std::array<uint8_t, 33> kClassByLeadingZeros = [] {
  std::array<uint8_t, 33> table{};
  for (uint32_t zeros = 0; zeros <= 32; ++zeros) {
    // The largest distance with that many leading zeros.
    const uint64_t largest = (uint64_t{1} << (32 - zeros)) - 1;
    table[zeros] = largest <= kShortReach ? 1 : largest <= kMediumNearReach ? 2 : largest <= kMediumReach ? 3
                     : largest <= kLongReach ? 4 : kNoOccurrence;
  }
  return table;
}();
// Distances are at least 1; 0 would share 1's class.
inline uint32_t DistanceClass(uint32_t d) { return kClassByLeadingZeros[std::countl_zero(d)]; }
inline uint32_t ReachClass(uint32_t reach) { return DistanceClass(reach); }

// Bit positions of each length's class (0 to 4) inside a position's 12-bit
// code: the table the code indexes then fits the first-level cache.
inline uint32_t CodeShift(uint32_t length) { return (length / 4 - 1) * 3; }
constexpr uint32_t kCodeBits = 12;

constexpr uint32_t kNone = UINT32_MAX;

struct IndexProgress {
  FILE* console;
  uint32_t passesDone;
  uint32_t passesTotal;
  int32_t lastShown;
};

void ShowIndexProgress(IndexProgress& ip, uint64_t done, uint64_t total) {
  if (ip.console == nullptr) return;
  const uint64_t scaled = total == 0 ? 0 : done * 100 / total;
  const int32_t percent = static_cast<int32_t>((ip.passesDone * 100 + scaled) / ip.passesTotal);
  if (percent == ip.lastShown) return;
  ip.lastShown = percent;
  std::fprintf(ip.console, "Indexing; Done %d%%\r", percent);
  std::fflush(ip.console);
}

constexpr uint32_t kPrefetchAhead = 16;

// Zeroed memory for a large array, freed with it. Allocate replaces
// what the array held.
template <typename T>
struct LargeArray {
  T* data = nullptr;
  size_t count = 0;
  LargeArray() = default;
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;
  bool Allocate(size_t n) {
    Free();
    data = static_cast<T*>(AllocateLarge(n * sizeof(T)));
    count = data != nullptr ? n : 0;
    return data != nullptr;
  }
  void Free() {
    FreeLarge(data, count * sizeof(T));
    data = nullptr;
    count = 0;
  }
  ~LargeArray() { Free(); }
};

// A position of the input, in a group.
struct Entry {
  uint32_t position;
};

// Positions grouped by the low `groupBits` bits of their hash; inside a
// group they ascend. Group g is entries[begin[g] .. begin[g + 1]).
struct Groups {
  LargeArray<Entry> entries;
  uint32_t groupBits = 0;
  std::vector<uint64_t> begin;
  // Given a carried array to group, each entry's value from it, by entry.
  LargeArray<uint32_t> carried;
};

// About this many positions per group keep a group's dictionary in the
// second-level cache. Up to 2^16 groups keep even a 2 GiB input's average
// group (32K entries) below the 2^16 that one traversal can answer.
constexpr uint64_t kGroupTarget = 8192;
constexpr uint32_t kMaxGroupBits = 16;

// A gram's group comes from a hash other than the one that picks its slot
// in the group's dictionary (ChainHash), so the two choices are
// independent. Every position is grouped by its first four bytes, so that
// key is one multiply: each bit of the product's high word depends on all
// 32 bits, and its multiplier is none of the slot hashes'.
template <uint32_t L>
inline uint32_t GroupKey(const uint8_t* gram) {
  if constexpr (L == 4) return static_cast<uint32_t>((Load32(gram) * 0xD6E8FEB86659FD93ull) >> 32);
  return static_cast<uint32_t>(GramHash<L>(gram));
}

uint32_t GroupBitsFor(uint64_t count) {
  uint32_t bits = 0;
  while (bits < kMaxGroupBits && (count >> bits) > kGroupTarget) ++bits;
  return bits;
}

// Groups positions by the low bits of their keys, keeping input order
// inside each group. `positionAt(i)` gives the i-th of `count` ascending
// positions and `keyAt(i)` its key. Two passes: one counts each group,
// the other places the positions.
// Given `split`, nothing is placed (and *split is false) when one
// group would keep more than `largestPart` of the positions: regrouping
// would cost the memory of a copy and divide little. Given `carry`, the
// i-th position's value in it goes with the position, to g.carried.
template <typename KeyAt, typename PositionAt>
bool GroupPositionsBy(uint64_t count, KeyAt&& keyAt, PositionAt&& positionAt, Groups& g, bool* split = nullptr,
                      uint64_t largestPart = 0, const uint32_t* carry = nullptr) {
  g.groupBits = GroupBitsFor(count);
  const uint32_t groups = 1u << g.groupBits;
  const uint32_t mask = groups - 1;
  g.begin.assign(groups + 1, 0);
  for (uint64_t i = 0; i < count; ++i) ++g.begin[(keyAt(i) & mask) + 1];
  if (split != nullptr) {
    *split = *std::max_element(g.begin.begin(), g.begin.end()) <= largestPart;
    if (!*split) return true;
  }
  for (uint32_t i = 0; i < groups; ++i) g.begin[i + 1] += g.begin[i];
  if (!g.entries.Allocate(count)) return false;
  if (carry != nullptr && !g.carried.Allocate(count)) return false;
  std::vector<uint64_t> fill(g.begin.begin(), g.begin.end() - 1);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = fill[keyAt(i) & mask]++;
    g.entries.data[at] = {positionAt(i)};
    if (carry != nullptr) g.carried.data[at] = carry[i];
  }
  return true;
}

// The same, keyed by the positions' L-byte grams.
template <uint32_t L, typename PositionAt>
bool GroupPositions(const uint8_t* input, uint64_t count, PositionAt&& positionAt, Groups& g,
                    bool* split = nullptr, uint64_t largestPart = 0) {
  return GroupPositionsBy(count, [&](uint64_t i) { return GroupKey<L>(input + positionAt(i)); }, positionAt, g,
                          split, largestPart);
}

// For each code, the first attempt of the cascade that its classes
// make succeed, or kCascadeLength.
std::vector<uint8_t> BuildDecisionTable() {
  std::vector<uint8_t> table(1u << kCodeBits, static_cast<uint8_t>(kCascadeLength));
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

// What the cascade decided at a position, in 32 bits: the attempt in the
// low four bits (kCascadeLength for a literal) and the distance above them
// (distances stay below 2^28). The cascade takes the first attempt that
// succeeds, so the choices of disjoint sets of lengths combine by taking
// the one with the lower attempt: a large group decides its lengths in
// turn that way.
constexpr uint32_t kChoiceLiteral = kCascadeLength;
constexpr uint32_t kChoiceAttemptMask = 0xF;
inline uint32_t PackChoice(uint32_t attempt, uint32_t distance) { return distance << 4 | attempt; }
inline uint32_t ChoiceDistance(uint32_t choice) { return choice >> 4; }

// The largest distance of each class, by class.
constexpr uint32_t kClassReach[5] = {0, kShortReach, kMediumNearReach, kMediumReach, kLongReach};

// One traversal for a group of fewer than 2^16 entries answers
// everything. Each gram keeps its occurrences as a list through the
// group's entries and, per class, a pointer into that list: the first
// occurrence at or after the latest window start that class was asked
// for. Window starts only move forward as the position does, so a pointer
// only advances, and over the traversal it passes each occurrence at most
// once. Group indexes fit 16 bits, so a gram's whole state fits a 16-byte
// slot; the slot holds no bytes of the gram, which is compared with the
// gathered copy of its latest occurrence.
constexpr uint64_t kChainLimit = 1u << 16;  // groups below this size
constexpr uint16_t kNoEntry = 0xFFFF;

struct ChainSlot {
  uint16_t stamp;     // the slot belongs to the group with this stamp
  uint16_t last;      // the gram's latest occurrence so far
  uint16_t first[4];  // per class 1 to 4, the pointer
  uint32_t lastPosition;  // the position of `last`: the class needs no link
};

// An entry's first 16 bytes and its position, next to its group's others.
struct GramEntry {
  uint8_t bytes[16];
  uint32_t position;
};

// An occurrence in its gram's list, by group index. The position sits
// beside the links, so each step of a walk is one load.
struct ChainLink {
  uint32_t position;
  uint16_t next;
  uint16_t previous;
};

// The position of the link that stands for kNoEntry: x minus it is at
// least 2^30 for every position below 2^31, so no overlap test and no
// reach accepts it.
constexpr uint32_t kNoPosition = 0xC0000000u;

// The four lengths' dictionaries of one group, side by side in one array
// and sized alike, so that one base, one size and one stamp serve all
// four: length L's table is slots[(L / 4 - 1) << bits ...], its links are
// links[(L / 4 - 1) * kChainLimit ...].
struct ChainTables {
  LargeArray<ChainSlot> slots;
  uint32_t bits = 0;
  uint16_t stamp = 0;
  // By group index. Each length's last element is spare (groups have
  // fewer entries): it stands for kNoEntry and takes the links from it of
  // new grams.
  LargeArray<ChainLink> links;
};

constexpr uint32_t kLengths = 4;

// Chain tables hold at least 2^10 slots.
constexpr uint32_t kMinGroupTableBits = 10;

// Room for the group's grams at a quarter load at most, so the tables
// never grow during the traversal and slot addresses stay valid; at that
// load a home slot that another gram took (a mispredicted branch) is
// rare. The array is kept from group to group; a slot is taken only when
// its stamp is the group's, and the array is cleared when the 16-bit
// stamp wraps.
bool StartChains(ChainTables& c, uint64_t entries) {
  uint32_t bits = kMinGroupTableBits;
  while ((uint64_t{1} << bits) < 4 * entries) ++bits;
  c.bits = bits;
  if ((uint64_t{kLengths} << bits) > c.slots.count) {
    c.stamp = 0;
    if (!c.slots.Allocate(uint64_t{kLengths} << bits)) return false;
  }
  if (c.links.data == nullptr) {
    if (!c.links.Allocate(kLengths * kChainLimit)) return false;
    for (uint32_t k = 0; k < kLengths; ++k) c.links.data[k * kChainLimit + kNoEntry] = {kNoPosition, kNoEntry, kNoEntry};
  }
  if (++c.stamp == 0) {
    std::memset(c.slots.data, 0, c.slots.count * sizeof(ChainSlot));
    c.stamp = 1;
  }
  return true;
}

// The slot hash of a group's dictionaries: the high half of a
// multiplicative hash, which depends on every bit of the gram. Cheaper
// than GramHash, which must also spread the groups.
template <uint32_t L>
inline uint32_t ChainHash(const uint8_t* gram) {
  constexpr uint64_t kOdd1 = 0x9E3779B97F4A7C15ull, kOdd2 = 0xC2B2AE3D27D4EB4Full;
  if constexpr (L == 4) return static_cast<uint32_t>((Load32(gram) * kOdd1) >> 32);
  if constexpr (L == 8) return static_cast<uint32_t>((Load64(gram) * kOdd1) >> 32);
  if constexpr (L == 12) return static_cast<uint32_t>((Load64(gram) * kOdd1 + Load32(gram + 8) * kOdd2) >> 32);
  return static_cast<uint32_t>((Load64(gram) * kOdd1 + Load64(gram + 8) * kOdd2) >> 32);
}

// The dictionaries as one traversal sees them. Held by value, so that
// the stores into slots and links do not make the compiler reload it.
struct ChainView {
  ChainSlot* slots;
  ChainLink* links;
  const GramEntry* grams;  // the group's grams, by group index
  uint32_t bits;
  uint16_t stamp;
};

ChainView ViewOf(ChainTables& c, const GramEntry* grams) { return {c.slots.data, c.links.data, grams, c.bits, c.stamp}; }

template <uint32_t L>
inline ChainSlot* TableOf(const ChainView& c) {
  return c.slots + (uint64_t{L / 4 - 1} << c.bits);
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
// The lengths whose new grams keep their longer grams waiting, when a
// traversal waits at all. A 4-byte gram is seldom new (one position in a
// hundred, in text), so testing it would cost more than the waiting saves;
// and in text, where only one 8-byte gram in nine is new, waiting costs
// more than it saves too, so traversals wait only while the groups show a
// quarter of their 8-byte grams new or more.
constexpr bool KeepsLongerWaiting(uint32_t L, bool waiting = true) { return waiting && (L == 8 || L == 12); }

// Finds (or takes) the slot of the gram of entry `index`, at x, returns
// the gram's class and enters x into its list. *previous is the gram's
// latest occurrence before x (kNoEntry for a new gram), *stored the
// slot's lastPosition before x, flag included. An occurrence enters at
// once; the class skips back over those that still overlap x (fewer than
// L, and only in runs), and a distance walk never reaches them, as it
// stops at the first occurrence in the window, which is at the latest the
// nearest one wholly before x.
template <uint32_t L, bool Waiting>
inline uint32_t ChainStep(const ChainView c, const uint8_t* gram, uint16_t index, uint32_t x,
                          ChainSlot* home, ChainSlot** slot, uint16_t* nearestOut, uint16_t* previous,
                          uint32_t* stored) {
  ChainSlot* s = home;
  bool empty = s->stamp != c.stamp;
  if (!empty && !GramEqual<L>(c.grams[s->last].bytes, gram)) {
    // Another gram took the home slot: probe on (rare at a quarter load).
    ChainSlot* const table = TableOf<L>(c);
    const uint64_t mask = (uint64_t{1} << c.bits) - 1;
    uint64_t i = static_cast<uint64_t>(home - table);
    do {
      i = (i + 1) & mask;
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
  s->lastPosition = KeepsLongerWaiting(L, Waiting) && empty ? x | kAlone : x;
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
  const uint64_t mask = (uint64_t{1} << c.bits) - 1;
  uint64_t i = ChainHash<L>(c.grams[j].bytes) >> (32 - c.bits);
  while (table[i].stamp == c.stamp) i = (i + 1) & mask;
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
// as far as its grams are known: when Waiting, a new gram's longer grams
// are new too, and wait. Their classes stay kNoOccurrence. Counts in
// `newEights` an 8-byte gram that is new.
template <uint32_t L, bool Waiting>
[[gnu::always_inline]] inline void StepLengths(const ChainView c, uint16_t index, uint32_t x,
                                               ChainSlot* const* homes, ChainSlot** s, uint16_t* nearest,
                                               uint32_t* cls, uint32_t& newEights) {
  constexpr uint32_t k = L / 4 - 1;
  uint16_t previous;
  uint32_t stored;
  cls[k] = ChainStep<L, Waiting>(c, c.grams[index].bytes, index, x, homes[k], &s[k], &nearest[k], &previous,
                                 &stored);
  if constexpr (L == 8) newEights += previous == kNoEntry;
  if constexpr (L < 16) {
    if constexpr (KeepsLongerWaiting(L, Waiting)) {
      if (previous == kNoEntry) return;
      if ((stored & kAlone) != 0) EnterAlone<L + 4>(c, previous, stored & ~kAlone);
    }
    StepLengths<L + 4, Waiting>(c, index, x, homes, s, nearest, cls, newEights);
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
  const uint32_t span = x - WindowStart(x, kClassReach[cls]);
  uint32_t forward = s->first[cls - 1];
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
  s->first[cls - 1] = static_cast<uint16_t>(found);
  return x - links[found].position;
}

struct ChainState {
  const uint8_t* input;
  uint32_t* choices;
  const uint8_t* decide;
  ChainTables tables;
  LargeArray<GramEntry> grams;    // the group's grams, by group index
  LargeArray<uint32_t> outcomes;  // the group's choices, by group index
  uint64_t searched = 0;          // positions searched in the whole input
  bool waiting = true;            // whether traversals keep longer grams waiting
};

// How far the gathering and scattering loops fetch ahead: each of their
// accesses is a miss to memory, and nothing else waits on it.
constexpr uint64_t kGatherAhead = 64;

// Copies the entries' grams, and when First is above 4 their choices so
// far, into arrays by group index. Reads input[x .. x + 15] for searched
// positions x (33 or more bytes before the end). The choices so far come
// from `carried`, by group index, when a large group kept them there, else
// from the positions' choices.
template <uint32_t First>
void GatherGrams(const uint8_t* input, const uint32_t* choices, const uint32_t* carried, const Entry* e,
                 uint64_t n, GramEntry* grams, uint32_t* before) {
  const bool fromChoices = First > 4 && carried == nullptr;
  for (uint64_t i = 0; i < n; ++i) {
    if (i + kGatherAhead < n) {
      const uint32_t ahead = e[i + kGatherAhead].position;
      // A quarter of the grams straddle two cache lines.
      PrefetchRead(input + ahead);
      PrefetchRead(input + ahead + 15);
      if (fromChoices) PrefetchRead(&choices[ahead]);
    }
    std::memcpy(grams[i].bytes, input + e[i].position, 16);
    grams[i].position = e[i].position;
    if (fromChoices) before[i] = choices[e[i].position];
  }
  if (First > 4 && carried != nullptr) std::memcpy(before, carried, n * sizeof *before);
}

// Writes choices[x] for the entries' positions x, all searched ones.
template <typename EntryType>
void ScatterChoices(uint32_t* choices, const EntryType* e, uint64_t n, const uint32_t* outcomes) {
  for (uint64_t i = 0; i < n; ++i) {
    if (i + kGatherAhead < n) PrefetchWrite(&choices[e[i + kGatherAhead].position]);
    choices[e[i].position] = outcomes[i];
  }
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
template <uint32_t First, bool Waiting>
[[gnu::always_inline]] inline bool TraverseChains(ChainState& f, const GramEntry* grams, uint64_t n) {
  if (!StartChains(f.tables, n)) return false;
  uint32_t* const outcomes = f.outcomes.data;
  uint32_t* const choices = f.choices;
  const ChainView v = ViewOf(f.tables, grams);
  const uint8_t* const decide = f.decide;
  constexpr uint64_t kSlotsAhead = kPrefetchAhead / 2;
  ChainSlot* homes[kSlotsAhead][4];
  // A home slot is the hash's top bits; the tables and the shift stay
  // fixed for the group.
  ChainSlot* const tables[4] = {TableOf<4>(v), TableOf<8>(v), TableOf<12>(v), TableOf<16>(v)};
  const uint32_t shift = 32 - v.bits;
  auto fetchHomes = [=](uint64_t i, ChainSlot** h) {
    const uint8_t* gram = grams[i].bytes;
    if constexpr (First <= 4) PrefetchRead(h[0] = tables[0] + (ChainHash<4>(gram) >> shift));
    if constexpr (First <= 8) PrefetchRead(h[1] = tables[1] + (ChainHash<8>(gram) >> shift));
    if constexpr (First <= 12) PrefetchRead(h[2] = tables[2] + (ChainHash<12>(gram) >> shift));
    PrefetchRead(h[3] = tables[3] + (ChainHash<16>(gram) >> shift));
  };
  for (uint64_t i = 0; i < kSlotsAhead && i < n; ++i) fetchHomes(i, homes[i]);
  // Invariant at each visit: entries before i have their outcomes; each is
  // in the dictionaries of First and of the lengths up to 8, and in a
  // longer one when its next shorter gram has occurred more than once so
  // far. The home slots of entry i + kSlotsAhead are being fetched; chain
  // walks stay inside links[0 .. i] and links[kNoEntry].
  uint32_t newEights = 0;
  for (uint64_t i = 0; i < n; ++i) {
    ChainSlot* h[4];
    std::memcpy(h, homes[i % kSlotsAhead], sizeof h);
    if (i + kSlotsAhead < n) fetchHomes(i + kSlotsAhead, homes[i % kSlotsAhead]);
    const uint32_t x = grams[i].position;
    const uint16_t index = static_cast<uint16_t>(i);
    // Set for the lengths visited; only a visited length can win.
    ChainSlot* s[4];
    uint16_t nearest[4];
    uint32_t cls[4] = {};
    StepLengths<First, Waiting>(v, index, x, h, s, nearest, cls, newEights);
    const uint32_t attempt = decide[cls[0] << CodeShift(4) | cls[1] << CodeShift(8) | cls[2] << CodeShift(12) | cls[3] << CodeShift(16)];
    // Before: the shorter lengths' choice (a literal when First is 4).
    const uint32_t before = First <= 4 ? kChoiceLiteral : outcomes[i];
    if (attempt < (before & kChoiceAttemptMask)) {
      const uint32_t k = kCascade[attempt].matchLength / 4 - 1;
      outcomes[i] = PackChoice(attempt, ChainDistance(v.links + k * kChainLimit, s[k], cls[k], x, nearest[k]));
    } else {
      outcomes[i] = before;
    }
  }
  ScatterChoices(choices, grams, n, outcomes);
  // One input's groups are alike: this one's share of new 8-byte grams
  // decides whether the next waits.
  if constexpr (First == 4) f.waiting = uint64_t{newEights} * 4 >= n;
  return true;
}

template <uint32_t First>
bool ChainTraversal(ChainState& f, const GramEntry* grams, uint64_t n) {
  return f.waiting ? TraverseChains<First, true>(f, grams, n) : TraverseChains<First, false>(f, grams, n);
}

// A gram's state in a large group's dictionary of one length, which grows
// as it needs. An occurrence enters only once the position has moved L
// past it, so that a gram's latest entered occurrence is its nearest one
// wholly before the position.
struct LargeSlot {
  uint8_t bytes[16];
  uint32_t stamp;     // the slot belongs to the current group's length
  uint32_t last;      // the latest entered occurrence, or kNone
  uint32_t first[4];  // per class 1 to 4, the distance pointer
  // The positions of `last` and `first`: a large group's entries span
  // megabytes, and most answers need no other.
  uint32_t lastPosition;
  uint32_t firstPosition[4];
  uint32_t pad[2];  // to one cache line
};

struct LargeTable {
  LargeArray<LargeSlot> slots;
  uint32_t bits = 0;
  uint32_t stamp = 0;
  uint64_t used = 0;
};

constexpr uint32_t kLargeTableStartBits = 12;

bool StartLargeTable(LargeTable& t) {
  if (t.slots.data == nullptr) {
    if (!t.slots.Allocate(uint64_t{1} << kLargeTableStartBits)) return false;
    t.bits = kLargeTableStartBits;
  }
  ++t.stamp;  // 32 bits: it does not wrap within one input
  t.used = 0;
  return true;
}

// The slot of the gram, or the empty slot where it would go.
template <uint32_t L>
inline uint64_t LargeHome(const LargeTable& t, const uint8_t* gram) {
  return ChainHash<L>(gram) >> (32 - t.bits);
}

template <uint32_t L>
inline uint64_t FindLargeSlot(const LargeTable& t, const uint8_t* gram) {
  const uint64_t mask = (uint64_t{1} << t.bits) - 1;
  uint64_t i = LargeHome<L>(t, gram);
  while (t.slots.data[i].stamp == t.stamp && !GramEqual<L>(t.slots.data[i].bytes, gram)) i = (i + 1) & mask;
  return i;
}

// Doubles the table, moving its slots; slot indexes change.
template <uint32_t L>
bool GrowLargeTable(LargeTable& t) {
  LargeTable bigger;
  if (!bigger.slots.Allocate(uint64_t{2} << t.bits)) return false;
  bigger.bits = t.bits + 1;
  bigger.stamp = t.stamp;
  for (uint64_t i = 0; i < (uint64_t{1} << t.bits); ++i) {
    const LargeSlot& s = t.slots.data[i];
    if (s.stamp == t.stamp) bigger.slots.data[FindLargeSlot<L>(bigger, s.bytes)] = s;
  }
  std::swap(t.slots.data, bigger.slots.data);
  std::swap(t.slots.count, bigger.slots.count);
  t.bits = bigger.bits;
  return true;
}

// One length's dictionary during a large group's pass, with the
// occurrences waiting to enter it (a ring: entries ascend, so at most L
// wait) and its links by group index: the gram's next entered occurrence.
template <uint32_t L>
struct LengthState {
  LargeTable table;
  uint32_t* next = nullptr;  // one of LargeState's link arrays
  uint32_t waiting[16];
  uint64_t waitingSlot[16];
  uint32_t head = 0, tail = 0;
};

// Link arrays are kept from pass to pass and grow as groups do; a pass
// over k lengths uses the first k.
constexpr uint32_t kLinkArrays = 3;

template <uint32_t L>
bool StartLength(LengthState<L>& st, LargeArray<uint32_t>& links, uint64_t n) {
  st.head = st.tail = 0;
  if (links.count < n && !links.Allocate(n)) return false;
  st.next = links.data;
  return StartLargeTable(st.table);
}

// Enters the waiting occurrences that end before x, then finds (or takes)
// the slot of the gram of entry `index`, at x, and returns the gram's
// class; the entry then waits. Returns kNone when memory ran out.
template <uint32_t L>
inline uint32_t LengthStep(LengthState<L>& st, const uint8_t* input, const Entry* e, uint32_t index,
                           uint32_t x, const uint8_t* gram, uint64_t* slotOut) {
  LargeTable& t = st.table;
  while (st.head != st.tail && e[st.waiting[st.head % 16]].position + L <= x) {
    LargeSlot& w = t.slots.data[st.waitingSlot[st.head % 16]];
    const uint32_t entering = st.waiting[st.head % 16];
    const uint32_t at = e[entering].position;
    if (w.last == kNone) {
      for (uint32_t c = 0; c < 4; ++c) {
        w.first[c] = entering;
        w.firstPosition[c] = at;
      }
    } else {
      st.next[w.last] = entering;
    }
    w.last = entering;
    w.lastPosition = at;
    ++st.head;
  }
  uint64_t slot = FindLargeSlot<L>(t, gram);
  if (t.slots.data[slot].stamp != t.stamp) {
    if (2 * (t.used + 1) > (uint64_t{1} << t.bits)) {
      if (!GrowLargeTable<L>(t)) return kNone;
      slot = FindLargeSlot<L>(t, gram);
      for (uint32_t w = st.head; w != st.tail; ++w) {
        st.waitingSlot[w % 16] = FindLargeSlot<L>(t, input + e[st.waiting[w % 16]].position);
      }
    }
    LargeSlot& fresh = t.slots.data[slot];
    std::memcpy(fresh.bytes, gram, 16);
    fresh.stamp = t.stamp;
    fresh.last = kNone;
    ++t.used;
  }
  const LargeSlot& s = t.slots.data[slot];
  st.waiting[st.tail % 16] = index;
  st.waitingSlot[st.tail % 16] = slot;
  ++st.tail;
  *slotOut = slot;
  return s.last == kNone ? kNoOccurrence : DistanceClass(x - s.lastPosition);
}

// The distance to the first occurrence at or after the window start of
// class `cls` at x, found by the class's pointer, which only moves
// forward. The walk stops at the gram's latest entered occurrence at the
// latest, which lies in the window.
template <uint32_t L>
inline uint32_t LengthDistance(LengthState<L>& st, const Entry* e, uint64_t slot, uint32_t cls, uint32_t x) {
  LargeSlot& s = st.table.slots.data[slot];
  const uint32_t start = WindowStart(x, kClassReach[cls]);
  if (s.firstPosition[cls - 1] < start) {
    uint32_t j = s.first[cls - 1];
    do j = st.next[j];
    while (e[j].position < start);
    s.first[cls - 1] = j;
    s.firstPosition[cls - 1] = e[j].position;
  }
  return x - s.firstPosition[cls - 1];
}

struct LargeState {
  LargeArray<uint32_t> links[kLinkArrays];
  LargeArray<uint32_t> partial;  // a large group's choices so far, by group index
  LengthState<4> s4;
  LengthState<8> s8;
  LengthState<12> s12;
  LengthState<16> s16;
};

// Calls fn(state, length) for each length from First to Last, shortest
// first, the length as a compile-time constant.
template <uint32_t First, uint32_t Last, typename Fn>
inline void EachLength(LargeState& ls, Fn&& fn) {
  if constexpr (First <= 4 && Last >= 4) fn(ls.s4, std::integral_constant<uint32_t, 4>{});
  if constexpr (First <= 8 && Last >= 8) fn(ls.s8, std::integral_constant<uint32_t, 8>{});
  if constexpr (First <= 12 && Last >= 12) fn(ls.s12, std::integral_constant<uint32_t, 12>{});
  if constexpr (Last >= 16) fn(ls.s16, std::integral_constant<uint32_t, 16>{});
}

// Every entry's choice from the lengths First to Last, for a group of any
// size: per length, a dictionary of grams that grows as it needs, with
// 32-bit links (4 bytes per entry and length). A large group holds one or
// a few common grams and a group's worth of others, so the dictionaries
// stay small. The grams are gathered a chunk at a time. Given `splitKeys`,
// each entry's key by its next longer gram goes there, by group index, so
// that a split need not read the input again. The choices so far come
// from `carried` when given (see GatherGrams); the choices made go to
// `partial`, by group index, when given (it may be `carried`), else to
// the positions.
template <uint32_t First, uint32_t Last>
bool LengthPass(ChainState& f, LargeState& ls, const Entry* e, uint64_t n, uint32_t* splitKeys,
                const uint32_t* carried, uint32_t* partial) {
  static_assert(Last - First <= 4 * (kLinkArrays - 1));
  bool ok = true;
  EachLength<First, Last>(ls, [&](auto& st, auto length) {
    ok = ok && StartLength(st, ls.links[(length - First) / 4], n);
  });
  if (!ok) return false;
  const uint8_t* const input = f.input;
  uint32_t* const choices = f.choices;
  const uint8_t* const decide = f.decide;
  // Invariant: entries before the chunk have their choices; in each
  // dictionary, entries before its ring's head are entered, and their
  // `next` is set unless they are their gram's latest.
  for (uint64_t chunk = 0; chunk < n; chunk += kChainLimit) {
    const uint64_t m = std::min<uint64_t>(kChainLimit, n - chunk);
    GatherGrams<First>(input, choices, carried != nullptr ? carried + chunk : nullptr, e + chunk, m, f.grams.data,
                       f.outcomes.data);
    for (uint64_t i = 0; i < m; ++i) {
      const uint8_t* gram = f.grams.data[i].bytes;
      if (i + kPrefetchAhead < m) {
        const uint8_t* ahead = f.grams.data[i + kPrefetchAhead].bytes;
        EachLength<First, Last>(ls, [&](auto& st, auto length) {
          PrefetchRead(&st.table.slots.data[LargeHome<length>(st.table, ahead)]);
        });
      }
      const uint32_t index = static_cast<uint32_t>(chunk + i);
      const uint32_t x = e[index].position;
      if constexpr (Last < 16) {
        if (splitKeys != nullptr) splitKeys[index] = GroupKey<Last + 4>(gram);
      }
      // The lower attempt wins: the shorter lengths' choice (a literal
      // when First is 4) against each of these lengths'.
      uint32_t choice = First <= 4 ? kChoiceLiteral : f.outcomes.data[i];
      uint32_t winner = 0, winnerClass = 0;
      uint64_t winnerSlot = 0;
      EachLength<First, Last>(ls, [&](auto& st, auto length) {
        uint64_t slot;
        const uint32_t cls = LengthStep<length>(st, input, e, index, x, gram, &slot);
        if (cls == kNone) {
          ok = false;
          return;
        }
        const uint32_t attempt = decide[cls << CodeShift(length)];
        if (attempt < (choice & kChoiceAttemptMask)) {
          choice = attempt;  // its distance follows below
          winner = length;
          winnerClass = cls;
          winnerSlot = slot;
        }
      });
      if (!ok) return false;
      // Only the winning length's pointer walks.
      uint32_t distance = 0;
      EachLength<First, Last>(ls, [&](auto& st, auto length) {
        if (winner == length) distance = LengthDistance(st, e, winnerSlot, winnerClass, x);
      });
      f.outcomes.data[i] = winner == 0 ? choice : PackChoice(choice, distance);
    }
    if (partial != nullptr) {
      std::memcpy(partial + chunk, f.outcomes.data, m * sizeof *partial);
    } else {
      ScatterChoices(choices, e + chunk, m, f.outcomes.data);
    }
  }
  return true;
}

template <uint32_t First>
bool LengthsFrom(ChainState& f, LargeState& ls, const Entry* e, uint64_t n, const uint32_t* carried);

// Whether one L-byte gram holds seven eighths of a sample of the entries,
// found by a majority vote over their keys. It only steers the work.
template <uint32_t L>
bool GramDominates(const uint8_t* input, const Entry* e, uint64_t n) {
  const uint64_t stride = std::max<uint64_t>(1, n / 1024);
  uint32_t candidate = 0;
  uint64_t votes = 0;
  for (uint64_t i = 0; i < n; i += stride) {
    const uint32_t key = GroupKey<L>(input + e[i].position);
    if (votes == 0) candidate = key;
    if (key == candidate) {
      ++votes;
    } else {
      --votes;
    }
  }
  uint64_t samples = 0, held = 0;
  for (uint64_t i = 0; i < n; i += stride, ++samples) held += GroupKey<L>(input + e[i].position) == candidate;
  return held * 8 >= samples * 7;
}

// A group of kChainLimit entries or more: its first length alone, then
// the rest split by their longer grams, which equal grams share. The
// choices so far come from `carried` when given (see GatherGrams).
template <uint32_t First>
bool LargeGroup(ChainState& f, LargeState& ls, const Entry* e, uint64_t n, const uint32_t* carried) {
  if constexpr (First == 16) {
    return LengthPass<First, First>(f, ls, e, n, nullptr, carried, nullptr);
  } else {
    // When the group is small beside the input, the pass keeps its split
    // keys (in the last link array, which it leaves unused) and its
    // choices by group index, and the split carries those choices along
    // with the entries: the next lengths then neither read the input to
    // split nor scatter and gather the choices in between. Else the split
    // reads the grams again and the choices go by position.
    LargeArray<uint32_t>& keys = ls.links[kLinkArrays - 1];
    const bool keyed = n <= f.searched / 4 && (keys.count >= n || keys.Allocate(n)) &&
                       (ls.partial.count >= n || ls.partial.Allocate(n));
    uint32_t* const partial = keyed ? ls.partial.data : nullptr;
    if (!LengthPass<First, First>(f, ls, e, n, keyed ? keys.data : nullptr, carried, partial)) return false;
    Groups sub;
    bool split;
    const auto positionAt = [e](uint64_t i) { return e[i].position; };
    // A group small beside the input splits unless one part would keep
    // seven eighths of it: the rest then goes to small traversals, whose
    // dictionaries stay in the cache, while the dominant part's hold few
    // grams. The copies that such a group and its dominant parts make come
    // to less than three times its entries, an eighth of the input's at
    // most; larger groups split only in halves.
    const uint64_t largestPart = n <= f.searched / 8 ? n - n / 8 : n / 2;
    const bool grouped =
        keyed ? GroupPositionsBy(n, [&keys](uint64_t i) { return keys.data[i]; }, positionAt, sub, &split, largestPart,
                                 partial)
              : GroupPositions<First + 4>(f.input, n, positionAt, sub, &split, largestPart);
    if (!grouped) return false;
    if (!split) {
      // One longer gram dominates: splitting would divide little. When a
      // gram longer still dominates too (a run of spaces, say), the longer
      // lengths go in one pass, as long as their links stay within a
      // quarter of the choices' memory: their dictionaries hold few grams.
      // Otherwise (records that share a field, say) they go one by one,
      // and the next length may split.
      if ((16 - First) / 4 * n <= f.searched / 4 && GramDominates<std::min(First + 8, 16u)>(f.input, e, n)) {
        return LengthPass<First + 4, 16>(f, ls, e, n, nullptr, partial, nullptr);
      }
      return LengthsFrom<First + 4>(f, ls, e, n, partial);
    }
    for (uint32_t gi = 0; gi < (1u << sub.groupBits); ++gi) {
      const uint64_t begin = sub.begin[gi];
      const uint32_t* const part = sub.carried.data != nullptr ? sub.carried.data + begin : nullptr;
      if (!LengthsFrom<First + 4>(f, ls, sub.entries.data + begin, sub.begin[gi + 1] - begin, part)) return false;
    }
  }
  return true;
}

template <uint32_t First>
bool LengthsFrom(ChainState& f, LargeState& ls, const Entry* e, uint64_t n, const uint32_t* carried) {
  if (n >= kChainLimit) return LargeGroup<First>(f, ls, e, n, carried);
  GatherGrams<First>(f.input, f.choices, carried, e, n, f.grams.data, f.outcomes.data);
  return ChainTraversal<First>(f, f.grams.data, n);
}

// The groups are worked through in rounds, each a range of them, so that a
// round's small groups can hold their entries' grams (20 bytes an entry)
// in the memory that all positions (4 bytes each) would take: the
// traversals then read grams in order instead of gathering them from
// anywhere in the input.
constexpr uint32_t kRoundBits = 3;

// One round's positions, placed by group in input order: with their grams
// in `grams` for the groups marked `withGrams`, alone in `others` for the
// rest. `fill` holds each group's next index. A position's round, from
// `rounds`, is found eight at a time, as bytes that are zero once the
// round's number is taken out.
void PlaceRound(const uint8_t* input, const uint8_t* rounds, uint32_t searched, uint32_t round, uint32_t mask,
                const std::vector<uint8_t>& withGrams, std::vector<uint64_t>& fill, GramEntry* grams,
                Entry* others) {
  // A group's entries fill its lines one after another, and a group
  // comes round again a thousand positions later: fetching its next line
  // now keeps those lines' misses from stalling the stores. (The address
  // may lie past the array; a prefetch never faults.)
  auto fetchAhead = [](const void* entry, size_t bytes) {
    PrefetchWrite(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(entry) + bytes));
  };
  auto place = [&](uint32_t x) {
    const uint32_t g = GroupKey<4>(input + x) & mask;
    if (!withGrams[g]) {
      Entry& entry = others[fill[g]++];
      entry = {x};
      fetchAhead(&entry, 64);
    } else {
      GramEntry& entry = grams[fill[g]++];
      std::memcpy(entry.bytes, input + x, 16);
      entry.position = x;
      fetchAhead(&entry, 64);
    }
  };
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
  const uint64_t pattern = 0x0101010101010101ull * round;
  uint32_t p = 0;
  // Reads rounds[p .. p + 7] with p + 8 <= searched, and place() reads
  // input[x .. x + 15] for a searched x and writes inside x's group, which
  // the first pass counted.
  for (; p + 8 <= searched; p += 8) {
    const uint64_t v = Load64(rounds + p) ^ pattern;
    // A byte's top bit ends up set exactly when the byte is zero; no carry
    // crosses bytes.
    uint64_t found = ~(((v & kLow7) + kLow7) | v) & kHigh;
    while (found != 0) {
      place(p + static_cast<uint32_t>(std::countr_zero(found) / 8));
      found &= found - 1;
    }
  }
  for (; p < searched; ++p) {
    if (rounds[p] == round) place(p);
  }
}

// Every position's choice, group by group. Positions are grouped by the
// hash of their first four bytes; a first pass counts the groups and notes
// each position's round.
bool ForwardPass(const uint8_t* input, uint32_t searched, uint32_t* choices, const uint8_t* decide,
                 IndexProgress& progress) {
  const uint32_t bits = GroupBitsFor(searched);
  const uint32_t groups = 1u << bits, mask = groups - 1;
  const uint32_t roundBits = std::min(bits, kRoundBits);
  const uint32_t roundShift = bits - roundBits;
  std::vector<uint64_t> count(groups, 0);
  LargeArray<uint8_t> rounds;
  if (!rounds.Allocate(searched)) return false;
  for (uint32_t p = 0; p < searched; ++p) {
    const uint32_t g = GroupKey<4>(input + p) & mask;
    ++count[g];
    rounds.data[p] = static_cast<uint8_t>(g >> roundShift);
  }
  ++progress.passesDone;
  // Small groups keep their grams, up to a quarter more than a round's
  // share of the positions: hashes spread the groups evenly, but an input
  // made of a few frequent grams need not. Large groups, and small ones
  // past that, go as positions alone and gather their grams as they go.
  const uint64_t gramBudget = (uint64_t{searched} >> roundBits) * 5 / 4;
  std::vector<uint8_t> withGrams(groups);
  uint64_t gramsNeeded = 1, othersNeeded = 1;
  for (uint32_t r = 0; r < (1u << roundBits); ++r) {
    uint64_t kept = 0, others = 0;
    for (uint32_t g = r << roundShift; g < (r + 1) << roundShift; ++g) {
      withGrams[g] = count[g] < kChainLimit && kept + count[g] <= gramBudget;
      (withGrams[g] ? kept : others) += count[g];
    }
    gramsNeeded = std::max(gramsNeeded, kept);
    othersNeeded = std::max(othersNeeded, others);
  }
  LargeArray<GramEntry> roundGrams;
  LargeArray<Entry> roundOthers;
  if (!roundGrams.Allocate(gramsNeeded) || !roundOthers.Allocate(othersNeeded)) return false;
  ChainState chains{input, choices, decide, {}, {}, {}, searched};
  if (!chains.grams.Allocate(kChainLimit) || !chains.outcomes.Allocate(kChainLimit)) return false;
  LargeState large;
  std::vector<uint64_t> begin(groups), fill(groups);
  // The round bytes go once the last round with positions is placed: an
  // input that one group fills then works through it without them.
  uint32_t lastPlaced = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    if (count[g] != 0) lastPlaced = g >> roundShift;
  }
  uint64_t done = 0;
  for (uint32_t r = 0; r <= lastPlaced; ++r) {
    const uint32_t first = r << roundShift, last = (r + 1) << roundShift;
    uint64_t gramsAt = 0, othersAt = 0;
    for (uint32_t g = first; g < last; ++g) {
      uint64_t& at = withGrams[g] ? gramsAt : othersAt;
      begin[g] = fill[g] = at;
      at += count[g];
    }
    PlaceRound(input, rounds.data, searched, r, mask, withGrams, fill, roundGrams.data, roundOthers.data);
    if (r == lastPlaced) rounds.Free();
    for (uint32_t g = first; g < last; ++g) {
      const uint64_t n = count[g];
      if (n == 0) continue;
      if (!withGrams[g]) {
        if (!LengthsFrom<4>(chains, large, roundOthers.data + begin[g], n, nullptr)) return false;
      } else if (!ChainTraversal<4>(chains, roundGrams.data + begin[g], n)) {
        return false;
      }
      done += n;
      ShowIndexProgress(progress, done, searched);
    }
  }
  ++progress.passesDone;
  return true;
}

}  // namespace

CompressResult CompressBuffer(const uint8_t* input, uint32_t size, uint8_t* output,
                              EncoderStats& stats, FILE* console) {
  // Positions p with p + 33 < n are searched, and every occurrence that
  // can answer them lies below that limit too. The passes read gram bytes
  // up to 16 past those positions, inside the input.
  const uint32_t searched = size > kUnsearchedTail ? size - kUnsearchedTail : 0;
  // What the cascade decides at each searched position.
  LargeArray<uint32_t> choices;
  if (searched > 0) {
    IndexProgress progress{console, 0, 2, -1};
    static const std::vector<uint8_t> decide = BuildDecisionTable();
    if (!choices.Allocate(searched)) return {0, false};
    if (!ForwardPass(input, searched, choices.data, decide.data(), progress)) return {0, false};
  }

  const uint32_t produced = EncodeGreedy(input, size, output, stats, console, [&](uint32_t p) {
    const uint32_t choice = choices.data[p];
    const uint32_t attempt = choice & kChoiceAttemptMask;
    if (attempt == kChoiceLiteral) return MatchChoice{false, 0, 0};
    return MatchChoice{true, attempt, ChoiceDistance(choice)};
  });
  return {produced, true};
}

}  // namespace ostrevane
