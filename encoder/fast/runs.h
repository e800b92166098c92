// Runs and short periods.
//
// Takes: the input.
// Produces: its long stretches of period 1 to 16 (a run of one byte is
// period 1), each with the positions whose choice follows from the period
// alone and the positions that need not enter any dictionary; and, for the
// greedy pass, every visited position's choice, the others' from the
// dictionaries with their distances mended where a window starts inside a
// stretch.
// Invariant: a stretch [begin, end) has the smallest period P <= 16, so a
// gram of 16 bytes at p, with p - 4095 and p + 16 inside the stretch,
// occurs exactly at the positions of p's phase modulo P there: the first
// attempt succeeds at the farthest of them, P * floor(4095 / P) back. The
// positions that enter no dictionary stop 48 bytes before the end, so a
// copy of each of their grams (P further on, 16 bytes at most) stays in the
// dictionaries after them: no nearest distance of any other position
// changes, only a window's first occurrence can lie among them.
//
// Inputs with one repeated byte put every position in one group, which
// the dictionaries work through length by length: this stage leaves them
// a few thousand positions per stretch instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/cascade.h"

namespace ostrevane::fast {

struct Stretch {
  uint32_t begin, end;  // the input is periodic on [begin, end)
  uint32_t period;      // the smallest, 1 to 16
  // Positions [ruledBegin, ruledEnd) take the first attempt at
  // `distance`; positions [ruledBegin, unenteredEnd) enter no dictionary.
  uint32_t ruledBegin, ruledEnd, unenteredEnd;
  uint32_t distance;
};

// A stretch still going after kAloneSpan bytes is compared on the
// threads, a block of kThreadBlock bytes each per turn: zeros.bin's 16
// MiB took 2-3 ms on one thread, 1 ms on 15.
constexpr uint32_t kAloneSpan = 1u << 18;
constexpr uint32_t kThreadBlock = 1u << 20;

// The stretches of the input long enough to hold ruled positions, in
// input order, restricted to the `searched` positions; a long stretch's
// end is sought on up to `threads` threads.
std::vector<Stretch> FindStretches(const uint8_t* input, uint32_t size, uint32_t searched, uint32_t threads = 1);

// The positions that enter no dictionary, over all stretches.
uint64_t UnenteredCount(const std::vector<Stretch>& stretches);

// Calls part(from, to) on the spans of [begin, end) that lie outside
// every stretch's unentered positions, in order. Stretches come in input
// order and do not overlap, so their unentered ends ascend.
template <typename Part>
inline void OutsideStretches(const std::vector<Stretch>& stretches, uint32_t begin, uint32_t end, Part&& part) {
  auto s = std::upper_bound(stretches.begin(), stretches.end(), begin,
                            [](uint32_t p, const Stretch& t) { return p < t.unenteredEnd; });
  uint32_t p = begin;
  for (; s != stretches.end() && s->ruledBegin < end; ++s) {
    const uint32_t from = std::clamp(s->ruledBegin, p, end), to = std::clamp(s->unenteredEnd, p, end);
    part(p, from);
    p = to;
  }
  part(p, end);
}

// The greedy pass's choices: from the stretches' rule, else from the
// dictionaries' `choices`, mended. Positions are asked in ascending order.
struct StretchChooser {
  const uint8_t* input;
  const uint32_t* choices;
  const std::vector<Stretch>* stretches;
  size_t next = 0;  // the first stretch whose ruled positions are not all passed
  // A ruled position's choice is answered here, inline: a long run is a
  // parse of one token after another, all of them ruled (zeros.bin at 15
  // threads spent a fifth of its time in the call).
  MatchChoice Choose(uint32_t p) {
    const std::vector<Stretch>& all = *stretches;
    if (next < all.size() && p >= all[next].ruledBegin && p < all[next].ruledEnd) return {true, 0, all[next].distance};
    return ChooseElsewhere(p);
  }
  MatchChoice ChooseElsewhere(uint32_t p);
  MatchChoice operator()(uint32_t p) { return Choose(p); }
  // Where the ruled positions that p lies on end (every step from p to
  // there takes the first attempt), or 0 when p is not ruled.
  uint32_t RuledEndAt(uint32_t p) {
    const std::vector<Stretch>& all = *stretches;
    while (next < all.size() && all[next].ruledEnd <= p) ++next;
    return next < all.size() && p >= all[next].ruledBegin ? all[next].ruledEnd : 0;
  }
};

}  // namespace ostrevane::fast
