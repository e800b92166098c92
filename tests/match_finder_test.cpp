// FindMatch returns exactly the leftmost occurrence wholly inside the
// window, whatever its skips do, and reads nothing outside window and needle.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "encoder/match_finder.h"
#include "test_bytes.h"

namespace ostrevane {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::Hex;
using testing::Repeat;

// Checks FindMatch against fixed cases, against a plain scan on random data, and between
// unreadable pages. Find turns the returned pointer into an offset from the window's start, with
// -1 for a null result, so that it compares directly with the offsets in the case table and with
// those of NaiveLeftmost. The random test gives both functions the same vectors, while the page
// test calls FindMatch itself because its buffers must lie at exact addresses.
constexpr long kNone = -1;

// The vectors' exact sizes are passed, so an occurrence may not use bytes past the window's end.
// An empty vector may hand over a null window pointer with size 0.
long Find(const Bytes& window, const Bytes& needle) {
  const uint8_t* hit = FindMatch(window.data(), needle.data(), static_cast<uint32_t>(window.size()),
                                 static_cast<uint32_t>(needle.size()));
  return hit == nullptr ? kNone : hit - window.data();
}

// Tries the starts from 0 upwards and returns at the first equal one, so the lowest offset wins.
// The last start tried is the window size minus the needle size: for 100 and 16 that is 84.
long NaiveLeftmost(const Bytes& window, const Bytes& needle) {
  if (needle.size() > window.size()) return kNone;
  for (size_t i = 0; i + needle.size() <= window.size(); ++i) {
    if (std::memcmp(window.data() + i, needle.data(), needle.size()) == 0) return static_cast<long>(i);
  }
  return kNone;
}

// Bytes that occur in no needle below: 0xE0 upwards.
Bytes Foreign(size_t count) {
  Bytes b(count);
  // No occurrence can begin in this padding, so the expected offset of a needle placed right after
  // it is simply the padding's length.
  for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(0xE0 + i % 16);
  return b;
}

TEST(FindMatch, EdgeCases) {
  const Bytes abcd = Hex("61 62 63 64");
  const Bytes n16 = testing::Ascending(0x10, 16);
  Bytes n16LastDiffers = n16;
  // Flipping the lowest bit is sure to change the byte, so exactly one of the 16 differs.
  n16LastDiffers.back() ^= 1;
  Bytes n16FirstDiffers = n16;
  n16FirstDiffers.front() ^= 1;
  // The window's pairs, 00 01 and 01 00, both occur in the needle 00 01 00 02, so neither pair
  // rules a position out; only the needle's 02 does.
  const Bytes alternating = [] {
    Bytes b(100);
    for (size_t i = 0; i < b.size(); ++i) b[i] = i % 2;
    return b;
  }();
  // Thirty pairs put the occurrence at offset 60. Each byte here is above 0x7F and would be
  // negative if read as a signed char, which could upset a pair value built from two of them.
  const Bytes ff80Window = [] {
    Bytes b;
    for (int i = 0; i < 30; ++i) b.insert(b.end(), {0xFF, 0x80});
    b.insert(b.end(), {0xFF, 0x80, 0xFE, 0x81});
    return b;
  }();
  struct Case {
    const char* what;
    Bytes window;
    Bytes needle;
    long expected;
  };
  // In the skip cases the only occurrence starts at n-1 or n-3: at 15 and 13 for n=16, 7 for n=8
  // and 9 for n=12. A move from offset 0 that went one byte further would miss it.
  const Case cases[] = {
      {"window of 3, needle of 4", Hex("61 62 63"), abcd, kNone},
      {"window of 15, needle of 16", Bytes(n16.begin(), n16.end() - 1), n16, kNone},
      {"empty window", {}, abcd, kNone},
      {"window equal to the needle", n16, n16, 0},
      {"window equal but for its last byte", n16LastDiffers, n16, kNone},
      {"window equal but for its first byte", n16FirstDiffers, n16, kNone},
      {"occurrence at offset 0 of a long window", Concat({abcd, Foreign(200)}), abcd, 0},
      {"occurrence on the last candidate", Concat({Foreign(100), abcd}), abcd, 100},
      {"lowest of several", Concat({Foreign(2), abcd, Foreign(3), abcd, Foreign(1), abcd}), abcd, 2},
      {"needle's completion lies outside the window", Concat({Foreign(50), Hex("61 62")}), abcd, kNone},
      {"run of 7 equal bytes", Repeat(0x61, 7), Repeat(0x61, 4), 0},
      {"run of 3 equal bytes", Repeat(0x61, 3), Repeat(0x61, 4), kNone},
      {"high bytes in pair values", ff80Window, Hex("FF 80 FE 81"), 60},
      {"start where the first skip lands (n-1), n=16", Concat({Foreign(15), n16}), n16, 15},
      {"start where the second skip lands (n-3), n=16", Concat({Foreign(13), n16}), n16, 13},
      {"start where the first skip lands, n=8", Concat({Foreign(7), Bytes(n16.begin(), n16.begin() + 8)}),
       Bytes(n16.begin(), n16.begin() + 8), 7},
      {"start where the second skip lands, n=12", Concat({Foreign(9), Bytes(n16.begin(), n16.begin() + 12)}),
       Bytes(n16.begin(), n16.begin() + 12), 9},
      {"every pair known, needle absent", alternating, Hex("00 01 00 02"), kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.window, c.needle), c.expected) << c.what;
}

// Random windows and needles over small alphabets, where matches and near
// matches are common; the needle is sometimes planted, sometimes a slice of
// the window, sometimes random.
TEST(FindMatch, AgreesWithALeftmostScan) {
  // The fixed seed repeats the same rounds in every run, so the round number in a failure message
  // is enough to find the case again.
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    const uint32_t length = 4 * (1 + rng() % 4);
    const uint32_t alphabet = 2 + rng() % 3;
    // Windows have 0 to 119 bytes, so some are shorter than the needle and must give kNone.
    const size_t windowSize = rng() % 120;
    Bytes window = testing::RandomBytes(windowSize, alphabet, rng());
    Bytes needle = testing::RandomBytes(length, alphabet, rng());
    if (windowSize >= length && rng() % 2) {
      // The last valid start is included: a window of 20 and a needle of 16 give 0 to 4. The
      // length test above keeps the subtraction from wrapping.
      const size_t at = rng() % (windowSize - length + 1);
      if (rng() % 2) {
        std::copy(needle.begin(), needle.end(), window.begin() + static_cast<long>(at));
      } else {
        std::copy(window.begin() + static_cast<long>(at), window.begin() + static_cast<long>(at + length),
                  needle.begin());
      }
    }
    // A planted or copied needle may also occur further left by chance, so the expected offset
    // comes from the scan and not from the place chosen above.
    ASSERT_EQ(Find(window, needle), NaiveLeftmost(window, needle))
        << "round " << round << " length " << length;
  }
}

