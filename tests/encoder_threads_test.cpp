// The fast encoder on several threads gives byte for byte the stream, the
// counters and every console line of its one thread, on inputs that reach
// each path the work is split along: ranges of positions, rounds, small
// groups, large groups that split and that do not, groups that wait for
// the memory budget. (The one thread itself is checked against the
// reference cascade in fast_encoder_test.cpp, at these thread counts too.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/fast/runs.h"
#include "encoder/fast/schedule.h"
#include "encoder/fast/thread_team.h"
#include "encoder/stream_writer.h"
#include "ostrevane/ostrevane.h"
#include "test_bytes.h"

namespace ostrevane {
namespace {

using testing::Bytes;
using testing::ReadAll;

struct Encoding {
  Bytes stream;
  EncoderStats stats;
  std::string console;
};

Encoding Fast(const Bytes& input, uint32_t threads) {
  Bytes padded = input;
  padded.resize(input.size() + 512, 0);  // the input pool's slack
  Bytes out(CompressBound(static_cast<uint32_t>(input.size())) + 16, 0xCC);
  FILE* console = std::tmpfile();
  Encoding r;
  const CompressResult c =
      CompressBuffer(padded.data(), static_cast<uint32_t>(input.size()), out.data(), r.stats, console, threads);
  EXPECT_TRUE(c.ok);
  r.stream.assign(out.begin(), out.begin() + c.producedSize);
  r.console = ReadAll(console);
  std::fclose(console);
  return r;
}

// Under ThreadSanitizer, which runs some twenty times slower, two thread
// counts and smaller inputs that still reach every path.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
constexpr size_t kScale = kUnderThreadSanitizer ? 4 : 1;

void ExpectSameEncoding(const Encoding& many, const Encoding& one, const std::string& at) {
  ASSERT_EQ(many.stream, one.stream) << at;
  EXPECT_EQ(many.stats, one.stats) << at;
  EXPECT_EQ(many.console, one.console) << at;
}

void ExpectSameAtEveryThreadCount(const Bytes& input, const std::string& what,
                                  std::vector<uint32_t> counts = {2, 3, 7, 16}) {
  if (kUnderThreadSanitizer && counts.size() > 2) counts = {2, 7};
  const Encoding one = Fast(input, 1);
  for (uint32_t threads : counts) {
    ExpectSameEncoding(Fast(input, threads), one, what + ", " + std::to_string(threads) + " threads");
  }
}

// The one greedy pass on made-up choices, and the same in pieces.
template <typename Chooser>
Encoding GreedyPass(const Bytes& input, Chooser choose) {
  const uint32_t n = static_cast<uint32_t>(input.size());
  Encoding r;
  r.stream.assign(CompressBound(n), 0xCC);
  FILE* console = std::tmpfile();
  r.stream.resize(EncodeGreedy(input.data(), n, r.stream.data(), r.stats, console, choose));
  r.console = ReadAll(console);
  std::fclose(console);
  return r;
}
template <typename Chooser>
Encoding GreedyPassInPieces(const Bytes& input, Chooser choose, const std::vector<uint32_t>& begins,
                            const std::vector<fast::Stretch>& ruled = {}, uint32_t parts = 1) {
  const uint32_t n = static_cast<uint32_t>(input.size());
  Encoding r;
  r.stream.assign(CompressBound(n), 0xCC);
  FILE* console = std::tmpfile();
  r.stream.resize(fast::EncodeGreedyInChunks(input.data(), n, r.stream.data(), r.stats, console, begins,
                                             [&](uint32_t) { return choose; }, ruled, parts));
  r.console = ReadAll(console);
  std::fclose(console);
  return r;
}

// Blocks copied from earlier in the input at random distances, some far,
// with a byte changed now and then: matches at every reach and length.
Bytes Copies(size_t size, uint32_t seed, size_t farthest) {
  std::mt19937 rng(seed);
  Bytes input = testing::RandomBytes(4096, 256, seed);
  input.reserve(size);
  while (input.size() < size) {
    const size_t length = 16 + rng() % 200;
    const size_t back = std::min(input.size() - 1, size_t{1} + rng() % std::min(farthest, input.size()));
    const size_t from = input.size() - back;
    for (size_t i = 0; i < length && input.size() < size; ++i) input.push_back(input[from + i]);
    if (rng() % 4 == 0) input.back() = static_cast<uint8_t>(rng());
  }
  return input;
}

// Records of a key, a mostly constant flag field and a value: the flag's
// group is large, and splits (a quarter flagged) or not (few flagged).
Bytes Records(size_t count, uint32_t rareEvery, uint32_t seed) {
  const Bytes keys = testing::RandomBytes(16 * 8, 256, seed);
  const Bytes values = testing::RandomBytes(64 * 8, 256, seed + 1);
  std::mt19937 rng(seed + 2);
  Bytes input;
  for (size_t r = 0; r < count; ++r) {
    const size_t k = rng() % 16, v = rng() % 64;
    input.insert(input.end(), keys.begin() + 8 * k, keys.begin() + 8 * k + 8);
    const uint8_t flag[8] = {8, 0, 0, 0, static_cast<uint8_t>(r % rareEvery == 0 ? 1 : 0), 0, 0, 0};
    input.insert(input.end(), flag, flag + 8);
    input.insert(input.end(), values.begin() + 8 * v, values.begin() + 8 * v + 8);
  }
  return input;
}

TEST(EncoderThreads, SmallInputsOnOneWorker) {
  // Too small to split: every thread count takes the one-thread path.
  ExpectSameAtEveryThreadCount({}, "empty");
  ExpectSameAtEveryThreadCount(testing::RandomBytes(40, 4, 1), "40 bytes");
  ExpectSameAtEveryThreadCount(testing::RandomBytes(20000, 8, 2), "20,000 bytes");
}

TEST(EncoderThreads, RangesRoundsAndSmallGroups) {
  ExpectSameAtEveryThreadCount(testing::RandomBytes((2 << 20) / kScale, 256, 3), "random bytes");
  ExpectSameAtEveryThreadCount(testing::RandomBytes((3 << 20) / kScale, 6, 4), "six symbols");
  ExpectSameAtEveryThreadCount(Copies((4 << 20) / kScale, 5, 1 << 21), "copies");
}

TEST(EncoderThreads, LargeGroupsThatSplitAndThatDoNot) {
  ExpectSameAtEveryThreadCount(Records(100000, 4, 6), "records, a quarter flagged");
  ExpectSameAtEveryThreadCount(Records(100000, 32, 7), "records, few flagged");
  Bytes runs = Copies((3 << 20) / kScale, 8, 1 << 20);
  for (size_t at = 0; at + 70000 < runs.size(); at += 400000) std::fill_n(runs.begin() + at, 70000, 0);
  ExpectSameAtEveryThreadCount(runs, "copies with zero runs");
  ExpectSameAtEveryThreadCount(Bytes(1 << 18, 0x20), "one byte");
}

// Lines of indented words, as in source code: four spaces are a group
// of a quarter of the positions, large enough to spread its parts over
// the helpers, and dominated by longer runs of spaces, which spread
// again; the words' parts are many and small.
Bytes Indented(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes input;
  input.reserve(size + 64);
  while (input.size() < size) {
    input.insert(input.end(), 4 * (1 + rng() % 4), ' ');
    for (size_t k = 4 + rng() % 20; k > 0; --k) input.push_back(static_cast<uint8_t>('a' + rng() % 8));
    input.push_back('\n');
  }
  input.resize(size);
  return input;
}

TEST(EncoderThreads, LargeGroupsSpreadOverTheHelpers) {
  ExpectSameAtEveryThreadCount(Indented((6 << 20) / kScale, 14), "indented lines");
}

// Indented lines of words from a vocabulary of `words`: each word comes
// back some `words` lines later on average, so the four-byte grams that
// share the four spaces' group recur at distances of every class.
Bytes IndentedWords(size_t size, uint32_t words, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> vocabulary(words);
  for (Bytes& w : vocabulary) {
    for (size_t k = 4 + rng() % 9; k > 0; --k) w.push_back(static_cast<uint8_t>('a' + rng() % 26));
  }
  Bytes input;
  input.reserve(size + 64);
  while (input.size() < size) {
    input.insert(input.end(), 4 * (1 + rng() % 4), ' ');
    const Bytes& w = vocabulary[rng() % words];
    input.insert(input.end(), w.begin(), w.end());
    input.push_back('\n');
  }
  input.resize(size);
  return input;
}

// A group that spreads takes its four-byte grams in ranges side by side,
// each from a dictionary that starts a reach before the range: the
// four-space group of 10 MiB of indented words cuts into two ranges or
// more, and the words' grams in that group recur around the ranges'
// starts at every distance. (Under ThreadSanitizer as well: the ranges,
// the split beside them and their progress run at once.)
TEST(EncoderThreads, FirstLengthInRangesSideBySide) {
  ExpectSameAtEveryThreadCount(IndentedWords(10 << 20, 30000, 15), "indented words, 10 MiB", {2, 7});
}

TEST(EncoderThreads, LargeGroupsBesideTheLaterRounds) {
  // Two symbols: sixteen large groups spread over the rounds, more than
  // the workers, each of them running on past its round while the later
  // rounds are placed and worked through, or, two to a round, in it, the
  // round's other workers taking their parts as they run out of groups
  // (at full size under ThreadSanitizer too: smaller groups would not
  // spread); with one large group far larger than the rest (zeros
  // mostly), which outlasts them all.
  ExpectSameAtEveryThreadCount(testing::RandomBytes(5 << 20, 2, 12), "two symbols");
  std::mt19937 rng(13);
  Bytes skewed((3 << 20) / kScale);
  for (auto& b : skewed) b = rng() % 8 == 0 ? static_cast<uint8_t>(1 + rng() % 4) : 0;
  ExpectSameAtEveryThreadCount(skewed, "mostly zeros");
}

TEST(EncoderThreads, ZeroAsksForEveryCore) {
  ExpectSameAtEveryThreadCount(Copies(1 << 20, 9, 1 << 19), "copies", {0});
}

TEST(EncoderThreads, TheLibraryCallAgreesWithTheDefault) {
  const Bytes input = Copies(1 << 20, 10, 1 << 20);
  Bytes one(ostrevane_compress_bound(input.size())), many(one.size());
  size_t oneSize = 0, manySize = 0;
  ASSERT_EQ(ostrevane_compress(input.data(), input.size(), one.data(), one.size(), &oneSize), OSTREVANE_OK);
  for (unsigned threads : {0u, 1u, 5u}) {
    ASSERT_EQ(ostrevane_compress_threads(input.data(), input.size(), many.data(), many.size(), &manySize, nullptr,
                                         threads),
              OSTREVANE_OK);
    ASSERT_EQ(manySize, oneSize) << threads;
    EXPECT_TRUE(std::equal(one.begin(), one.begin() + oneSize, many.begin())) << threads;
  }
  EXPECT_EQ(ostrevane_compress_threads(input.data(), input.size(), many.data(), 10, &manySize, nullptr, 4),
            OSTREVANE_ERROR_OUTPUT_TOO_SMALL);
}

// The progress callback on threads, where the workers report the
// indexing: it hears a growing count that ends at the total, one call at
// a time (ThreadSanitizer runs this suite), and the stream is the same.
TEST(EncoderThreads, TheProgressCallbackOnThreads) {
  const Bytes input = Records(60000, 4, 14);
  Bytes plain(ostrevane_compress_bound(input.size())), reported(plain.size());
  size_t plainSize = 0, reportedSize = 0;
  ASSERT_EQ(ostrevane_compress(input.data(), input.size(), plain.data(), plain.size(), &plainSize), OSTREVANE_OK);
  struct Heard {
    std::vector<size_t> done;
    size_t total = 0;
  } heard;
  ostrevane_compress_params params{};
  params.size = sizeof params;
  params.threads = 4;
  params.progress = [](size_t done, size_t total, void* user) {
    auto* h = static_cast<Heard*>(user);
    h->done.push_back(done);
    h->total = total;
  };
  params.progress_user = &heard;
  ASSERT_EQ(ostrevane_compress_with(input.data(), input.size(), reported.data(), reported.size(), &reportedSize,
                                    &params),
            OSTREVANE_OK);
  ASSERT_EQ(reportedSize, plainSize);
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + plainSize, reported.begin()));
  ASSERT_FALSE(heard.done.empty());
  EXPECT_TRUE(std::is_sorted(heard.done.begin(), heard.done.end()));
  EXPECT_EQ(heard.done.back(), input.size());
  EXPECT_EQ(heard.total, input.size());
}

