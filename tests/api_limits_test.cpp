// A stream that decodes to 2^31 bytes or more: a status of its own from
// every call, and, given a destination far larger than any bound, a
// refusal before any page of it is touched.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "ostrevane/ostrevane.h"
#include "test_bytes.h"

namespace {

using ostrevane::testing::ResidentPages;

// 16 literal bytes, then 2-byte matches of 16 bytes each, to `decoded`
// bytes (a multiple of 16).
std::vector<unsigned char> StreamDecodingTo(size_t decoded) {
  std::vector<unsigned char> stream = {0xF0, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e',
                                       0x10, 'f'};
  const size_t matches = (decoded - 16) / 16;
  stream.reserve(stream.size() + 2 * matches);
  for (size_t i = 0; i < matches; ++i) stream.insert(stream.end(), {0x0D, 0x01});
  return stream;
}

TEST(ApiLimits, DecodedSizeOf2GiBHasAStatusOfItsOwn) {
  const std::vector<unsigned char> stream = StreamDecodingTo(size_t{1} << 31);
  size_t size = 12345;
  EXPECT_EQ(ostrevane_decoded_size(stream.data(), stream.size(), &size), OSTREVANE_ERROR_DECODED_TOO_LARGE);
  EXPECT_EQ(size, 12345u);
  unsigned char small[64];
  EXPECT_EQ(ostrevane_decompress(stream.data(), stream.size(), small, sizeof small, &size),
            OSTREVANE_ERROR_DECODED_TOO_LARGE);
  EXPECT_STRNE(ostrevane_status_string(OSTREVANE_ERROR_DECODED_TOO_LARGE),
               ostrevane_status_string(OSTREVANE_ERROR_OUTPUT_TOO_SMALL));

  // 8 GiB of address space, never backed unless written.
  const size_t huge = size_t{8} << 30;
  void* mapping = mmap(nullptr, huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) GTEST_SKIP() << "no 8 GiB of address space here";
  auto* dst = static_cast<unsigned char*>(mapping);
  EXPECT_EQ(ostrevane_decompress(stream.data(), stream.size(), dst, huge, &size), OSTREVANE_ERROR_DECODED_TOO_LARGE);
  EXPECT_EQ(size, 12345u);
  EXPECT_EQ(ResidentPages(dst, huge), 0u) << "the refusal touched the destination";
  munmap(mapping, huge);
}

// Just under the limit, the largest decoded size decodes into a
// destination of exactly its size, and into a huge one.
TEST(ApiLimits, LargestDecodedSizeDecodes) {
  const std::vector<unsigned char> stream = StreamDecodingTo((size_t{1} << 31) - 16);
  size_t size = 0;
  ASSERT_EQ(ostrevane_decoded_size(stream.data(), stream.size(), &size), OSTREVANE_OK);
  ASSERT_EQ(size, (size_t{1} << 31) - 16);
  const size_t huge = size_t{8} << 30;
  void* mapping = mmap(nullptr, huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) GTEST_SKIP() << "no 8 GiB of address space here";
  auto* dst = static_cast<unsigned char*>(mapping);
  size_t decoded = 0;
  for (size_t capacity : {size, huge}) {
    ASSERT_EQ(ostrevane_decompress(stream.data(), stream.size(), dst, capacity, &decoded), OSTREVANE_OK);
    EXPECT_EQ(decoded, size);
    EXPECT_EQ(std::memcmp(dst + size - 16, "0123456789abcdef", 16), 0);
  }
  munmap(mapping, huge);
}

}  // namespace
