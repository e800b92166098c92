#include "encoder/fast/large_group.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <type_traits>
#include <vector>

#include "encoder/fast/groups.h"
#include "encoder/fast/scatter.h"

namespace ostrevane::fast {
namespace {

constexpr uint32_t kLargeTableStartBits = 12;

bool StartLargeTable(LargeTable& t) {
  if (t.slots.data == nullptr) {
    if (!t.slots.AllocateWritten(uint64_t{1} << kLargeTableStartBits)) return false;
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
  if (!bigger.slots.AllocateWritten(uint64_t{2} << t.bits)) return false;
  bigger.bits = t.bits + 1;
  bigger.stamp = t.stamp;
  for (uint64_t i = 0; i < (uint64_t{1} << t.bits); ++i) {
    const LargeSlot& s = t.slots.data[i];
    if (s.stamp == t.stamp) bigger.slots.data[FindLargeSlot<L>(bigger, s.bytes)] = s;
  }
  t.slots.Swap(bigger.slots);
  t.bits = bigger.bits;
  return true;
}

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
  // Entries ascend, so at most L of them wait, within the ring's 16.
  assert(st.tail - st.head <= L);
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
// the positions. The first `warmUp` entries only fill the dictionaries:
// they get no choice and no split key (see FirstLengthInRanges).
template <uint32_t First, uint32_t Last>
bool LengthPass(Dictionaries& f, LargeState& ls, const Entry* e, uint64_t n, uint32_t* splitKeys,
                const uint32_t* carried, uint32_t* partial, ProgressShare share, uint64_t warmUp = 0) {
  static_assert(Last - First <= 4 * (kLinkArrays - 1));
  bool ok = true;
  EachLength<First, Last>(ls, [&](auto& st, auto length) {
    ok = ok && StartLength(st, ls.links[(length - First) / 4], n);
  });
  if (!ok) return false;
  assert(f.grams.count >= kChainLimit && f.outcomes.count >= kChainLimit);
  const uint8_t* const input = f.context->input;
  uint32_t* const choices = f.context->choices;
  const uint8_t* const decide = f.context->decide;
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
      const bool warming = index < warmUp;
      if constexpr (Last < 16) {
        if (splitKeys != nullptr && !warming) splitKeys[index] = GroupKey<Last + 4>(gram);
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
      // Only the winning length's pointer walks (the pointers walk only
      // forward and only when asked, so warm-up entries need not).
      uint32_t distance = 0;
      if (warming) winner = 0;
      EachLength<First, Last>(ls, [&](auto& st, auto length) {
        if (winner == length) distance = LengthDistance(st, e, winnerSlot, winnerClass, x);
      });
      f.outcomes.data[i] = winner == 0 ? choice : PackChoice(choice, distance);
    }
    const uint64_t from = std::clamp<uint64_t>(warmUp, chunk, chunk + m) - chunk;  // the chunk's first output
    if (partial != nullptr) {
      std::memcpy(partial + chunk + from, f.outcomes.data + from, (m - from) * sizeof *partial);
    } else {
      ScatterChoices(choices, e + chunk + from, m - from, f.outcomes.data + from);
    }
    share.Reach(chunk + m, n);
  }
  return true;
}

template <uint32_t First>
bool LengthsFrom(Dictionaries& f, LargeState& ls, const Entry* e, uint64_t n, const uint32_t* carried,
                 ProgressShare share);

bool CanSpread(const Dictionaries& f, const LargeState& ls, uint64_t n) {
  return n >= kSpreadFrom && CanShareParts(f, ls, n);
}

// The parts of a split, largest first, over the caller, the spare
// helpers and the round's workers (SpreadOverHelpers), each taking
// another part as it finishes one. Parts hold disjoint positions and every occurrence that can
// answer them, so the choices do not depend on who takes which.
template <uint32_t Next>
bool SpreadParts(Dictionaries& f, LargeState& ls, const Groups& sub, uint64_t n, const ProgressShare& share) {
  const uint32_t parts = 1u << sub.groupBits;
  std::vector<uint32_t> order;
  for (uint32_t gi = 0; gi < parts; ++gi) {
    if (sub.begin[gi + 1] != sub.begin[gi]) order.push_back(gi);
  }
  std::sort(order.begin(), order.end(), [&sub](uint32_t a, uint32_t b) {
    const uint64_t na = sub.begin[a + 1] - sub.begin[a], nb = sub.begin[b + 1] - sub.begin[b];
    return na != nb ? na > nb : a < b;
  });
  std::vector<uint64_t> entries(order.size());
  for (size_t k = 0; k < order.size(); ++k) entries[k] = sub.begin[order[k] + 1] - sub.begin[order[k]];
  return SpreadOverHelpers(f, ls, entries, [&](size_t k, Dictionaries& c, LargeState& l) {
    const uint32_t gi = order[k];
    const uint64_t begin = sub.begin[gi], end = sub.begin[gi + 1];
    const uint32_t* const part = sub.carried.data != nullptr ? sub.carried.data + begin : nullptr;
    return LengthsFrom<Next>(c, l, sub.entries.data + begin, end - begin, part, share.Part(begin, end, n));
  });
}

// The first length of a group that spreads, split by position instead
// of gram: each range of its entries goes on a helper of its own, beside
// the split by the next longer gram, which reads only the input.
//
// A range's dictionary starts empty kFirstLengthWarmUp bytes before its
// first entry: the entries from there only fill it. That is enough for
// four-byte grams, whose attempts reach kMediumReach at most. An entry's
// nearest occurrence within that reach, and the first occurrence in the
// window that reach opens, lie after the range's warm-up start, so they
// are the ones a pass from the group's start finds. An occurrence beyond
// it wins no attempt, and a dictionary that lacks it does not either: no
// choice changes. Longer grams reach kLongReach, which would have the
// warm-up start near the input's beginning.
constexpr uint32_t LongestReachOf(uint32_t length) {
  uint32_t reach = 0;
  for (const Attempt& a : kCascade) reach = a.matchLength == length ? std::max(reach, a.reach) : reach;
  return reach;
}
constexpr uint32_t kFirstLengthWarmUp = LongestReachOf(4) + 4;
static_assert(LongestReachOf(4) < kLongReach);

// Ranges hold this many entries at least, and four times their warm-up's
// entries on average, so that the warm-up adds a fifth at most.
constexpr uint64_t kFirstLengthRange = 1u << 19;

// A group's entries go in this many ranges at most.
constexpr uint64_t kMaxFirstLengthRanges = 16;

bool FirstLengthInRanges(Dictionaries& f, LargeState& ls, const Entry* e, uint64_t n, Groups& sub,
                         const ProgressShare& pass, ProgressShare split) {
  // The average entries within a warm-up's span.
  const uint64_t span = uint64_t{e[n - 1].position} - e[0].position + 1;
  const uint64_t warmEntries = n * std::min<uint64_t>(span, kFirstLengthWarmUp) / span;
  const uint64_t perRange = std::max(kFirstLengthRange, 4 * warmEntries);
  const uint64_t ranges = std::clamp<uint64_t>(n / perRange, 1, kMaxFirstLengthRanges);
  // Only the split's task reports to its share until all have ended.
  const auto splitPassed = [&](uint64_t done) { split.Reach(done, 2 * n); };
  // Each range's pass starts its warm-up before the range. No part makes
  // small groups' dictionaries: the ranges' own are within what the
  // group reserved.
  std::vector<uint64_t> warmFrom(ranges + 1, 0), entries(ranges + 1, 0);
  for (uint64_t k = 1; k <= ranges; ++k) {
    const uint64_t begin = n * (k - 1) / ranges;
    const uint32_t from = e[begin].position > kFirstLengthWarmUp ? e[begin].position - kFirstLengthWarmUp : 0;
    warmFrom[k] = std::lower_bound(e, e + begin, from, [](const Entry& a, uint32_t p) { return a.position < p; }) - e;
  }
  bool grouped = true;
  const bool ok = SpreadOverHelpers(f, ls, entries, [&](size_t k, Dictionaries& c, LargeState& l) {
    if (k == 0) {
      // Every part goes its own way: nothing is too large to split.
      grouped = GroupPositions<8>(f.context->input, n, [e](uint64_t i) { return e[i].position; }, sub, nullptr, 0,
                                  splitPassed);
      return grouped;
    }
    const uint64_t begin = n * (k - 1) / ranges, end = n * k / ranges, warm = warmFrom[k];
    return LengthPass<4, 4>(c, l, e + warm, end - warm, nullptr, nullptr, nullptr, pass.Part(begin, end, n),
                            begin - warm);
  });
  split.Finish();
  return ok && grouped;
}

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

// The most entries a group that does not spread lets one part of its split
// keep; past it, the group does not split. A group small beside the
// input splits unless one part would keep seven eighths of it: the rest
// then goes to small traversals, whose dictionaries stay in the cache,
// while the dominant part's hold few grams. The copies that such a group
// and its dominant parts make come to less than three times its entries,
// an eighth of the input's at most. Up to a quarter of the input, a group
// splits unless one part keeps three quarters: its copies come to less
// than 2.5 times its entries. An unsplit group's next length goes over
// all its entries, in a dictionary of every gram of all its parts: a tar
// of Python sources on one thread took 0.6-0.8 s for the 8-byte pass of
// its group of 8.7M entries (15% of the input), which the split by those
// grams leaves to a part of 4.5M entries and 4,096 dictionary slots in
// 0.1 s, and its peak went down by 34 MB (the unsplit group's dictionary
// grew to 67 MB, and its split by 12-byte grams copied all its entries
// then). Larger groups split only in halves.
uint64_t LargestPartKept(uint64_t n, uint64_t searched) {
  if (n <= searched / 8) return n - n / 8;
  if (n <= searched / 4) return n - n / 4;
  return n / 2;
}

// A group of kChainLimit entries or more: its first length alone, then
// the rest split by their longer grams, which equal grams share. The
// choices so far come from `carried` when given (see GatherGrams).
template <uint32_t First>
bool LargeGroup(Dictionaries& f, LargeState& ls, const Entry* e, uint64_t n, const uint32_t* carried,
                ProgressShare share) {
  if constexpr (First == 16) {
    return LengthPass<First, First>(f, ls, e, n, nullptr, carried, nullptr, share);
  } else {
    // When the group is small beside the input, the pass keeps its split
    // keys (in the last link array, which it leaves unused) and its
    // choices by group index, and the split carries those choices along
    // with the entries: the next lengths then neither read the input to
    // split nor scatter and gather the choices in between. Else the split
    // reads the grams again and the choices go by position.
    // A group that spreads its parts over helpers always splits: even
    // the part of a dominant gram leaves the others to the helpers. It
    // splits by position, so that the split copies the entries alone:
    // with its keys and choices kept as well, the peak of a tar of Python
    // sources at 15 threads grew by 1 to 2.5 bytes per input byte.
    const bool spread = CanSpread(f, ls, n);
    LargeArray<uint32_t>& keys = ls.links[kLinkArrays - 1];
    const bool keyed = !spread && n <= f.context->searched / 4 && (keys.count >= n || keys.Allocate(n)) &&
                       (ls.partial.count >= n || ls.partial.Allocate(n));
    uint32_t* const partial = keyed ? ls.partial.data : nullptr;
    // The group's share: half for this pass and the split after it (half
    // of that for the split), the rest for the longer lengths, shared
    // among the parts by their sizes. On one thread the pass and the split
    // took 49% of the largest group of 1 GiB of the corpus's files in
    // turn (1.2 s and 1.0 s of 4.4 s), 16-67% of other groups of millions
    // of entries; a quarter for both, as it was, held the line for 2 s.
    const ProgressShare pass = share.Part(0, 1, 2), rest = share.Part(1, 2, 2);
    const ProgressShare passAlone = pass.Part(1, 2, 2);
    ProgressShare splitShare = pass.Part(0, 1, 2);
    if constexpr (First == 4) {
      if (spread) {
        Groups sub;
        if (!FirstLengthInRanges(f, ls, e, n, sub, passAlone, splitShare)) return false;
        return SpreadParts<First + 4>(f, ls, sub, n, rest);
      }
    }
    if (!LengthPass<First, First>(f, ls, e, n, keyed ? keys.data : nullptr, carried, partial, passAlone)) {
      return false;
    }
    // The split's share as its two passes go, the rest once it is decided.
    const auto splitPassed = [&](uint64_t done) { splitShare.Reach(done, 2 * n); };
    Groups sub;
    bool split;
    const auto positionAt = [e](uint64_t i) { return e[i].position; };
    const uint64_t largestPart = spread ? n : LargestPartKept(n, f.context->searched);
    const bool grouped =
        keyed ? GroupPositionsBy(n, [&keys](uint64_t i) { return keys.data[i]; }, positionAt, sub, &split, largestPart,
                                 partial, splitPassed)
              : GroupPositions<First + 4>(f.context->input, n, positionAt, sub, &split, largestPart, splitPassed);
    if (!grouped) return false;
    splitShare.Finish();
    if (!split) {
      // One longer gram dominates: splitting would divide little. When a
      // gram longer still dominates too (a run of spaces, say), the longer
      // lengths go in one pass, as long as their links stay within a
      // quarter of the choices' memory: their dictionaries hold few grams.
      // Otherwise (records that share a field, say) they go one by one,
      // and the next length may split.
      if ((16 - First) / 4 * n <= f.context->searched / 4 && GramDominates<std::min(First + 8, 16u)>(f.context->input, e, n)) {
        return LengthPass<First + 4, 16>(f, ls, e, n, nullptr, partial, nullptr, rest);
      }
      return LengthsFrom<First + 4>(f, ls, e, n, partial, rest);
    }
    if (spread) return SpreadParts<First + 4>(f, ls, sub, n, rest);
    for (uint32_t gi = 0; gi < (1u << sub.groupBits); ++gi) {
      const uint64_t begin = sub.begin[gi];
      const uint32_t* const part = sub.carried.data != nullptr ? sub.carried.data + begin : nullptr;
      const uint64_t end = sub.begin[gi + 1];
      if (!LengthsFrom<First + 4>(f, ls, sub.entries.data + begin, end - begin, part, rest.Part(begin, end, n))) {
        return false;
      }
    }
  }
  return true;
}

template <uint32_t First>
bool LengthsFrom(Dictionaries& f, LargeState& ls, const Entry* e, uint64_t n, const uint32_t* carried,
                 ProgressShare share) {
  if (n >= kChainLimit) return LargeGroup<First>(f, ls, e, n, carried, share);
  GatherGrams<First>(f.context->input, f.context->choices, carried, e, n, f.grams.data, f.outcomes.data);
  if (!ChainTraversal<First>(f, f.grams.data, n)) return false;
  share.Finish();
  return true;
}

}  // namespace

bool DecideGroupFromPositions(Dictionaries& f, LargeState& ls, const Entry* e, uint64_t n, ProgressShare share) {
  return LengthsFrom<4>(f, ls, e, n, nullptr, share);
}

}  // namespace ostrevane::fast