// A team runs every part of every Run once, whatever the count beside its
// helpers: fewer (helpers left out, which take a later Run), more (the
// rest on the caller), and a Run from within a part, which starts threads
// of its own.
TEST(EncoderThreads, ATeamRunsEveryPartOnce) {
  fast::ThreadTeam team(3);
  ASSERT_EQ(fast::ThreadTeam::Current(), &team);
  for (uint32_t count : {1u, 2u, 4u, 3u, 9u, 2u, 4u, 16u}) {
    std::vector<std::atomic<uint32_t>> runs(count);
    std::atomic<uint32_t> inner{0};
    fast::RunOnWorkers(count, [&](uint32_t i) {
      ++runs[i];
      if (i == 0) fast::RunOnWorkers(3, [&](uint32_t) { ++inner; });
    });
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1u) << count << " parts, part " << i;
    EXPECT_EQ(inner.load(), 3u) << count;
  }
}

// A part that throws (memory refused in a container) must not end the
// process from a helper thread: every other part still runs, the first
// exception reaches the caller once all have ended, and a team takes the
// next split as before. With a team and with threads started per call.
TEST(EncoderThreads, APartThatThrowsFailsTheSplitOnTheCaller) {
  const auto split = [](uint32_t count, uint32_t thrower) {
    std::vector<std::atomic<uint32_t>> runs(count);
    bool threw = false;
    try {
      fast::RunOnWorkers(count, [&](uint32_t i) {
        ++runs[i];
        if (i == thrower) throw std::bad_alloc();
      });
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    EXPECT_TRUE(threw) << count << " parts, part " << thrower << " throws";
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1u) << count << " parts, part " << i;
  };
  for (uint32_t thrower : {0u, 1u, 5u}) split(6, thrower);
  {
    fast::ThreadTeam team(3);
    for (uint32_t thrower : {0u, 2u, 7u}) split(9, thrower);
    std::atomic<uint32_t> after{0};
    fast::RunOnWorkers(4, [&](uint32_t) { ++after; });
    EXPECT_EQ(after.load(), 4u);
  }
}

