// The preparation of fresh memory: the pages the decoding, or the fast
// encoder's rounds, will write are resident before they start, and still
// read as zero; the pages between the spans asked for stay unmapped.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/pools.h"
#include "encoder/fast/populate.h"
#include "platform/pages.h"
#include "test_bytes.h"

namespace ostrevane {
namespace {

using testing::ResidentPages;

TEST(Pools, PopulatedPagesAreResidentAndZero) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t bytes = 64 * page + 100;
  uint8_t* p = static_cast<uint8_t*>(AllocateLarge(bytes + 64 * page));
  ASSERT_NE(p, nullptr);
  PopulateForWriting(p, bytes);
  EXPECT_EQ(ResidentPages(p, 65 * page), 65u);
  for (size_t i = 0; i < bytes; i += 997) ASSERT_EQ(p[i], 0) << i;
  FreeLarge(p, bytes + 64 * page);
}

// A stream of 2-byte matches that decodes to 8 MiB + 16 bytes: the pool's
// first 8 MiB are resident after the preparation, before any decoding.
TEST(Pools, DecompressionOutputIsPreparedForTheDecodedSize) {
  std::vector<uint8_t> stream = {0xF0, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e',
                                 0x10, 'f'};
  while (stream.size() < (1u << 20) + 18) stream.insert(stream.end(), {0x0D, 0x01});
  const uint32_t length = static_cast<uint32_t>(stream.size());
  Pools pools;
  ASSERT_TRUE(AllocatePools(true, length, &pools));
  std::copy(stream.begin(), stream.end(), pools.input);
  PrepareDecompressionOutput(pools, length);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t decodedPages = (size_t{8} << 20) / page;
  EXPECT_EQ(ResidentPages(pools.output, decodedPages * page), decodedPages);
  FreePools(&pools);
}

// Spans of one fresh mapping, with gaps of whole 2 MiB pages between them
// (huge pages may back the mapping): each span's pages are resident after
// the populating, on one worker or several, the gaps' are not, and the
// progress has taken the spans' bytes.
TEST(Pools, EncoderSpansArePopulatedAndTheGapsLeft) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  constexpr size_t kMiB = size_t{1} << 20;
  const size_t bytes = 48 * kMiB;
  for (uint32_t workers : {1u, 3u}) {
    uint8_t* p = static_cast<uint8_t*>(AllocateLarge(bytes));
    ASSERT_NE(p, nullptr);
    // Unaligned ends, a span longer than one chunk, an empty span.
    const std::vector<fast::FreshBytes> spans = {
        {p, 0, 5000}, {p, 8 * kMiB + 100, 44 * kMiB + 7}, {p, 46 * kMiB, 46 * kMiB}, {p, 47 * kMiB + 1, bytes}};
    // With nothing after it, the populating takes the rest of the line.
    fast::IndexProgress progress;
    fast::StartIndexStage(progress, 0, 4, 1);
    EXPECT_EQ(fast::PopulateReporting(spans, workers, progress, 0), 100) << workers;
    EXPECT_EQ(ResidentPages(p, 2 * page), 2u) << workers;
    // Whichever way huge pages align, none backs [2 MiB, 6 MiB).
    EXPECT_EQ(ResidentPages(p + 2 * kMiB, 4 * kMiB), 0u) << workers;
    EXPECT_EQ(ResidentPages(p + 8 * kMiB, 36 * kMiB + page), 36 * kMiB / page + 1) << workers;
    EXPECT_EQ(ResidentPages(p + 47 * kMiB, kMiB), kMiB / page) << workers;
    for (size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(p[i], 0) << i;
    FreeLarge(p, bytes);
  }
}

// The populating's share of the "Indexing" line is its share of the time:
// before a day's work it takes none of the line, and the rounds' stage
// goes on from there with every percentage once; without spans it takes
// nothing at all.
TEST(Pools, PopulatingTakesItsShareOfTheLineByTime) {
  constexpr size_t bytes = size_t{40} << 20;
  uint8_t* p = static_cast<uint8_t*>(AllocateLarge(bytes));
  ASSERT_NE(p, nullptr);
  FILE* console = std::tmpfile();
  fast::IndexProgress progress;
  progress.console = console;
  fast::StartIndexStage(progress, 0, 4, 1);
  fast::ShowIndexProgress(progress, 1);
  EXPECT_EQ(fast::PopulateReporting({}, 1, progress, 0), 4);
  const double populated = fast::PopulateReporting({{p, 0, bytes}}, 1, progress, 86400);
  EXPECT_GE(populated, 4);
  EXPECT_LT(populated, 4.01);
  EXPECT_EQ(progress.lastShown, 4);
  fast::StartIndexStageAt(progress, populated, 100, 1000);
  fast::AdvanceIndexProgress(progress, 1000);
  std::string expected;
  for (int percent = 0; percent <= 100; ++percent) expected += "Indexing; Done " + std::to_string(percent) + "%\r";
  EXPECT_EQ(testing::ReadAll(console), expected);
  std::fclose(console);
  FreeLarge(p, bytes);
}

}  // namespace
}  // namespace ostrevane
