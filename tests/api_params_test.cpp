// ostrevane_compress_with: the parameters struct read as far as its size
// says, the thread count, and the progress callback.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "ostrevane/ostrevane.h"

namespace {

// Builds the same n bytes on each run: a linear generator with a fixed seed picks a number from 0
// to 4999 for each line, so the text repeats enough to compress but is not one plain run.
std::string Input(size_t n) {
  std::string text;
  uint32_t x = 5;
  while (text.size() < n) {
    x = x * 1103515245u + 12345u;
    text += "record " + std::to_string((x >> 16) % 5000) + " of a longer input\n";
  }
  // The last line usually runs past n. The cut makes the length exact, which the progress test
  // needs because it compares totals with n.
  text.resize(n);
  return text;
}

// A result whose stream is empty unless the status is OSTREVANE_OK.
struct Compressed {
  ostrevane_status status;
  std::vector<unsigned char> stream;
};

// Compresses into a buffer of the full bound, then trims it to the stored size so that streams
// compare directly. NULL params ask for the defaults.
Compressed CompressWith(const std::string& input, const ostrevane_compress_params* params) {
  std::vector<unsigned char> stream(ostrevane_compress_bound(input.size()));
  size_t size = 0;
  const ostrevane_status s =
      ostrevane_compress_with(input.data(), input.size(), stream.data(), stream.size(), &size, params);
  stream.resize(s == OSTREVANE_OK ? size : 0);
  return {s, stream};
}

struct Calls {
  std::vector<std::pair<size_t, size_t>> seen;
};

// `user` must point to a Calls. The append takes no lock, so calls must not overlap, also when
// four threads compress.
void Record(size_t done, size_t total, void* user) { static_cast<Calls*>(user)->seen.push_back({done, total}); }

void Unexpected(size_t, size_t, void*) { ADD_FAILURE() << "a callback past the struct's size was called"; }

TEST(ApiParams, DefaultsAndThreadCountsGiveTheSameStream) {
  // 3 MiB, to give several threads something to share; the stream must not depend on how they do
  // so.
  const std::string input = Input(3 << 20);
  const Compressed plain = CompressWith(input, nullptr);
  ASSERT_EQ(plain.status, OSTREVANE_OK);
  std::vector<unsigned char> reference(ostrevane_compress_bound(input.size()));
  size_t size = 0;
  ASSERT_EQ(ostrevane_compress(input.data(), input.size(), reference.data(), reference.size(), &size), OSTREVANE_OK);
  reference.resize(size);
  EXPECT_EQ(plain.stream, reference);
  for (unsigned threads : {0u, 1u, 4u, OSTREVANE_THREADS_PER_CORE}) {
    ostrevane_compress_params params{};
    params.size = sizeof params;
    params.threads = threads;
    const Compressed c = CompressWith(input, &params);
    ASSERT_EQ(c.status, OSTREVANE_OK) << threads;
    EXPECT_EQ(c.stream, reference) << threads << " threads";
  }
}

TEST(ApiParams, ProgressGrowsToTheTotalOnEveryThreadCount) {
  // An input of 0 bytes must be reported too: the checks below then allow exactly one call, (0,
  // 0), since a second could not be greater.
  for (const size_t n : {size_t{0}, size_t{100}, size_t{5} << 20}) {
    const std::string input = Input(n);
    for (unsigned threads : {1u, 4u}) {
      Calls calls;
      ostrevane_compress_params params{};
      params.size = sizeof params;
      params.threads = threads;
      params.progress = Record;
      params.progress_user = &calls;
      ASSERT_EQ(CompressWith(input, &params).status, OSTREVANE_OK);
      const std::string what = std::to_string(n) + " bytes, " + std::to_string(threads) + " threads";
      ASSERT_FALSE(calls.seen.empty()) << what;
      for (size_t i = 0; i < calls.seen.size(); ++i) {
        EXPECT_EQ(calls.seen[i].second, n) << what;
        if (i > 0) {
          EXPECT_GT(calls.seen[i].first, calls.seen[i - 1].first) << what << ", call " << i;
        }
      }
      EXPECT_EQ(calls.seen.back().first, n) << what;
      // A long input is reported on the way, not only at the end.
      if (n >= (size_t{1} << 20)) {
        // Over 5 MiB, 21 calls mean a step of about 244 KiB on average.
        EXPECT_GT(calls.seen.size(), 20u) << what;
      }
    }
  }
}

TEST(ApiParams, StructIsReadAsFarAsItsSize) {
  const std::string input = Input(70000);
  const Compressed reference = CompressWith(input, nullptr);
  // A caller built against an older header: the fields past its size are
  // not read.
  ostrevane_compress_params older{};
  // The size ends right where `progress` begins, so reading the pointer set below would call
  // Unexpected and fail the test.
  older.size = offsetof(ostrevane_compress_params, progress);
  older.threads = 2;
  older.progress = Unexpected;
  EXPECT_EQ(CompressWith(input, &older).stream, reference.stream);

  // A caller built against a newer header: the fields this library does
  // not know must be zero.
  struct Newer {
    // Being the first member, it shares its address with the whole struct, so a size of sizeof
    // newer reaches `later` through a pointer to `known`.
    ostrevane_compress_params known;
    unsigned long later;
  } newer{};
  newer.known.size = sizeof newer;
  EXPECT_EQ(CompressWith(input, &newer.known).stream, reference.stream);
  // The same struct with one unknown byte range no longer zero: it must be refused, not ignored.
  newer.later = 1;
  EXPECT_EQ(CompressWith(input, &newer.known).status, OSTREVANE_ERROR_INVALID_ARGUMENT);

  // A zeroed struct is not a way to ask for defaults: its size of 0 is refused.
  ostrevane_compress_params none{};
  EXPECT_EQ(CompressWith(input, &none).status, OSTREVANE_ERROR_INVALID_ARGUMENT);
}

}  // namespace