// The emit in pieces against the one greedy pass, on made-up choices
// that walks meet on at once, late, only in a later chunk, or never; with
// literal runs whose headers fall elsewhere on two walks, chunks that
// start on a progress mark and inside the unsearched tail.
TEST(EncoderThreads, TheEmitInPiecesIsTheGreedyPass) {
  const uint32_t n = (1u << 20) + 777;
  const Bytes input = testing::RandomBytes(n, 256, 14);
  std::mt19937 rng(15);
  auto match = [](uint32_t attempt, uint32_t p) { return MatchChoice{true, attempt, 1 + p % 4000}; };
  const MatchChoice literal{false, 0, 0};
  const struct {
    const char* what;
    std::function<MatchChoice(uint32_t)> choice;
  } patterns[] = {
      {"literals and matches", [&](uint32_t p) { return rng() % 5 < 2 ? literal : match(rng() % kCascadeLength, p); }},
      {"literals only", [&](uint32_t) { return literal; }},
      {"16-byte matches only", [&](uint32_t p) { return match(0, p); }},
      {"16-byte matches, a few literals every 300 KB",
       [&](uint32_t p) { return p % 300000 < 40 ? literal : match(0, p); }},
      {"runs of 37 literals", [&](uint32_t p) { return p % 41 < 37 ? literal : match(11, p); }},
  };
  const std::vector<std::vector<uint32_t>> chunkings = {
      {0, n / 2},
      {0, n / 7, 2 * n / 7, 3 * n / 7, 4 * n / 7, 5 * n / 7, 6 * n / 7},
      {0, 1, 17, 65535, 65536, 300000, n - 40, n - 33, n - 2},
  };
  for (const auto& pattern : patterns) {
    std::vector<MatchChoice> choices(n);
    for (uint32_t p = 0; p < n; ++p) choices[p] = pattern.choice(p);
    auto choose = [&choices](uint32_t p) { return choices[p]; };
    const Encoding one = GreedyPass(input, choose);
    for (const auto& begins : chunkings) {
      ExpectSameEncoding(GreedyPassInPieces(input, choose, begins), one,
                         std::string(pattern.what) + ", " + std::to_string(begins.size()) + " chunks");
    }
  }
}

