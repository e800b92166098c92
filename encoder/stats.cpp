#include "encoder/stats.h"

#include <cstring>
#include <initializer_list>

namespace ostrevane {
namespace {

constexpr const char* kSpinner[4] = {"|", "/", "-", "\\"};

}  // namespace

bool operator==(const EncoderStats& a, const EncoderStats& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void AddCounters(EncoderStats& a, const EncoderStats& b) {
  EncoderStats from = b;
  a.NumberOfFullLiterals += from.NumberOfFullLiterals;
  for (uint32_t code : {0x1u, 0x5u, 0x9u, 0xDu, 0x2u, 0x6u, 0xAu, 0xEu, 0x7u, 0xBu, 0xFu}) {
    MatchCounter(a, code) += MatchCounter(from, code);
  }
}

int32_t& MatchCounter(EncoderStats& s, uint32_t tokenCode) {
  switch (tokenCode) {
    case 0x1: return s.NumberOfTinyMatchesShortWindow;
    case 0x5: return s.NumberOfShortMatchesShortWindow;
    case 0x9: return s.NumberOfMediumMatchesShortWindow;
    case 0xD: return s.NumberOfLongMatchesShortWindow;
    case 0x2: return s.NumberOfTinyMatchesMediumWindow;
    case 0x6: return s.NumberOfShortMatchesMediumWindow;
    case 0xA: return s.NumberOfMediumMatchesMediumWindow;
    case 0xE: return s.NumberOfLongMatchesMediumWindow;
    case 0x7: return s.NumberOfShortMatchesLongWindow;
    case 0xB: return s.NumberOfMediumMatchesLongWindow;
    default: return s.NumberOfLongMatchesLongWindow;  // 0xF
  }
}

float ProgressDivisor(uint32_t inputSize) {
  return static_cast<float>(inputSize + 1u);
}

int32_t ProgressPercentage(uint32_t after, float divisor) {
  // Each operation rounds to single precision: SSE arithmetic, no excess
  // precision on x86-64.
  const float scaled = static_cast<float>(after + 1u) * 100.0f;
  const float quotient = scaled / divisor;
  return static_cast<int32_t>(quotient);
}

void ProgressCheck(EncoderStats& stats, uint32_t before, uint32_t after,
                   float divisor, ProgressSink sink) {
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
  if (sink.report != nullptr) sink.report->Finish();
  FILE* const console = sink.console;
  if (console == nullptr) return;
  std::fprintf(console, "%s; Each rotation means 64KB are encoded; Done %d%%\n",
               kSpinner[s.spinnerIndex % 4], 100);
  std::fprintf(console, "NumberOfFullLiterals (lower-the-better): %d\n", s.NumberOfFullLiterals);
  std::fputs("Legend: MatchLengths: 4=Tiny, 8=Short, 12=Medium, 16=Long; "
             "WindowSizes: 2/3/4=Short/Medium/Long\n",
             console);
  std::fprintf(console, "NumberOf(Tiny)Matches[Short]Window (%d)[%d]: %d\n", 4, 2, s.NumberOfTinyMatchesShortWindow);
  std::fprintf(console, "NumberOf(Short)Matches[Short]Window (%d)[%d]: %d\n", 8, 2, s.NumberOfShortMatchesShortWindow);
  std::fprintf(console, "NumberOf(Medium)Matches[Short]Window (%d)[%d]: %d\n", 12, 2, s.NumberOfMediumMatchesShortWindow);
  std::fprintf(console, "NumberOf(Long)Matches[Short]Window (%d)[%d]: %d\n", 16, 2, s.NumberOfLongMatchesShortWindow);
  std::fprintf(console, "NumberOf(Tiny)Matches[Medium]Window (%d)[%d]: %d\n", 4, 3, s.NumberOfTinyMatchesMediumWindow);
  std::fprintf(console, "NumberOf(Short)Matches[Medium]Window (%d)[%d]: %d\n", 8, 3, s.NumberOfShortMatchesMediumWindow);
  std::fprintf(console, "NumberOf(Medium)Matches[Medium]Window (%d)[%d]: %d\n", 12, 3, s.NumberOfMediumMatchesMediumWindow);
  std::fprintf(console, "NumberOf(Long)Matches[Medium]Window (%d)[%d]: %d\n", 16, 3, s.NumberOfLongMatchesMediumWindow);
  std::fprintf(console, "NumberOf(Short)Matches[Long]Window (%d)[%d]: %d\n", 8, 4, s.NumberOfShortMatchesLongWindow);
  std::fprintf(console, "NumberOf(Medium)Matches[Long]Window (%d)[%d]: %d\n", 12, 4, s.NumberOfMediumMatchesLongWindow);
  std::fprintf(console, "NumberOf(Long)Matches[Long]Window (%d)[%d]: %d\n", 16, 4, s.NumberOfLongMatchesLongWindow);
}

}  // namespace ostrevane