// The window ends at an unreadable page and starts right after one, so a
// read outside it faults instead of passing unnoticed.
TEST(FindMatch, ReadsNothingOutsideWindowAndNeedle) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  uint8_t* base = static_cast<uint8_t*>(
      mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(base + 3 * page, page, PROT_NONE), 0);
  uint8_t* const region = base + page;
  const size_t regionSize = 2 * page;
  for (uint32_t length : {4u, 8u, 12u, 16u}) {
    // The largest window leaves 16 bytes of the region free, room for the longest needle, so
    // window and needle never overlap.
    for (size_t windowSize : {size_t{0}, size_t{length}, size_t{length + 1}, size_t{100}, regionSize - 16}) {
      // Window at the region's start; needle at its very end.
      std::memset(region, 0x61, regionSize);
      uint8_t* needle = region + regionSize - length;
      std::memset(needle, 0x62, length);
      EXPECT_EQ(FindMatch(region, needle, static_cast<uint32_t>(windowSize), length), nullptr);
      // Window ending at the region's end, needle at its start.
      uint8_t* window = region + regionSize - windowSize;
      // Everything becomes 0x61 again, so a window that can hold the needle matches at its first
      // byte. For size 0 the window pointer is the start of the unreadable page, and even one read
      // through it faults.
      std::memset(region, 0x61, regionSize);
      const uint8_t* hit = FindMatch(window, region, static_cast<uint32_t>(windowSize), length);
      EXPECT_EQ(hit, windowSize >= length ? window : nullptr);
    }
  }
  munmap(base, 4 * page);
}

}  // namespace
}  // namespace ostrevane