// A stretch whose ruled positions [ruledBegin, ruledEnd) the made-up
// choices below answer with the first attempt.
fast::Stretch RuledSpan(uint32_t ruledBegin, uint32_t ruledEnd) {
  return {ruledBegin - kShortReach, ruledEnd + 15, 1, ruledBegin, ruledEnd, ruledBegin, kShortReach};
}

// Made-up choices that also tell where a ruled span ends, as the
// encoder's StretchChooser does, so that the walks cross spans at once.
struct CrossingChooser {
  const std::vector<MatchChoice>* choices;
  const std::vector<fast::Stretch>* spans;
  MatchChoice operator()(uint32_t p) const { return (*choices)[p]; }
  uint32_t RuledEndAt(uint32_t p) const {
    for (const fast::Stretch& s : *spans) {
      if (p >= s.ruledBegin && p < s.ruledEnd) return s.ruledEnd;
    }
    return 0;
  }
};

// The emit with long ruled spans cut into pieces, against the one greedy
// pass: spans entered with no run open, with a full run and a part run
// open, spans of odd lengths, spans that start and end on chunk edges or
// at the searched end, chunks that start inside a span, short spans left
// whole, and a piece count of 1; with walks that step through the spans
// and walks that cross them at once.
TEST(EncoderThreads, TheEmitCutsLongRuledSpans) {
  const uint32_t n = (2u << 20) + 333;
  const Bytes input = testing::RandomBytes(n, 256, 16);
  const uint32_t searchedEnd = n - kUnsearchedTail;
  const MatchChoice literal{false, 0, 0};
  const struct {
    const char* what;
    std::function<MatchChoice(uint32_t)> outside;
  } patterns[] = {
      {"literals", [&](uint32_t) { return literal; }},
      {"runs of 37 literals", [](uint32_t p) { return p % 41 < 37 ? MatchChoice{false, 0, 0} : MatchChoice{true, 11, 7}; }},
      {"4-byte matches", [](uint32_t) { return MatchChoice{true, 11, 9}; }},
  };
  const struct {
    const char* what;
    std::vector<fast::Stretch> spans;
    std::vector<uint32_t> begins;
  } layouts[] = {
      {"one span filling the input, one chunk", {RuledSpan(4095, searchedEnd)}, {0}},
      {"one span filling the input, chunks inside it", {RuledSpan(4095, searchedEnd)}, {0, n / 3, 2 * n / 3}},
      {"a span on chunk edges", {RuledSpan(600000, 1600000)}, {0, 600000, 1600000}},
      {"spans of odd lengths and a short one",
       {RuledSpan(5001, 5001 + 2 * fast::kRuledPiece + 7), RuledSpan(1100003, 1200000),
        RuledSpan(1300015, searchedEnd - 11)},
       {0, 700000, 1250000}},
      {"spans entered at every run count", {RuledSpan(4111, 604111), RuledSpan(604126, 1400000),
                                            RuledSpan(1400013, 2000000)}, {0}},
  };
  for (const auto& pattern : patterns) {
    for (const auto& layout : layouts) {
      std::vector<MatchChoice> choices(n);
      size_t s = 0;
      for (uint32_t p = 0; p < n; ++p) {
        while (s < layout.spans.size() && layout.spans[s].ruledEnd <= p) ++s;
        const bool ruled = s < layout.spans.size() && p >= layout.spans[s].ruledBegin;
        choices[p] = ruled ? MatchChoice{true, 0, layout.spans[s].distance} : pattern.outside(p);
      }
      auto choose = [&choices](uint32_t p) { return choices[p]; };
      const Encoding one = GreedyPass(input, choose);
      const CrossingChooser crossing{&choices, &layout.spans};
      for (uint32_t parts : {1u, 3u, 16u}) {
        const std::string at = std::string(pattern.what) + ", " + layout.what + ", " + std::to_string(parts) + " parts";
        ExpectSameEncoding(GreedyPassInPieces(input, choose, layout.begins, layout.spans, parts), one, at);
        ExpectSameEncoding(GreedyPassInPieces(input, crossing, layout.begins, layout.spans, parts), one,
                           at + ", walks crossing the spans");
      }
    }
  }
}

