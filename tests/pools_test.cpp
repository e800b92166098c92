// The decompression pool's preparation: the pages the decoding will write
// are resident before it starts, and still read as zero.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "driver/pools.h"
#include "stream/platform.h"

namespace ostrevane {
namespace {

// How many of the `pages` pages from `p` are resident.
size_t ResidentPages(const uint8_t* p, size_t pages) {
  std::vector<unsigned char> resident(pages);
  if (mincore(const_cast<uint8_t*>(p), pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)), resident.data()) != 0) {
    return 0;
  }
  size_t count = 0;
  for (unsigned char r : resident) count += r & 1;
  return count;
}

TEST(Pools, PopulatedPagesAreResidentAndZero) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t bytes = 64 * page + 100;
  uint8_t* p = static_cast<uint8_t*>(AllocateLarge(bytes + 64 * page));
  ASSERT_NE(p, nullptr);
  PopulateForWriting(p, bytes);
  EXPECT_EQ(ResidentPages(p, 65), 65u);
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
  EXPECT_EQ(ResidentPages(pools.output, decodedPages), decodedPages);
  FreePools(&pools);
}

}  // namespace
}  // namespace ostrevane
