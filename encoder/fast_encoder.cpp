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
//  2. Groups too large for that (below) get only their classes forward;
//     the greedy parse then finds which of their positions it visits, and
//     a backward pass finds those tokens' distances.
//  3. The shared greedy pass writes the tokens, counters and console lines.
//
// Random access to a dictionary of tens of millions of grams is what would
// cost the time, so the positions are first grouped by the hash of their
// first four bytes. Equal grams of every length share those four bytes and
// so a group; each group is then worked through, in input order, with one
// small dictionary per length. A group that one common 4-byte gram makes
// large is split again by its 8-byte grams, and so on.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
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
// width alone: one load from a small table. Distances are as
// unpredictable as the data, and comparisons would become branches.
constexpr bool AllOnes(uint32_t v) { return (v & (v + 1)) == 0; }
static_assert(AllOnes(kShortReach) && AllOnes(kMediumNearReach) && AllOnes(kMediumReach) && AllOnes(kLongReach));
constexpr std::array<uint8_t, 32> kClassByTopBit = [] {
  std::array<uint8_t, 32> table{};
  for (uint32_t bit = 0; bit < 32; ++bit) {
    const uint64_t largest = (uint64_t{2} << bit) - 1;  // the largest distance with that top bit
    table[bit] = largest <= kShortReach ? 1 : largest <= kMediumNearReach ? 2 : largest <= kMediumReach ? 3
                   : largest <= kLongReach ? 4 : kNoOccurrence;
  }
  return table;
}();
// d | 1 has the top bit of d except at 0, which shares 1's class; it
// spares the zero test.
inline uint32_t DistanceClass(uint32_t d) { return kClassByTopBit[31 - std::countl_zero(d | 1u)]; }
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
    FreeLarge(data, count * sizeof(T));
    data = static_cast<T*>(AllocateLarge(n * sizeof(T)));
    count = data != nullptr ? n : 0;
    return data != nullptr;
  }
  ~LargeArray() { FreeLarge(data, count * sizeof(T)); }
};

// A position of the input, in a group.
struct Entry {
  uint32_t position;
};

// Positions grouped by the low `groupBits` bits of their hash; inside a
// group they ascend. Group g is entries[begin[g] .. begin[g + 1]).
struct Groups {
  Entry* entries = nullptr;
  uint64_t count = 0;
  uint32_t groupBits = 0;
  std::vector<uint64_t> begin;
  ~Groups() { FreeLarge(entries, count * sizeof(Entry)); }
};

// About this many positions per group keep a group's dictionary in the
// second-level cache. Up to 2^16 groups keep even a 2 GiB input's average
// group (32K entries) below the 2^16 that one traversal can answer.
constexpr uint64_t kGroupTarget = 8192;
constexpr uint32_t kMaxGroupBits = 16;

// The low half of a gram's hash picks its group, the high half its slot
// in the group's dictionary, so the two choices are independent. Every
// position is grouped by its first four bytes, so that key is one
// multiply: each bit of the product's high word depends on all 32 bits,
// and its multiplier is none of the slot hashes'.
template <uint32_t L>
inline uint32_t GroupKey(const uint8_t* gram) {
  if constexpr (L == 4) return static_cast<uint32_t>((Load32(gram) * 0xD6E8FEB86659FD93ull) >> 32);
  return static_cast<uint32_t>(GramHash<L>(gram));
}
template <uint32_t L>
inline uint32_t GramHashTop(const uint8_t* gram) {
  return static_cast<uint32_t>(GramHash<L>(gram) >> 32);
}

uint32_t GroupBitsFor(uint64_t count) {
  uint32_t bits = 0;
  while (bits < kMaxGroupBits && (count >> bits) > kGroupTarget) ++bits;
  return bits;
}