// A long stretch's end sought on threads, block by block, is where one
// thread finds it: ends on, just before and just after the blocks' edges.
TEST(EncoderThreads, StretchEndsOnThreads) {
  // The run starts at 5000; the first sample in it is at 6144, and its
  // end is sought from 16 bytes on.
  constexpr uint32_t kRunBegin = 5000, kSoughtFrom = 6144 + 16;
  for (uint32_t blocks : {0u, 1u, 2u, 5u}) {
    for (int32_t past : {-1, 0, 1, 7}) {
      const uint32_t end = kSoughtFrom + fast::kAloneSpan + blocks * fast::kThreadBlock + past;
      Bytes input = testing::RandomBytes(kRunBegin, 255, blocks * 8 + past + 30);
      for (uint8_t& b : input) ++b;  // no zero beside the run
      input.resize(end, 0);
      input.push_back(0xFF);
      input.resize(end + 3000, 0x11);
      const uint32_t n = static_cast<uint32_t>(input.size());
      const std::vector<fast::Stretch> one = fast::FindStretches(input.data(), n, n - kUnsearchedTail, 1);
      ASSERT_FALSE(one.empty());
      EXPECT_EQ(one[0].end, end);
      for (uint32_t threads : {2u, 4u, 16u}) {
        const std::vector<fast::Stretch> many = fast::FindStretches(input.data(), n, n - kUnsearchedTail, threads);
        ASSERT_EQ(many.size(), one.size());
        for (size_t i = 0; i < one.size(); ++i) {
          const std::string at = std::to_string(blocks) + " blocks " + std::to_string(past) + ", " +
                                 std::to_string(threads) + " threads, stretch " + std::to_string(i);
          EXPECT_EQ(many[i].begin, one[i].begin) << at;
          EXPECT_EQ(many[i].end, one[i].end) << at;
          EXPECT_EQ(many[i].period, one[i].period) << at;
        }
      }
    }
  }
}

