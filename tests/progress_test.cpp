// The spinner line every 64 KiB, its single-precision percentage, and the
// final report, as the pass prints them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "encoder/encoder.h"
#include "encoder/stream_writer.h"
#include "test_bytes.h"

namespace ostrevane {
namespace {

using testing::ReadAll;

// Runs the shared pass over `n` bytes; the chooser decides where matches go.
template <typename Chooser>
std::string Console(uint32_t n, Chooser&& choose, EncoderStats* statsOut = nullptr) {
  std::vector<uint8_t> input(n, 0x61);
  // The bytes are all alike, so where matches fall depends on the chooser alone, never on the
  // input.
  std::vector<uint8_t> output(CompressBound(n) + 16);
  FILE* console = std::tmpfile();
  EncoderStats stats;
  EncodeGreedy(input.data(), n, output.data(), stats, console, choose);
  if (statsOut) *statsOut = stats;
  // Reads everything the pass wrote, from the start, so it has to come before fclose, which
  // deletes the temporary file.
  const std::string text = ReadAll(console);
  std::fclose(console);
  return text;
}

// Turns down a match at every position, leaving a pass made of literals that reaches each multiple
// of 64 KiB exactly.
auto NoMatches = [](uint32_t) { return MatchChoice{false, 0, 0}; };

// Ends in a newline where the spinner lines end in a carriage return, so the tests can tell the
// two apart by searching for '\r'.
std::string FinalReport(const char* mark, const std::string& counts) {
  return std::string(mark) + "; Each rotation means 64KB are encoded; Done 100%\n" + counts;
}

// There is no line for a Tiny match in the Long window: the list goes from (16)[3] straight to
// (8)[4].
const std::string kZeroCounts =
    "NumberOfFullLiterals (lower-the-better): 0\n"
    "Legend: MatchLengths: 4=Tiny, 8=Short, 12=Medium, 16=Long; WindowSizes: 2/3/4=Short/Medium/Long\n"
    "NumberOf(Tiny)Matches[Short]Window (4)[2]: 0\n"
    "NumberOf(Short)Matches[Short]Window (8)[2]: 0\n"
    "NumberOf(Medium)Matches[Short]Window (12)[2]: 0\n"
    "NumberOf(Long)Matches[Short]Window (16)[2]: 0\n"
    "NumberOf(Tiny)Matches[Medium]Window (4)[3]: 0\n"
    "NumberOf(Short)Matches[Medium]Window (8)[3]: 0\n"
    "NumberOf(Medium)Matches[Medium]Window (12)[3]: 0\n"
    "NumberOf(Long)Matches[Medium]Window (16)[3]: 0\n"
    "NumberOf(Short)Matches[Long]Window (8)[4]: 0\n"
    "NumberOf(Medium)Matches[Long]Window (12)[4]: 0\n"
    "NumberOf(Long)Matches[Long]Window (16)[4]: 0\n";

std::string Line(const char* mark, int percent) {
  return std::string(mark) + "; Each rotation means 64KB are encoded; Done " + std::to_string(percent) +
         "%\r";
}

TEST(Progress, EmptyInputPrintsOnlyTheFinalReport) {
  EXPECT_EQ(Console(0, NoMatches), FinalReport("|", kZeroCounts));
}

// One byte short of 64 KiB prints no spinner line, and the report still carries the first mark.
// For 200,000 bytes the lines fall at 65,536, 131,072 and 196,608; the first gives 65,537 * 100 /
// 200,001 = 32.8, cut to 32.
TEST(Progress, LinesAtEachMultipleOf64KiB) {
  EXPECT_EQ(Console(65535, NoMatches).substr(0, 1), "|");
  EXPECT_EQ(Console(65535, NoMatches).find('\r'), std::string::npos);

  const std::string at64k = Console(65536, NoMatches);
  EXPECT_EQ(at64k.substr(0, at64k.find('\r') + 1), Line("|", 100));
  EXPECT_EQ(at64k.substr(at64k.find('\r') + 1, 1), "/");

  EncoderStats stats;
  const std::string literalOnly = Console(200000, NoMatches, &stats);
  const std::string lines = Line("|", 32) + Line("/", 65) + Line("-", 98);
  EXPECT_EQ(literalOnly.substr(0, lines.size()), lines);
  EXPECT_EQ(literalOnly.substr(lines.size(), 2), "\\;");
  // An input that is an exact multiple of 15 counts one fewer. Here 200,000 leaves a remainder of
  // 5, so the count is 13,333.
  EXPECT_EQ(stats.NumberOfFullLiterals, 200000 / 15 - (200000 % 15 == 0 ? 1 : 0));
}

// The fifth line is back at the first mark, and the report then takes the one after it, so each
// printed line moves the mark on by one.
TEST(Progress, MarksCycleThroughAllFour) {
  const std::string text = Console(5 * 65536, NoMatches);
  const std::string lines =
      Line("|", 20) + Line("/", 40) + Line("-", 60) + Line("\\", 80) + Line("|", 100);
  EXPECT_EQ(text.substr(0, lines.size()), lines);
  EXPECT_EQ(text.substr(lines.size(), 1), "/");
}

TEST(Progress, AMatchThatPassesAMultipleCounts) {
  // A Long, Short-window match from 65,528 to 65,544: its line uses 65,545.
  auto matchAt = [](uint32_t target) {
    // Offers the match at one position only; everything else is a literal.
    return [target](uint32_t p) { return MatchChoice{p == target, 0, 16}; };
  };
  const uint32_t n = 70000;
  const int32_t expected = ProgressPercentage(65544, ProgressDivisor(n));
  // Works out to 93.6, cut to 93. The position and the input size are each raised by one before
  // dividing.
  EXPECT_EQ(expected, static_cast<int32_t>(65545.0f * 100.0f / 70001.0f));
  const std::string text = Console(n, matchAt(65528));
  EXPECT_EQ(text.substr(0, text.find('\r') + 1), Line("|", expected));
  // A match from 65,504 to 65,520 passes no multiple; the literal landing
  // on 65,536 prints the line.
  const std::string other = Console(n, matchAt(65504));
  EXPECT_EQ(other.substr(0, other.find('\r') + 1), Line("|", ProgressPercentage(65536, ProgressDivisor(n))));
}

// Floats of this size lie 4 apart, so 65,536,001 and 65,536,002 both round to 65,536,000 and the
// quotient is exactly 100 with a byte still to go.
TEST(Progress, SinglePrecisionCanShow100Early) {
  EXPECT_EQ(ProgressPercentage(65536000, ProgressDivisor(65536001)), 100);
  EXPECT_EQ(ProgressPercentage(65536, ProgressDivisor(65536)), 100);
  EXPECT_EQ(ProgressPercentage(65536, ProgressDivisor(200000)), 32);
}

TEST(Progress, CountersPrintAsSignedDecimals) {
  auto everyOther = [](uint32_t p) { return MatchChoice{p % 2 == 1, 7, 5000}; };  // code 0xF
  EncoderStats stats;
  const std::string text = Console(1000, everyOther, &stats);
  EXPECT_NE(text.find("NumberOf(Long)Matches[Long]Window (16)[4]: " +
                      std::to_string(stats.NumberOfLongMatchesLongWindow) + "\n"),
            std::string::npos);
  // Without this a counter stuck at 0 would also satisfy the text search above.
  EXPECT_GT(stats.NumberOfLongMatchesLongWindow, 0);
}

}  // namespace
}  // namespace ostrevane
