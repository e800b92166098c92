/*
 * Keeps the encoder's token counters and turns them into progress lines and a final report. One
 * table ties each match counter to its length and token size, and the sum, the lookup by token
 * code and the report are all driven by it. During a pass, the writer bumps counters through
 * MatchCounter, ProgressCheck runs after each step, and PrintFinalReport comes once at the end.
 * The spinner index lives in the stats beside the counters, so it carries over from one check to
 * the next.
 */
#include "encoder/stats.h"

#include <array>
#include <cassert>
#include <cstring>

#include "stream/format.h"

namespace ostrevane {
namespace {

constexpr const char* kSpinner[4] = {"|", "/", "-", "\\"};

// The eleven match counters in the final report's order, each with the
// words, match length and token size its line shows; its token code
// follows from the length and size.
struct CounterLine {
  const char* lengthName;
  const char* windowName;
  int32_t matchLength;
  int32_t tokenSize;
  int32_t EncoderStats::*counter;
};
constexpr CounterLine kCounterLines[] = {
    {"Tiny", "Short", 4, 2, &EncoderStats::NumberOfTinyMatchesShortWindow},
    {"Short", "Short", 8, 2, &EncoderStats::NumberOfShortMatchesShortWindow},
    {"Medium", "Short", 12, 2, &EncoderStats::NumberOfMediumMatchesShortWindow},
    {"Long", "Short", 16, 2, &EncoderStats::NumberOfLongMatchesShortWindow},
    {"Tiny", "Medium", 4, 3, &EncoderStats::NumberOfTinyMatchesMediumWindow},
    {"Short", "Medium", 8, 3, &EncoderStats::NumberOfShortMatchesMediumWindow},
    {"Medium", "Medium", 12, 3, &EncoderStats::NumberOfMediumMatchesMediumWindow},
    {"Long", "Medium", 16, 3, &EncoderStats::NumberOfLongMatchesMediumWindow},
    {"Short", "Long", 8, 4, &EncoderStats::NumberOfShortMatchesLongWindow},
    {"Medium", "Long", 12, 4, &EncoderStats::NumberOfMediumMatchesLongWindow},
    {"Long", "Long", 16, 4, &EncoderStats::NumberOfLongMatchesLongWindow},
};

// By token code, the counter of its tokens (null for the codes the
// encoder never writes).
constexpr std::array<int32_t EncoderStats::*, 16> kCounterByCode = [] {
  // Value-initialization makes every entry a null member pointer, so codes without a table line
  // stay recognizable to the assert in MatchCounter.
  std::array<int32_t EncoderStats::*, 16> byCode{};
  for (const CounterLine& line : kCounterLines) {
    // Length 12 with size 3, for example, gives code 0xA. This runs at compile time, where a code
    // past the array would not compile.
    const uint32_t code = TokenCode(static_cast<uint32_t>(line.matchLength), static_cast<uint32_t>(line.tokenSize));
    byCode[code] = line.counter;
  }
  return byCode;
}();

}  // namespace

bool operator==(const EncoderStats& a, const EncoderStats& b) {
  // Comparing raw bytes works because all fields are 32-bit integers, which leaves no padding. The
  // spinner index takes part too.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void AddCounters(EncoderStats& a, const EncoderStats& b) {
  a.NumberOfFullLiterals += b.NumberOfFullLiterals;
  for (const CounterLine& line : kCounterLines) a.*line.counter += b.*line.counter;
}

int32_t& MatchCounter(EncoderStats& s, uint32_t tokenCode) {
  assert(tokenCode < kCounterByCode.size() && kCounterByCode[tokenCode] != nullptr);
  // The reference points into s, so the caller's increment lands in the stats themselves.
  return s.*kCounterByCode[tokenCode];
}

float ProgressDivisor(uint32_t inputSize) {
  return static_cast<float>(inputSize + 1u);
}

int32_t ProgressPercentage(uint32_t after, float divisor) {
  // Each operation rounds to single precision: SSE arithmetic, no excess
  // precision on x86-64.
  const float scaled = static_cast<float>(after + 1u) * 100.0f;
  // With an input of 99999 bytes and after = 65536, 6553700 / 100000 gives 65.537, and the cast
  // cuts it to 65.
  const float quotient = scaled / divisor;
  return static_cast<int32_t>(quotient);
}

void ProgressCheck(EncoderStats& stats, uint32_t before, uint32_t after,
                   float divisor, ProgressSink sink) {
  // The remainder shrinks only when a multiple was reached: 65530 to 65546 compares 10 with 65530
  // and goes on. This needs steps shorter than kProgressStep.
  if ((after % kProgressStep) >= (before % kProgressStep)) return;
  if (FILE* console = sink.console) {
    std::fprintf(console, "%s; Each rotation means 64KB are encoded; Done %d%%\r",
                 kSpinner[stats.spinnerIndex], ProgressPercentage(after, divisor));
    std::fflush(console);  // a carriage return does not flush a terminal line
  }
  if (sink.report != nullptr) sink.report->Reach(after);
  stats.spinnerIndex = (stats.spinnerIndex + 1) % 4;
}

void PrintFinalReport(const EncoderStats& s, ProgressSink sink) {
  // Comes before the console check, so a caller's callback is told even when nothing is printed.
  if (sink.report != nullptr) sink.report->Finish();
  FILE* const console = sink.console;
  if (console == nullptr) return;
  std::fprintf(console, "%s; Each rotation means 64KB are encoded; Done %d%%\n",
               kSpinner[s.spinnerIndex % 4], 100);
  std::fprintf(console, "NumberOfFullLiterals (lower-the-better): %d\n", s.NumberOfFullLiterals);
  std::fputs("Legend: MatchLengths: 4=Tiny, 8=Short, 12=Medium, 16=Long; "
             "WindowSizes: 2/3/4=Short/Medium/Long\n",
             console);
  for (const CounterLine& line : kCounterLines) {
    std::fprintf(console, "NumberOf(%s)Matches[%s]Window (%d)[%d]: %d\n", line.lengthName, line.windowName,
                 line.matchLength, line.tokenSize, s.*line.counter);
  }
}

}  // namespace ostrevane
