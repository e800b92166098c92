// Writes tokens at their final place in the output and keeps the counters
// and the open literal run. Both encoders write through it, so their
// streams and statistics can differ only in the choices made.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdio>

#include "encoder/cascade.h"
#include "encoder/stats.h"
#include "stream/format.h"
#include "stream/platform.h"

namespace ostrevane {

struct StreamWriter {
  uint8_t* output;
  uint32_t length;       // bytes written so far
  uint32_t runHeader;    // offset of the open run's reserved header byte
  uint32_t runCount;     // literals in the open run; 0 = no run open
  EncoderStats* stats;
};

inline void CloseRun(StreamWriter& w) {
  if (w.runCount != 0) {
    w.output[w.runHeader] = static_cast<uint8_t>(w.runCount << 4);
    w.runCount = 0;
  }
}

inline void WriteLiteral(StreamWriter& w, uint8_t byte) {
  if (w.runCount == kLiteralRunMax) {
    w.output[w.runHeader] = kFullLiteralHeader;
    ++w.stats->NumberOfFullLiterals;
    w.runCount = 0;
  }
  if (w.runCount == 0) w.runHeader = w.length++;
  w.output[w.length++] = byte;
  ++w.runCount;
}

inline void WriteMatch(StreamWriter& w, const Attempt& a, uint32_t distance) {
  // The token's distance field holds the distance (the cascade's
  // occurrences lie within their attempt's reach).
  assert(distance != 0 && distance <= a.reach);
  CloseRun(w);
  const uint32_t value = (distance << kDistanceShift) + a.tokenCode;
  for (uint32_t i = 0; i < a.tokenSize; ++i) {
    w.output[w.length + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  w.length += a.tokenSize;
  ++MatchCounter(*w.stats, a.tokenCode);
}

// One step of the greedy pass at p: the chooser's token, or a literal
// where it finds none or p is in the unsearched tail. Returns the next
// position.
template <typename Chooser>
inline uint32_t WriteChosen(StreamWriter& w, const uint8_t* input, uint32_t n, uint32_t p, Chooser& choose) {
  assert(p < n);
  MatchChoice c{false, 0, 0};
  if (p + kUnsearchedTail < n) c = choose(p);
  if (c.found) {
    const Attempt& a = kCascade[c.attempt];
    WriteMatch(w, a, c.distance);
    return p + a.matchLength;
  }
  WriteLiteral(w, input[p]);
  return p + 1;
}

// The greedy pass shared by every encoder: at each position the chooser
// answers the cascade, and the pass writes the token or the literal and
// runs the progress check. `choose(p)` is called only where p + 33 < n.
template <typename Chooser>
uint32_t EncodeGreedy(const uint8_t* input, uint32_t n, uint8_t* output,
                      EncoderStats& stats, ProgressSink console, Chooser&& choose) {
  stats = EncoderStats{};
  StreamWriter w{output, 0, 0, 0, &stats};
  const float divisor = ProgressDivisor(n);
  uint32_t p = 0;
  while (p < n) {
    const uint32_t before = p;
    p = WriteChosen(w, input, n, p, choose);
    ProgressCheck(stats, before, p, divisor, console);
  }
  CloseRun(w);
  PrintFinalReport(stats, console);
  return w.length;
}

}  // namespace ostrevane