// Runs of one byte and of short periods long enough for their tokens to
// be written in pieces, alone and between other bytes, of odd lengths.
TEST(EncoderThreads, LongRunsInPieces) {
  const auto run = [](size_t length, const Bytes& unit) {
    Bytes r;
    while (r.size() < length) r.push_back(unit[r.size() % unit.size()]);
    return r;
  };
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& b : parts) all.insert(all.end(), b.begin(), b.end());
    return all;
  };
  const size_t scale = kScale;
  ExpectSameAtEveryThreadCount(Bytes(((3 << 20) + 13) / scale, 0), "zeros");
  ExpectSameAtEveryThreadCount(run(((5 << 19) + 1) / scale, {1, 2, 3}), "period 3");
  ExpectSameAtEveryThreadCount(
      join({testing::RandomBytes(100003, 256, 17), Bytes((1300000 + 5) / scale, 0xAA),
            testing::RandomBytes(50001, 256, 18), run(900007 / scale, {9, 8, 7, 6, 5, 4, 3}),
            testing::RandomBytes(4097, 256, 19), run(2 * fast::kRuledPiece + kShortReach + 16, {0x55, 0x56}),
            testing::RandomBytes(77, 256, 20)}),
      "runs between other bytes");
}

// Slow: past the long reach of 2^28 bytes, where windows stop starting at
// the input's first byte. About 12 bytes of memory per input byte.
TEST(EncoderThreadsSlow, PastTheLongReach) {
  const Bytes input = Copies((size_t{1} << 28) + (size_t{3} << 20), 11, size_t{1} << 29);
  ExpectSameAtEveryThreadCount(input, "past 2^28", {2, 7});
}

}  // namespace
}  // namespace ostrevane