// Groups positions by the low bits of their L-byte gram's hash, keeping
// input order inside each group. `positionAt(i)` gives the i-th of
// `count` ascending positions. Two passes: one counts each group, the
// other places the positions.
// Given `split`, nothing is placed (and *split is false) when one
// group would keep more than half of the positions: regrouping would cost
// the memory of a copy and divide nothing.
template <uint32_t L, typename PositionAt>
bool GroupPositions(const uint8_t* input, uint64_t count, PositionAt&& positionAt, Groups& g,
                    bool* split = nullptr) {
  g.groupBits = GroupBitsFor(count);
  const uint32_t groups = 1u << g.groupBits;
  const uint32_t mask = groups - 1;
  g.begin.assign(groups + 1, 0);
  for (uint64_t i = 0; i < count; ++i) ++g.begin[(GroupKey<L>(input + positionAt(i)) & mask) + 1];
  if (split != nullptr) {
    *split = *std::max_element(g.begin.begin(), g.begin.end()) * 2 <= count;
    if (!*split) return true;
  }
  for (uint32_t i = 0; i < groups; ++i) g.begin[i + 1] += g.begin[i];
  g.count = count;
  g.entries = static_cast<Entry*>(AllocateLarge(count * sizeof(Entry)));
  if (g.entries == nullptr) return false;
  std::vector<uint64_t> fill(g.begin.begin(), g.begin.end() - 1);
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t x = positionAt(i);
    g.entries[fill[GroupKey<L>(input + x) & mask]++] = {x};
  }
  return true;
}

// One group's dictionary: open addressing over slots that carry the gram's
// bytes, so finding a gram reads nothing but the slot. A slot belongs to
// the current group when its stamp says so, which spares clearing the
// array between groups.
struct Slot {
  uint8_t bytes[16];
  uint32_t stamp;
  uint32_t a;  // forward: last entered occurrence; backward: next occurrence
  uint32_t pad[2];  // to 32 bytes: two slots per cache line
};

using SlotArray = LargeArray<Slot>;

// Makes room for 2^bits slots; new memory comes zeroed, so every stamp
// in it is 0 and no slot is taken.
template <typename SlotType, typename Stamp>
bool Reserve(LargeArray<SlotType>& a, uint32_t bits, Stamp* stamp) {
  if ((uint64_t{1} << bits) <= a.count) return true;
  *stamp = 0;
  return a.Allocate(uint64_t{1} << bits);
}

// One group's dictionary for one length. The arrays are kept from group
// to group (a slot belongs to the current group only when its stamp says
// so); growing moves the slots into the spare array and swaps.
struct GroupTable {
  SlotArray main;
  SlotArray spare;
  Slot* slots = nullptr;
  uint32_t bits = 0;  // slots in use by this group: 2^bits <= main.count
  uint32_t stamp = 0;
  uint32_t spareStamp = 0;
  uint64_t used = 0;
};

// Groups start with room for their entries at half load, at least 2^10
// and at most 2^16 slots (2 MiB); few groups hold more distinct grams.
constexpr uint32_t kMinGroupTableBits = 10;
constexpr uint32_t kMaxStartGroupTableBits = 16;

bool StartGroup(GroupTable& t, uint64_t entries) {
  uint32_t bits = kMinGroupTableBits;
  while (bits < kMaxStartGroupTableBits && (uint64_t{1} << bits) < 2 * entries) ++bits;
  if (!Reserve(t.main, bits, &t.stamp)) return false;
  t.slots = t.main.data;
  t.bits = bits;
  ++t.stamp;
  t.used = 0;
  return true;
}

// The top bits of the slot hash choose the home slot (past 2^32 slots the
// lowest bits are zero and probing does the rest).
inline uint64_t HomeSlot(const GroupTable& t, uint32_t hash) {
  return t.bits <= 32 ? (hash >> (32 - t.bits)) : (static_cast<uint64_t>(hash) << (t.bits - 32));
}

template <uint32_t L>
inline Slot& FindSlot(GroupTable& t, uint32_t hash, const uint8_t* gram, bool* fresh) {
  const uint64_t mask = (uint64_t{1} << t.bits) - 1;
  uint64_t i = HomeSlot(t, hash);
  for (;;) {
    Slot& s = t.slots[i];
    if (s.stamp != t.stamp) {
      *fresh = true;
      return s;
    }
    if (GramEqual<L>(s.bytes, gram)) {
      *fresh = false;
      return s;
    }
    i = (i + 1) & mask;
  }
}

