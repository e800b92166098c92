#include "encoder/fast/runs.h"

#include <algorithm>

#include "encoder/fast/choices.h"
#include "encoder/fast/thread_team.h"

namespace ostrevane::fast {
namespace {

constexpr uint32_t kLongestPeriod = 16;

// A stretch worth finding is thousands of bytes long, so a test every
// this many bytes meets each one several times.
constexpr uint32_t kSampleStep = 1024;

// A position is ruled when its whole Short window and its 16-byte needle
// lie in the stretch.
constexpr uint32_t kRuledFromBegin = kShortReach;
constexpr uint32_t kRuledBeforeEnd = 15;  // p + 16 <= end
// The positions after the unentered ones reach up to 47 bytes past them
// with a needle and its copy (16 + 16 + 15), so the unentered positions
// stop 47 bytes before the end.
constexpr uint32_t kUnenteredBeforeEnd = 47;

// The smallest shift of 1 to 16 under which the 16 bytes at i repeat, or 0.
// Reads input[i - 16 .. i + 15].
uint32_t PeriodAt(const uint8_t* input, uint32_t i) {
  for (uint32_t period = 1; period <= kLongestPeriod; ++period) {
    if (Load64(input + i) == Load64(input + i - period) && Load64(input + i + 8) == Load64(input + i + 8 - period)) {
      return period;
    }
  }
  return 0;
}

// The first j in [from, limit) at which input[j] != input[j - period], or
// limit.
uint32_t PeriodEndBefore(const uint8_t* input, uint32_t limit, uint32_t from, uint32_t period) {
  uint32_t j = from;
  while (j + 8 <= limit && Load64(input + j) == Load64(input + j - period)) j += 8;
  while (j < limit && input[j] == input[j - period]) ++j;
  return j;
}

// The first j >= from at which input[j] != input[j - period], or size,
// on up to `threads` threads. Each j is compared on its own, so blocks
// go side by side; the first block that stops short holds the end.
uint32_t PeriodEnd(const uint8_t* input, uint32_t size, uint32_t from, uint32_t period, uint32_t threads) {
  uint32_t j = PeriodEndBefore(input, std::min<uint64_t>(size, uint64_t{from} + kAloneSpan), from, period);
  std::vector<uint32_t> ends(threads);
  // Invariant: [from, j) repeats with the period, and j == size or the
  // last comparison ran to its block's end.
  while (threads > 1 && j < size && j - from >= kAloneSpan) {
    const auto blockEnd = [&](uint32_t i) { return static_cast<uint32_t>(std::min<uint64_t>(size, j + uint64_t{i + 1} * kThreadBlock)); };
    const auto blockBegin = [&](uint32_t i) { return i == 0 ? j : blockEnd(i - 1); };
    RunOnWorkers(threads, [&](uint32_t i) { ends[i] = PeriodEndBefore(input, blockEnd(i), blockBegin(i), period); });
    for (uint32_t i = 0; i < threads; ++i) {
      if (ends[i] < blockEnd(i)) return ends[i];
    }
    j = blockEnd(threads - 1);
  }
  return PeriodEndBefore(input, size, j, period);
}

// The first k <= from such that input[m] == input[m - period] for all m
// in [k, from); k >= period.
uint32_t PeriodStart(const uint8_t* input, uint32_t from, uint32_t period) {
  uint32_t k = from;
  while (k >= period + 8 && Load64(input + k - 8) == Load64(input + k - 8 - period)) k -= 8;
  while (k > period && input[k - 1] == input[k - 1 - period]) --k;
  return k;
}

bool GramEqualAt(uint32_t length, const uint8_t* x, const uint8_t* y) {
  switch (length) {
    case 4: return GramEqual<4>(x, y);
    case 8: return GramEqual<8>(x, y);
    case 12: return GramEqual<12>(x, y);
    default: return GramEqual<16>(x, y);
  }
}

}  // namespace

std::vector<Stretch> FindStretches(const uint8_t* input, uint32_t size, uint32_t searched, uint32_t threads) {
  std::vector<Stretch> stretches;
  // Each test reads 16 bytes on either side of i.
  for (uint32_t i = kSampleStep; i + kLongestPeriod <= size; i += kSampleStep) {
    const uint32_t period = PeriodAt(input, i);
    if (period == 0) continue;
    Stretch s{};
    s.period = period;
    s.end = PeriodEnd(input, size, i + kLongestPeriod, period, threads);
    s.begin = PeriodStart(input, i, period) - period;
    s.ruledBegin = s.begin + kRuledFromBegin;
    s.ruledEnd = std::min(s.end > kRuledBeforeEnd ? s.end - kRuledBeforeEnd : 0, searched);
    s.unenteredEnd = std::min(s.end > kUnenteredBeforeEnd ? s.end - kUnenteredBeforeEnd : 0, searched);
    // The farthest of p's phase in a window of 4,095 bytes.
    s.distance = kShortReach / period * period;
    if (s.ruledBegin < s.ruledEnd) {
      s.unenteredEnd = std::max(s.unenteredEnd, s.ruledBegin);
      stretches.push_back(s);
    }
    // The next stretch starts at the end of this one at the earliest.
    if (s.end > i) i = s.end / kSampleStep * kSampleStep;
  }
  return stretches;
}

uint64_t UnenteredCount(const std::vector<Stretch>& stretches) {
  uint64_t count = 0;
  for (const Stretch& s : stretches) count += s.unenteredEnd - s.ruledBegin;
  return count;
}

MatchChoice StretchChooser::ChooseElsewhere(uint32_t p) {
  const std::vector<Stretch>& all = *stretches;
  if (RuledEndAt(p) != 0) return {true, 0, all[next].distance};
  const uint32_t choice = choices[p];
  const uint32_t attempt = choice & kChoiceAttemptMask;
  if (attempt == kChoiceLiteral) return {false, 0, 0};
  MatchChoice c{true, attempt, ChoiceDistance(choice)};
  // The dictionaries found the first occurrence x in the window among the
  // positions they hold. Only the unentered positions of the last stretch
  // starting before x can hold an earlier one: an occurrence there has a
  // copy after them, before x, in any stretch further back.
  const uint32_t x = p - c.distance;
  const auto after = std::upper_bound(all.begin(), all.end(), x,
                                      [](uint32_t at, const Stretch& s) { return at < s.ruledBegin; });
  if (after == all.begin()) return c;
  const Stretch& s = *(after - 1);
  const Attempt& a = kCascade[attempt];
  const uint32_t windowStart = WindowStart(p, a.reach);
  if (s.unenteredEnd <= windowStart || s.unenteredEnd <= s.ruledBegin) return c;
  // Occurrences there repeat with the period: the first is among the
  // first `period` positions from where the window enters them.
  const uint32_t from = std::max(windowStart, s.ruledBegin);
  const uint32_t to = std::min(from + s.period, s.unenteredEnd);
  for (uint32_t y = from; y < to; ++y) {
    if (GramEqualAt(a.matchLength, input + y, input + p)) {
      c.distance = p - y;
      break;
    }
  }
  return c;
}

}  // namespace ostrevane::fast
