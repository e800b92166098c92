// What the encoder counts while it writes, and the console lines it prints
// during and after the pass.
#pragma once

#include <cstdint>
#include <cstdio>

#include "encoder/progress.h"

namespace ostrevane {

struct EncoderStats {
  int32_t NumberOfFullLiterals;
  int32_t NumberOfTinyMatchesShortWindow;     // code 0x1
  int32_t NumberOfShortMatchesShortWindow;    // code 0x5
  int32_t NumberOfMediumMatchesShortWindow;   // code 0x9
  int32_t NumberOfLongMatchesShortWindow;     // code 0xD
  int32_t NumberOfTinyMatchesMediumWindow;    // code 0x2
  int32_t NumberOfShortMatchesMediumWindow;   // code 0x6
  int32_t NumberOfMediumMatchesMediumWindow;  // code 0xA
  int32_t NumberOfLongMatchesMediumWindow;    // code 0xE
  int32_t NumberOfShortMatchesLongWindow;     // code 0x7
  int32_t NumberOfMediumMatchesLongWindow;    // code 0xB
  int32_t NumberOfLongMatchesLongWindow;      // code 0xF
  uint32_t spinnerIndex;
};

bool operator==(const EncoderStats& a, const EncoderStats& b);

// Adds b's literal and token counts to a's; a's spinner stays.
void AddCounters(EncoderStats& a, const EncoderStats& b);

// The spinner line comes each time the position passes a multiple of this.
constexpr uint32_t kProgressStep = 65536;

// The counter of the match tokens with this code (one the encoder writes).
int32_t& MatchCounter(EncoderStats& stats, uint32_t tokenCode);

// Single-precision divisor of the progress percentage for an n-byte input.
float ProgressDivisor(uint32_t inputSize);

// The percentage shown when a step has taken the position to `after`.
int32_t ProgressPercentage(uint32_t after, float divisor);

// Prints the spinner line when a step from `before` to `after` reached or
// passed a multiple of 64 KiB, and tells a caller's callback the
// position. A null console prints nothing; the spinner advances all the
// same.
void ProgressCheck(EncoderStats& stats, uint32_t before, uint32_t after,
                   float divisor, ProgressSink console);

// The last progress line, the full-literal count, the legend and the eleven
// token counts (nothing for a null console); a caller's callback hears
// that all is done.
void PrintFinalReport(const EncoderStats& stats, ProgressSink console);

}  // namespace ostrevane