// Doubles the group's table, moving its slots. Slot references taken
// before are no longer valid.
template <uint32_t L>
bool GrowGroup(GroupTable& t) {
  GroupTable bigger;
  if (!Reserve(t.spare, t.bits + 1, &t.spareStamp)) return false;
  bigger.slots = t.spare.data;
  bigger.bits = t.bits + 1;
  bigger.stamp = ++t.spareStamp;
  for (uint64_t i = 0; i < (uint64_t{1} << t.bits); ++i) {
    const Slot& s = t.slots[i];
    if (s.stamp != t.stamp) continue;
    bool fresh;
    Slot& moved = FindSlot<L>(bigger, GramHashTop<L>(s.bytes), s.bytes, &fresh);
    moved = s;
    moved.stamp = bigger.stamp;
  }
  std::swap(t.main.data, t.spare.data);
  std::swap(t.main.count, t.spare.count);
  t.spareStamp = t.stamp;  // the old array's newest stamp
  t.slots = t.main.data;
  t.bits = bigger.bits;
  t.stamp = bigger.stamp;
  return true;
}

// The slot of the gram at `gram`, entered fresh (with `a` set to kNone)
// when the group has not seen it. Grows the table at half load.
template <uint32_t L>
inline Slot* EnterGram(GroupTable& t, const uint8_t* gram, uint32_t hash, bool* fresh) {
  Slot* s = &FindSlot<L>(t, hash, gram, fresh);
  if (!*fresh) return s;
  if (2 * (t.used + 1) > (uint64_t{1} << t.bits)) {
    if (!GrowGroup<L>(t)) return nullptr;
    s = &FindSlot<L>(t, hash, gram, fresh);
  }
  std::memcpy(s->bytes, gram, 16);
  s->stamp = t.stamp;
  s->a = kNone;
  ++t.used;
  return s;
}

// The dictionary of one length inside the current group, and the
// occurrences waiting to enter it: an occurrence enters only once the
// position has moved L past it, so that each query sees exactly the
// occurrences that end before it. Entries ascend, so at most L - 1 wait.
template <uint32_t L>
struct LengthState {
  GroupTable table;
  Slot* waiting[16];
  uint32_t waitingAt[16];
  uint32_t head = 0, tail = 0;
};

template <uint32_t L>
inline bool StartLength(LengthState<L>& st, uint64_t entries) {
  st.head = st.tail = 0;
  return StartGroup(st.table, entries);
}

// Enters the occurrence at x and returns its nearest-distance class, or
// kNone when memory ran out.
template <uint32_t L>
inline uint32_t ForwardStep(LengthState<L>& st, const uint8_t* input, uint32_t x, uint32_t hash) {
  while (st.head != st.tail && st.waitingAt[st.head % 16] + L <= x) {
    st.waiting[st.head % 16]->a = st.waitingAt[st.head % 16];
    ++st.head;
  }
  const uint32_t bitsBefore = st.table.bits;
  bool fresh;
  Slot* s = EnterGram<L>(st.table, input + x, hash, &fresh);
  if (s == nullptr) return kNone;
  if (st.table.bits != bitsBefore) {
    // The table grew: find the waiting occurrences' slots again.
    for (uint32_t w = st.head; w != st.tail; ++w) {
      const uint8_t* gram = input + st.waitingAt[w % 16];
      bool unused;
      st.waiting[w % 16] = &FindSlot<L>(st.table, GramHashTop<L>(gram), gram, &unused);
    }
  }
  st.waiting[st.tail % 16] = s;
  st.waitingAt[st.tail % 16] = x;
  ++st.tail;
  return s->a == kNone ? kNoOccurrence : DistanceClass(x - s->a);
}

// Visits e[0 .. n) in input order with the fetches running ahead of the
// visit: `hash(i, h)` computes entry i's slot hashes into h[0 .. 3] and
// fetches those slots kPrefetchAhead / 2 entries ahead; entry
// i + kPrefetchAhead's gram bytes and its word of `out` are fetched before
// `visit(i, h)` runs. Stops early when `visit` returns false.
template <typename Hash, typename Visit>
inline bool VisitWithPrefetch(const uint8_t* input, const Entry* e, uint64_t n, const uint32_t* out,
                              Hash&& hash, Visit&& visit) {
  constexpr uint64_t kSlotsAhead = kPrefetchAhead / 2;
  uint32_t hashes[kSlotsAhead][4];
  for (uint64_t i = 0; i < kSlotsAhead && i < n; ++i) hash(i, hashes[i]);
  for (uint64_t i = 0; i < n; ++i) {
    if (i + kPrefetchAhead < n) {
      PrefetchRead(input + e[i + kPrefetchAhead].position);
      PrefetchWrite(&out[e[i + kPrefetchAhead].position]);
    }
    uint32_t h[4];
    std::memcpy(h, hashes[i % kSlotsAhead], sizeof h);
    if (i + kSlotsAhead < n) hash(i + kSlotsAhead, hashes[i % kSlotsAhead]);
    if (!visit(i, h)) return false;
  }
  return true;
}

