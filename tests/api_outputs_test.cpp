// What the public calls leave in their outputs when they fail: a failed
// compression writes neither the destination nor the stream's size, also
// when its index cannot be allocated; a failed decoding never stores a
// decoded size.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ostrevane/ostrevane.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr unsigned char kUntouched = 0xA5;
constexpr size_t kSizeSentinel = 12345;

bool AllUntouched(const std::vector<unsigned char>& buffer) {
  for (unsigned char b : buffer) {
    if (b != kUntouched) return false;
  }
  return true;
}

TEST(ApiOutputs, FailedCompressionWritesNothing) {
  const std::string text(1000, 'q');
  const size_t bound = ostrevane_compress_bound(text.size());
  std::vector<unsigned char> whole(bound);
  size_t streamSize = 0;
  ASSERT_EQ(ostrevane_compress(text.data(), text.size(), whole.data(), bound, &streamSize), OSTREVANE_OK);
  struct Case {
    const char* what;
    size_t sourceSize;
    size_t capacity;
    ostrevane_status expected;
  };
  const Case cases[] = {
      {"destination one byte short of the stream", text.size(), streamSize - 1, OSTREVANE_ERROR_OUTPUT_TOO_SMALL},
      {"no destination room at all", text.size(), 0, OSTREVANE_ERROR_OUTPUT_TOO_SMALL},
      // The size is refused before the source is read.
      {"input of 2 GiB", size_t{1} << 31, bound, OSTREVANE_ERROR_INPUT_TOO_LARGE},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> dst(bound, kUntouched);
    size_t size = kSizeSentinel;
    EXPECT_EQ(ostrevane_compress(text.data(), c.sourceSize, dst.data(), c.capacity, &size), c.expected) << c.what;
    EXPECT_EQ(size, kSizeSentinel) << c.what;
    EXPECT_TRUE(AllUntouched(dst)) << c.what;
  }
}

TEST(ApiOutputs, FailedDecodingStoresNoSize) {
  const unsigned char matchFirst[] = {0x41, 0x00};
  const unsigned char cut[] = {0xF0, 0x41, 0x42};
  const unsigned char expands[] = {0x40, 'a', 'b', 'c', 'd', 0x4D, 0x00, 0x4D, 0x00, 0x4D, 0x00, 0x4D, 0x00};
  struct Case {
    const char* what;
    const unsigned char* stream;
    size_t streamSize;
    size_t capacity;
    ostrevane_status expected;
  };
  const Case cases[] = {
      {"match before the output", matchFirst, sizeof matchFirst, 64, OSTREVANE_ERROR_MATCH_BEFORE_OUTPUT},
      {"cut inside a literal run", cut, sizeof cut, 64, OSTREVANE_ERROR_TRUNCATED},
      {"destination too small", expands, sizeof expands, 40, OSTREVANE_ERROR_OUTPUT_TOO_SMALL},
      {"stream of 2 GiB", expands, size_t{1} << 31, 64, OSTREVANE_ERROR_INPUT_TOO_LARGE},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> dst(64, kUntouched);
    size_t size = kSizeSentinel;
    EXPECT_EQ(ostrevane_decompress(c.stream, c.streamSize, dst.data(), c.capacity, &size), c.expected) << c.what;
    EXPECT_EQ(size, kSizeSentinel) << c.what;
    // Never past the capacity, whatever it wrote before the error.
    for (size_t i = c.capacity; i < dst.size(); ++i) ASSERT_EQ(dst[i], kUntouched) << c.what << " at " << i;
  }
}

// Bytes of address space the process holds now.
size_t AddressSpaceInUse() {
  unsigned long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
  std::fclose(f);
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Caps the address space `headroom` bytes above what the process holds,
// compresses, and exits 0 when the call reported
// OSTREVANE_ERROR_OUT_OF_MEMORY and wrote nothing (3: another error,
// 4: the size written, 5: the destination written, 6: it succeeded).
[[noreturn]] void CompressUnderCap(const std::string& input, size_t headroom, unsigned threads) {
  const size_t bound = ostrevane_compress_bound(input.size());
  std::vector<unsigned char> dst(bound, kUntouched);
  size_t size = kSizeSentinel;
  const rlimit cap{AddressSpaceInUse() + headroom, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
  const ostrevane_status s =
      ostrevane_compress_threads(input.data(), input.size(), dst.data(), bound, &size, nullptr, threads);
  if (s == OSTREVANE_OK) _exit(6);
  if (s != OSTREVANE_ERROR_OUT_OF_MEMORY) _exit(3);
  if (size != kSizeSentinel) _exit(4);
  if (!AllUntouched(dst)) _exit(5);
  _exit(0);
}

// In a child process, under caps a little above what it holds, so that
// the encoder's allocations fail at different points: the call reports
// the failure (it neither crashes nor lets an exception out) and writes
// nothing.
TEST(ApiOutputs, CompressionOutOfMemoryWritesNothing) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any cap leaves";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string input(8 << 20, '\0');
  uint32_t x = 1;
  for (size_t i = 0; i < input.size(); ++i) {
    x = x * 1103515245u + 12345u;
    input[i] = "abcdefgh"[(x >> 16) & 7];  // many grams, many groups
  }
  // The encoder's first array alone takes 4 bytes per input byte, so the
  // two smallest caps fail; a leaner encoder may fit under the others.
  const auto failedCleanlyOrFitted = [](int status) {
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 6);
  };
  // On threads, the workers' allocations and thread starts fail too.
  for (unsigned threads : {1u, 4u}) {
    for (size_t headroomMiB : {1, 8}) {
      EXPECT_EXIT(CompressUnderCap(input, headroomMiB << 20, threads), ::testing::ExitedWithCode(0), "")
          << "headroom " << headroomMiB << " MiB, " << threads << " threads";
    }
    for (size_t headroomMiB : {24, 40, 56, 72, 96}) {
      EXPECT_EXIT(CompressUnderCap(input, headroomMiB << 20, threads), failedCleanlyOrFitted, "")
          << "headroom " << headroomMiB << " MiB, " << threads << " threads";
    }
  }
}

}  // namespace