struct ForwardState {
  const uint8_t* input;
  uint32_t* codes;  // a position's classes, in the low 12 bits of its choice
  LengthState<4> s4;
  LengthState<8> s8;
  LengthState<12> s12;
  LengthState<16> s16;
};

// A group larger than this is worked through for its first length alone
// and then split by the next longer gram, so that no dictionary grows
// past the cache where one 4-byte gram (a run of zeros, say) is common.
constexpr uint64_t kSplitAbove = 1u << 16;

template <uint32_t First>
bool ForwardGroup(ForwardState& f, const Entry* e, uint64_t n);

// Works through a group for the lengths First to Last in one traversal,
// or the lengths from First on, splitting for the longer ones.
template <uint32_t First, uint32_t Last>
bool ForwardTraversal(ForwardState& f, const Entry* e, uint64_t n) {
  if constexpr (First <= 4 && Last >= 4) if (!StartLength(f.s4, n)) return false;
  if constexpr (First <= 8 && Last >= 8) if (!StartLength(f.s8, n)) return false;
  if constexpr (First <= 12 && Last >= 12) if (!StartLength(f.s12, n)) return false;
  if constexpr (Last >= 16) if (!StartLength(f.s16, n)) return false;
  // Invariant at each visit: entries before i are in the dictionaries or
  // waiting. Gram loads read input[x .. x + 15] with x < n - 33.
  auto hashAll = [&](uint64_t i, uint32_t* h) {
    const uint8_t* gram = f.input + e[i].position;
    if constexpr (First <= 4 && Last >= 4) {
      h[0] = GramHashTop<4>(gram);
      PrefetchRead(&f.s4.table.slots[HomeSlot(f.s4.table, h[0])]);
    }
    if constexpr (First <= 8 && Last >= 8) {
      h[1] = GramHashTop<8>(gram);
      PrefetchRead(&f.s8.table.slots[HomeSlot(f.s8.table, h[1])]);
    }
    if constexpr (First <= 12 && Last >= 12) {
      h[2] = GramHashTop<12>(gram);
      PrefetchRead(&f.s12.table.slots[HomeSlot(f.s12.table, h[2])]);
    }
    if constexpr (Last >= 16) {
      h[3] = GramHashTop<16>(gram);
      PrefetchRead(&f.s16.table.slots[HomeSlot(f.s16.table, h[3])]);
    }
  };
  return VisitWithPrefetch(f.input, e, n, f.codes, hashAll, [&](uint64_t i, const uint32_t* h) {
    const uint32_t x = e[i].position;
    uint32_t code = 0;
    bool ok = true;
    auto step = [&](auto& st, uint32_t length, uint32_t hash) {
      const uint32_t c = ForwardStep(st, f.input, x, hash);
      ok = ok && c != kNone;
      code |= (c & 7) << CodeShift(length);
    };
    if constexpr (First <= 4 && Last >= 4) step(f.s4, 4, h[0]);
    if constexpr (First <= 8 && Last >= 8) step(f.s8, 8, h[1]);
    if constexpr (First <= 12 && Last >= 12) step(f.s12, 12, h[2]);
    if constexpr (Last >= 16) step(f.s16, 16, h[3]);
    f.codes[x] |= code;
    return ok;
  });
}

template <uint32_t First>
bool ForwardGroup(ForwardState& f, const Entry* e, uint64_t n) {
  if (First == 16 || n <= kSplitAbove) return ForwardTraversal<First, 16>(f, e, n);
  if (!ForwardTraversal<First, First>(f, e, n)) return false;
  if constexpr (First < 16) {
    // Equal longer grams share their first First + 4 bytes: split by them.
    Groups sub;
    bool split;
    if (!GroupPositions<First + 4>(f.input, n, [e](uint64_t i) { return e[i].position; }, sub, &split)) {
      return false;
    }
    // One longer gram dominates (a run of zeros, say): its dictionaries
    // stay small, so the rest goes in one traversal.
    if (!split) return ForwardTraversal<First + 4, 16>(f, e, n);
    for (uint32_t gi = 0; gi < (1u << sub.groupBits); ++gi) {
      const uint64_t begin = sub.begin[gi];
      if (!ForwardGroup<First + 4>(f, sub.entries + begin, sub.begin[gi + 1] - begin)) return false;
    }
  }
  return true;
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
// (distances stay below 2^28). A distance of 0 is still to be found.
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
  uint32_t pad;       // to 16 bytes: four slots per cache line
};

// An entry's first 16 bytes, copied next to its group's others.
struct GramBytes {
  uint8_t bytes[16];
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

// Room for the group's grams at half load at most, so the tables never
// grow during the traversal and slot addresses stay valid. The array is
// kept from group to group; a slot is taken only when its stamp is the
// group's, and the array is cleared when the 16-bit stamp wraps.
bool StartChains(ChainTables& c, uint64_t entries) {
  uint32_t bits = kMinGroupTableBits;
  while ((uint64_t{1} << bits) < 2 * entries) ++bits;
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
  const GramBytes* grams;  // the group's grams, by group index
  uint32_t bits;
  uint16_t stamp;
};

ChainView ViewOf(ChainTables& c, const GramBytes* grams) { return {c.slots.data, c.links.data, grams, c.bits, c.stamp}; }

template <uint32_t L>
inline ChainSlot* TableOf(const ChainView& c) {
  return c.slots + (uint64_t{L / 4 - 1} << c.bits);
}
template <uint32_t L>
inline ChainLink* LinksOf(const ChainView& c) {
  return c.links + (L / 4 - 1) * kChainLimit;
}
// The home slot is the hash's top bits.
template <uint32_t L>
inline ChainSlot* ChainHome(const ChainView& c, uint32_t hash) {
  return TableOf<L>(c) + (hash >> (32 - c.bits));
}

// Finds (or takes) the slot of the gram of entry `index`, at x, returns
// the gram's class and enters x into its list. Every occurrence enters at
// once; the class skips back over those that still overlap x (fewer than
// L, and only in runs), and a distance walk never reaches them, as it
// stops at the first occurrence in the window, which is at the latest the
// nearest one wholly before x.
template <uint32_t L>
inline uint32_t ChainStep(const ChainView c, const uint8_t* gram, uint16_t index, uint32_t x,
                          uint32_t hash, ChainSlot** slot) {
  ChainSlot* const table = TableOf<L>(c);
  uint64_t i = hash >> (32 - c.bits);
  ChainSlot* s = &table[i];
  bool empty = s->stamp != c.stamp;
  if (!empty && !GramEqual<L>(c.grams[s->last].bytes, gram)) {
    // Another gram took the home slot: probe on (rare at half load).
    const uint64_t mask = (uint64_t{1} << c.bits) - 1;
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
  while (x - links[nearest].position < L) nearest = links[nearest].previous;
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
  return DistanceClass(x - links[nearest].position);
}

// The distance to the first occurrence at or after the window start of
// class `cls` at x. The gram's nearest occurrence wholly before x lies in
// that window, so the walk stops at it at the latest.
inline uint32_t ChainDistance(const ChainLink* links, ChainSlot* s, uint32_t cls, uint32_t x) {
  const uint32_t start = WindowStart(x, kClassReach[cls]);
  uint16_t& j = s->first[cls - 1];
  while (links[j].position < start) j = links[j].next;
  return x - links[j].position;
}

struct ChainState {
  const uint8_t* input;
  uint32_t* choices;
  const uint8_t* decide;
  ChainTables tables;
  LargeArray<GramBytes> grams;    // the group's grams, by group index
  LargeArray<uint32_t> outcomes;  // the group's choices, by group index
};

// How far the gathering and scattering loops fetch ahead: each of their
// accesses is a miss to memory, and nothing else waits on it.
constexpr uint64_t kGatherAhead = 64;

// Every entry's choice, for a group of fewer than kChainLimit entries.
// A group's positions lie anywhere in the input, so reading their grams
// and writing their choices are misses to memory. Three loops keep those
// misses out of the traversal's dependency chains: one gathers the grams
// into an array by group index, the traversal works from that array and
// writes its choices by group index, and the last scatters them to their
// positions.
bool ChainTraversal(ChainState& f, const Entry* e, uint64_t n) {
  if (!StartChains(f.tables, n)) return false;
  if (f.grams.data == nullptr && !f.grams.Allocate(kChainLimit)) return false;
  if (f.outcomes.data == nullptr && !f.outcomes.Allocate(kChainLimit)) return false;
  const uint8_t* const input = f.input;
  GramBytes* const grams = f.grams.data;
  uint32_t* const outcomes = f.outcomes.data;
  // Reads input[x .. x + 15] for searched positions x (33 or more bytes
  // before the end) and writes grams[0 .. n).
  for (uint64_t i = 0; i < n; ++i) {
    if (i + kGatherAhead < n) {
      // A quarter of the grams straddle two cache lines.
      PrefetchRead(input + e[i + kGatherAhead].position);
      PrefetchRead(input + e[i + kGatherAhead].position + 15);
    }
    std::memcpy(grams[i].bytes, input + e[i].position, 16);
  }
  const ChainView v = ViewOf(f.tables, grams);
  const uint8_t* const decide = f.decide;
  constexpr uint64_t kSlotsAhead = kPrefetchAhead / 2;
  uint32_t hashes[kSlotsAhead][4];
  auto hashAll = [=](uint64_t i, uint32_t* h) {
    const uint8_t* gram = grams[i].bytes;
    h[0] = ChainHash<4>(gram);
    PrefetchRead(ChainHome<4>(v, h[0]));
    h[1] = ChainHash<8>(gram);
    PrefetchRead(ChainHome<8>(v, h[1]));
    h[2] = ChainHash<12>(gram);
    PrefetchRead(ChainHome<12>(v, h[2]));
    h[3] = ChainHash<16>(gram);
    PrefetchRead(ChainHome<16>(v, h[3]));
  };
  for (uint64_t i = 0; i < kSlotsAhead && i < n; ++i) hashAll(i, hashes[i]);
  // Invariant at each visit: entries before i have their outcomes and are
  // in the dictionaries. The slots of entry i + kSlotsAhead are being
  // fetched; chain walks stay inside links[0 .. i] and links[kNoEntry].
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t h[4];
    std::memcpy(h, hashes[i % kSlotsAhead], sizeof h);
    if (i + kSlotsAhead < n) hashAll(i + kSlotsAhead, hashes[i % kSlotsAhead]);
    const uint32_t x = e[i].position;
    const uint8_t* gram = grams[i].bytes;
    const uint16_t index = static_cast<uint16_t>(i);
    ChainSlot* s[4];
    uint32_t cls[4];
    cls[0] = ChainStep<4>(v, gram, index, x, h[0], &s[0]);
    cls[1] = ChainStep<8>(v, gram, index, x, h[1], &s[1]);
    cls[2] = ChainStep<12>(v, gram, index, x, h[2], &s[2]);
    cls[3] = ChainStep<16>(v, gram, index, x, h[3], &s[3]);
    const uint32_t attempt = decide[cls[0] << CodeShift(4) | cls[1] << CodeShift(8) | cls[2] << CodeShift(12) | cls[3] << CodeShift(16)];
    uint32_t choice = kChoiceLiteral;
    if (attempt != kChoiceLiteral) {
      const uint32_t k = kCascade[attempt].matchLength / 4 - 1;
      choice = PackChoice(attempt, ChainDistance(v.links + k * kChainLimit, s[k], cls[k], x));
    }
    outcomes[i] = choice;
  }
  // Writes choices[x] for the group's positions x, all searched ones.
  uint32_t* const choices = f.choices;
  for (uint64_t i = 0; i < n; ++i) {
    if (i + kGatherAhead < n) PrefetchWrite(&choices[e[i + kGatherAhead].position]);
    choices[e[i].position] = outcomes[i];
  }
  return true;
}

// Every position's choice. Groups that fit the cache are answered in one
// traversal; larger ones get their classes from the splitting traversals
// and their distances later, from the backward pass.
bool ForwardPass(const uint8_t* input, const Groups& groups, uint32_t* choices,
                 const uint8_t* decide, IndexProgress& progress) {
  ForwardState f{input, choices, {}, {}, {}, {}};
  ChainState chains{input, choices, decide, {}, {}, {}};
  for (uint32_t gi = 0; gi < (1u << groups.groupBits); ++gi) {
    const uint64_t begin = groups.begin[gi];
    const uint64_t n = groups.begin[gi + 1] - begin;
    const Entry* e = groups.entries + begin;
    if (n < kChainLimit) {
      if (!ChainTraversal(chains, e, n)) return false;
    } else {
      if (!ForwardGroup<4>(f, e, n)) return false;
      for (uint64_t i = 0; i < n; ++i) choices[e[i].position] = decide[choices[e[i].position]];
    }
    ShowIndexProgress(progress, groups.begin[gi + 1], groups.count);
  }
  ++progress.passesDone;
  return true;
}

struct Token {
  uint32_t position;
  uint32_t distance;
  uint8_t attempt;
};

// Sees the occurrence at x in the dictionary of queried L-byte grams: a
// queried gram's `next` becomes x.
template <uint32_t L>
inline void BackwardStep(GroupTable& t, const uint8_t* input, uint32_t x, uint32_t hash) {
  if (t.used == 0) return;
  bool fresh;
  Slot& s = FindSlot<L>(t, hash, input + x, &fresh);
  if (!fresh) s.a = x;
}

template <uint32_t L>
inline uint32_t HashAndPrefetch(const GroupTable& t, const uint8_t* gram) {
  const uint32_t h = GramHashTop<L>(gram);
  if (t.used != 0) PrefetchRead(&t.slots[HomeSlot(t, h)]);
  return h;
}

// Calls fn with the match length as a compile-time constant.
template <typename Fn>
inline auto WithLength(uint32_t length, Fn&& fn) {
  switch (length) {
    case 4: return fn(std::integral_constant<uint32_t, 4>{});
    case 8: return fn(std::integral_constant<uint32_t, 8>{});
    case 12: return fn(std::integral_constant<uint32_t, 12>{});
    default: return fn(std::integral_constant<uint32_t, 16>{});
  }
}

// Eight bytes per token, since there can be a quarter as many tokens as
// input bytes.
struct Query {
  uint32_t windowStart;
  uint32_t token;
};

// The backward pass: each token's distance, the first occurrence of its
// gram at or after its window start.
bool BackwardPass(const uint8_t* input, const Groups& groups, std::vector<Token>& tokens,
                  IndexProgress& progress) {
  const uint32_t gb = groups.groupBits;
  const uint32_t groupMask = (1u << gb) - 1;
  const uint32_t groupCount = 1u << gb;
  // Queries by group (counted, then placed), and within a group by window
  // start, latest first. A token's distance field holds its group until
  // the token is answered.
  std::vector<uint64_t> queryBegin(groupCount + 1, 0);
  for (Token& t : tokens) {
    t.distance = GroupKey<4>(input + t.position) & groupMask;
    ++queryBegin[t.distance + 1];
  }
  for (uint32_t g = 0; g < groupCount; ++g) queryBegin[g + 1] += queryBegin[g];
  std::vector<Query> queries(tokens.size());
  {
    std::vector<uint64_t> fill(queryBegin.begin(), queryBegin.end() - 1);
    for (uint32_t t = 0; t < tokens.size(); ++t) {
      const Attempt& a = kCascade[tokens[t].attempt];
      const uint32_t p = tokens[t].position;
      queries[fill[tokens[t].distance]++] = {WindowStart(p, a.reach), t};
    }
  }
  for (uint32_t g = 0; g < groupCount; ++g) {
    std::sort(queries.begin() + static_cast<long>(queryBegin[g]), queries.begin() + static_cast<long>(queryBegin[g + 1]),
              [](const Query& a, const Query& b) { return a.windowStart > b.windowStart; });
  }
  std::vector<Slot*> slots;  // the current group's queries' slots

  // The current group's queried grams, one dictionary per length (index
  // L / 4 - 1).
  GroupTable tables[4];
  bool ok = true;
  size_t q = 0;
  for (uint32_t gi = 0; gi < groupCount && q < queries.size(); ++gi) {
    const size_t groupStart = q;
    const size_t qEnd = queryBegin[gi + 1];
    if (qEnd == q) continue;
    const uint64_t nq = qEnd - q;
    for (GroupTable& t : tables) {
      if (!StartGroup(t, nq)) return false;
    }
    auto tableFor = [&](size_t k) -> GroupTable& {
      return tables[kCascade[tokens[queries[k].token].attempt].matchLength / 4 - 1];
    };
    for (size_t k = q; k < qEnd; ++k) {
      const uint8_t* gram = input + tokens[queries[k].token].position;
      const uint32_t length = kCascade[tokens[queries[k].token].attempt].matchLength;
      const bool entered = WithLength(length, [&](auto lengthConstant) {
        constexpr uint32_t L = decltype(lengthConstant)::value;
        bool fresh;
        return EnterGram<L>(tableFor(k), gram, GramHashTop<L>(gram), &fresh) != nullptr;
      });
      if (!entered) return false;
    }
    // The tables no longer change size: the slots can be held now.
    slots.resize(nq);
    for (size_t k = q; k < qEnd; ++k) {
      const uint8_t* gram = input + tokens[queries[k].token].position;
      const uint32_t length = kCascade[tokens[queries[k].token].attempt].matchLength;
      slots[k - groupStart] = WithLength(length, [&](auto lengthConstant) {
        constexpr uint32_t L = decltype(lengthConstant)::value;
        bool fresh;
        return &FindSlot<L>(tableFor(k), GramHashTop<L>(gram), gram, &fresh);
      });
    }

    // Invariant: a query is answered as soon as every entry at or after its
    // window start has been seen, so its slot then holds the first
    // occurrence at or after that start.
    auto answer = [&](size_t k) {
      Token& t = tokens[queries[k].token];
      const Attempt& a = kCascade[t.attempt];
      const uint32_t next = slots[k - groupStart]->a;
      // The forward pass saw an occurrence inside this window.
      if (next == kNone || t.position - next < a.matchLength || t.position - next > a.reach) ok = false;
      t.distance = t.position - next;
    };
    const Entry* e = groups.entries + groups.begin[gi];
    const uint64_t n = groups.begin[gi + 1] - groups.begin[gi];
    // Slot hashes of the entry 8 ahead (downwards), with their slots
    // being fetched; gram bytes of the entry 16 ahead.
    constexpr uint64_t kSlotsAhead = kPrefetchAhead / 2;
    uint32_t hashes[kSlotsAhead][4];
    auto hashAll = [&](uint64_t i, uint32_t* h) {
      const uint8_t* gram = input + e[i].position;
      h[0] = HashAndPrefetch<4>(tables[0], gram);
      h[1] = HashAndPrefetch<8>(tables[1], gram);
      h[2] = HashAndPrefetch<12>(tables[2], gram);
      h[3] = HashAndPrefetch<16>(tables[3], gram);
    };
    for (uint64_t k = 0; k < kSlotsAhead && k < n; ++k) hashAll(n - 1 - k, hashes[(n - 1 - k) % kSlotsAhead]);
    for (uint64_t i = n; i-- > 0;) {
      if (i >= kPrefetchAhead) PrefetchRead(input + e[i - kPrefetchAhead].position);
      const uint32_t x = e[i].position;
      uint32_t h[4];
      std::memcpy(h, hashes[i % kSlotsAhead], sizeof h);
      if (i >= kSlotsAhead) hashAll(i - kSlotsAhead, hashes[(i - kSlotsAhead) % kSlotsAhead]);
      while (q < qEnd && queries[q].windowStart > x) answer(q++);
      BackwardStep<4>(tables[0], input, x, h[0]);
      BackwardStep<8>(tables[1], input, x, h[1]);
      BackwardStep<12>(tables[2], input, x, h[2]);
      BackwardStep<16>(tables[3], input, x, h[3]);
    }
    while (q < qEnd) answer(q++);
    ShowIndexProgress(progress, groups.begin[gi + 1], groups.count);
  }
  // The loop stops at the last group with a query: the pass is done.
  ShowIndexProgress(progress, groups.count, groups.count);
  ++progress.passesDone;
  return ok && q == queries.size();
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
    IndexProgress progress{console, 0, 3, -1};
    Groups groups;
    if (!GroupPositions<4>(input, searched, [](uint64_t i) { return static_cast<uint32_t>(i); }, groups)) {
      return {0, false};
    }
    ++progress.passesDone;
    static const std::vector<uint8_t> decide = BuildDecisionTable();
    if (!choices.Allocate(searched)) return {0, false};
    if (!ForwardPass(input, groups, choices.data, decide.data(), progress)) return {0, false};
    // The greedy parse finds the tokens whose distances are still open.
    std::vector<Token> open;
    for (uint32_t p = 0; p < searched;) {
      const uint32_t attempt = choices.data[p] & kChoiceAttemptMask;
      if (attempt == kChoiceLiteral) {
        ++p;
        continue;
      }
      if (ChoiceDistance(choices.data[p]) == 0) open.push_back({p, 0, static_cast<uint8_t>(attempt)});
      p += kCascade[attempt].matchLength;
    }
    if (!BackwardPass(input, groups, open, progress)) return {0, false};
    for (const Token& t : open) choices.data[t.position] = PackChoice(t.attempt, t.distance);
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
