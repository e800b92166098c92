// The public interface as an embedding program uses it: round trips, the
// bounds, every error status, and no read past a stream that ends at an
// unreadable page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ostrevane/ostrevane.h"
#include "test_bytes.h"

namespace {

using ostrevane::testing::ApiCompress;

// Compares the header's macros with what the linked library reports, so a header and library from
// different versions fail here.
TEST(Api, Version) {
  EXPECT_EQ(ostrevane_version_number(), static_cast<unsigned>(OSTREVANE_VERSION_NUMBER));
  EXPECT_STREQ(ostrevane_version_string(), OSTREVANE_VERSION_STRING);
}

// Decodes each stream twice: into the known size plus the slack, then into a buffer sized from the
// stream's length alone, as a caller must do who does not know the decoded size.
TEST(Api, RoundTrips) {
  std::mt19937 rng(4);
  std::string random(70000, '\0');
  for (auto& c : random) c = static_cast<char>(rng());
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "an embedded round trip " + std::to_string(i % 31) + "\n";
  // Nothing, a single byte, one long run, noise that hardly compresses and repetitive text.
  for (const std::string& input : {std::string(), std::string("x"), std::string(100, 'a'), random, text}) {
    const std::vector<unsigned char> stream = ApiCompress(input);
    EXPECT_LE(stream.size(), ostrevane_compress_bound(input.size()));
    std::vector<char> out(input.size() + OSTREVANE_DECOMPRESS_SLACK);
    // Starts at 1 so that the empty input passes only if the call really stores 0.
    size_t decoded = 1;
    ASSERT_EQ(ostrevane_decompress(stream.data(), stream.size(), out.data(), out.size(), &decoded), OSTREVANE_OK);
    EXPECT_EQ(std::string(out.data(), decoded), input);
    // For the empty stream this bound is 0, so the call gets an empty vector's pointer with a
    // capacity of 0 and must still succeed.
    std::vector<char> bounded(ostrevane_decompress_bound(stream.size()));
    ASSERT_EQ(ostrevane_decompress(stream.data(), stream.size(), bounded.data(), bounded.size(), &decoded),
              OSTREVANE_OK);
    EXPECT_EQ(std::string(bounded.data(), decoded), input);
  }
}

TEST(Api, Bounds) {
  EXPECT_EQ(ostrevane_compress_bound(0), 0u);
  // Literals cost one token byte per 15: 15 bytes need 15 + 1 = 16, while 16 bytes need a second
  // token, 16 + 2 = 18.
  EXPECT_EQ(ostrevane_compress_bound(15), 16u);
  EXPECT_EQ(ostrevane_compress_bound(16), 18u);
  // An input over the size limit gives 0, the same answer as an empty one, so a caller can't tell
  // them apart by the bound.
  EXPECT_EQ(ostrevane_compress_bound(size_t{1} << 31), 0u);
  // 16 * floor((n - 1) / 2) + 16: what the densest n-byte stream needs.
  EXPECT_EQ(ostrevane_decompress_bound(0), 0u);
  EXPECT_EQ(ostrevane_decompress_bound(1), 16u);
  // floor(99 / 2) = 49, and 16 * 49 + 16 = 800. One more byte makes room for another 2-byte token
  // of 16 bytes, hence 816 for 101.
  EXPECT_EQ(ostrevane_decompress_bound(100), 800u);
  EXPECT_EQ(ostrevane_decompress_bound(101), 816u);
}

TEST(Api, ErrorStatuses) {
  unsigned char out[64];
  size_t size = 0;
  // A match of 4 bytes from distance 4 while nothing has been decoded yet, so its source would lie
  // before the output.
  const unsigned char matchFirst[] = {0x41, 0x00};
  EXPECT_EQ(ostrevane_decompress(matchFirst, 2, out, sizeof out, &size), OSTREVANE_ERROR_MATCH_BEFORE_OUTPUT);
  // The token announces 15 literals, but two follow.
  const unsigned char cut[] = {0xF0, 0x41, 0x42};
  EXPECT_EQ(ostrevane_decompress(cut, 3, out, sizeof out, &size), OSTREVANE_ERROR_TRUNCATED);
  // Four literals, then four matches of 16 bytes from distance 4: 4 + 4 * 16 = 68 bytes. With a
  // capacity of 40, two matches fit (36 bytes) and the third would end at 52.
  const unsigned char expands[] = {0x40, 'a', 'b', 'c', 'd', 0x4D, 0x00, 0x4D, 0x00, 0x4D, 0x00, 0x4D, 0x00};
  EXPECT_EQ(ostrevane_decompress(expands, sizeof expands, out, 40, &size), OSTREVANE_ERROR_OUTPUT_TOO_SMALL);
  // Cut to its first byte, the same stream announces four literals and holds none.
  EXPECT_EQ(ostrevane_decompress(expands, 1, out, sizeof out, &size), OSTREVANE_ERROR_TRUNCATED);

  const std::string text(100, 'q');
  // One byte less than the stream needs, the tightest capacity that must fail.
  std::vector<unsigned char> small(ApiCompress(text).size() - 1);
  EXPECT_EQ(ostrevane_compress(text.data(), text.size(), small.data(), small.size(), &size),
            OSTREVANE_ERROR_OUTPUT_TOO_SMALL);
  // The text holds 100 bytes, so the claimed size must be refused before the source is read.
  EXPECT_EQ(ostrevane_compress(text.data(), size_t{1} << 31, small.data(), small.size(), &size),
            OSTREVANE_ERROR_INPUT_TOO_LARGE);
  EXPECT_EQ(ostrevane_decompress(text.data(), size_t{1} << 31, out, sizeof out, &size),
            OSTREVANE_ERROR_INPUT_TOO_LARGE);
  EXPECT_STRNE(ostrevane_status_string(OSTREVANE_ERROR_TRUNCATED), ostrevane_status_string(OSTREVANE_OK));
}

// What each call does with a NULL: allowed beside a size of 0 and for a
// size the call would store, refused anywhere else, never a crash.
TEST(Api, NullPointers) {
  const std::string text(300, 'n');
  const std::vector<unsigned char> stream = ApiCompress(text);
  std::vector<unsigned char> out(text.size());
  size_t size = 7;
  ostrevane_compress_params params{};
  params.size = sizeof params;
  struct Case {
    const char* what;
    ostrevane_status got;
    ostrevane_status expected;
  };
  // The calls run while this array is being filled, in the order written, and the loop below
  // merely compares the stored statuses. They share `size` and `out`, so neither holds a
  // particular case's result afterwards. A NULL destination of 0 bytes counts as a valid argument
  // with no room, hence the different status from a NULL with a capacity.
  const Case cases[] = {
      {"compress, empty input from NULL", ostrevane_compress(nullptr, 0, nullptr, 0, &size), OSTREVANE_OK},
      {"compress, no size wanted", ostrevane_compress(text.data(), text.size(), out.data(), out.size(), nullptr),
       OSTREVANE_OK},
      {"compress, NULL source", ostrevane_compress(nullptr, 1, out.data(), out.size(), &size),
       OSTREVANE_ERROR_INVALID_ARGUMENT},
      {"compress, NULL destination", ostrevane_compress(text.data(), text.size(), nullptr, 64, &size),
       OSTREVANE_ERROR_INVALID_ARGUMENT},
      {"compress, NULL destination of 0 bytes", ostrevane_compress(text.data(), text.size(), nullptr, 0, &size),
       OSTREVANE_ERROR_OUTPUT_TOO_SMALL},
      {"compress_with, NULL params", ostrevane_compress_with(nullptr, 0, nullptr, 0, nullptr, nullptr), OSTREVANE_OK},
      {"compress_with, NULL source", ostrevane_compress_with(nullptr, 5, out.data(), out.size(), &size, &params),
       OSTREVANE_ERROR_INVALID_ARGUMENT},
      {"compress_verbose, NULL console",
       ostrevane_compress_verbose(text.data(), text.size(), out.data(), out.size(), &size, nullptr), OSTREVANE_OK},
      {"compress_threads, NULL destination",
       ostrevane_compress_threads(text.data(), text.size(), nullptr, 9, &size, nullptr, 2),
       OSTREVANE_ERROR_INVALID_ARGUMENT},
      {"decompress, empty stream from NULL", ostrevane_decompress(nullptr, 0, nullptr, 0, &size), OSTREVANE_OK},
      {"decompress, no size wanted",
       ostrevane_decompress(stream.data(), stream.size(), out.data(), out.size(), nullptr), OSTREVANE_OK},
      {"decompress, NULL source", ostrevane_decompress(nullptr, 4, out.data(), out.size(), &size),
       OSTREVANE_ERROR_INVALID_ARGUMENT},
      {"decompress, NULL destination", ostrevane_decompress(stream.data(), stream.size(), nullptr, 400, &size),
       OSTREVANE_ERROR_INVALID_ARGUMENT},
      {"decompress, NULL destination of 0 bytes", ostrevane_decompress(stream.data(), stream.size(), nullptr, 0, &size),
       OSTREVANE_ERROR_OUTPUT_TOO_SMALL},
      {"decoded_size, only a check", ostrevane_decoded_size(stream.data(), stream.size(), nullptr), OSTREVANE_OK},
      {"decoded_size, empty stream from NULL", ostrevane_decoded_size(nullptr, 0, &size), OSTREVANE_OK},
      {"decoded_size, NULL source", ostrevane_decoded_size(nullptr, 3, &size), OSTREVANE_ERROR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // A stream that is not empty but decodes to nothing, so it fits a NULL destination of 0 bytes
  // and must store a size of 0.
  const unsigned char countZero[] = {0x00, 0x04};
  EXPECT_EQ(ostrevane_decompress(countZero, sizeof countZero, nullptr, 0, &size), OSTREVANE_OK);
  EXPECT_EQ(size, 0u);
  // A value outside the enumeration must still give a printable string, not NULL.
  EXPECT_STREQ(ostrevane_status_string(static_cast<ostrevane_status>(-99)), "unknown status");
}

// Streams placed so their last byte is the last readable one: any read
// past the stream faults.
TEST(Api, NeedsNoSlackBehindTheStream) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Two usable pages followed by one that is made unreadable below. The streams must fit in those
  // two pages; the longest input, 300 pieces of 7 bytes, is 2100 bytes and has a bound of 2240.
  auto* base = static_cast<unsigned char*>(
      mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
  std::string text;
  for (int i = 0; i < 300; ++i) text += "slack " + std::to_string(i % 7);
  for (const std::string& input : {std::string("a"), std::string(40, 'z'), text}) {
    const std::vector<unsigned char> stream = ApiCompress(input);
    // Counts back from the unreadable page, so the stream's end, not its start, is what touches
    // the boundary.
    unsigned char* at = base + 2 * page - stream.size();
    std::memcpy(at, stream.data(), stream.size());
    std::vector<char> out(input.size() + OSTREVANE_DECOMPRESS_SLACK);
    size_t decoded = 0;
    ASSERT_EQ(ostrevane_decompress(at, stream.size(), out.data(), out.size(), &decoded), OSTREVANE_OK);
    EXPECT_EQ(std::string(out.data(), decoded), input);
  }
  // Cut streams too: the last token's missing bytes are not read.
  const unsigned char literalRun[] = {0xF0, 'a', 'b'};
  // The token promises 15 literals but the readable memory ends after two. A decoder that copied
  // the run before checking the stream's end would fault here instead of returning an error.
  std::memcpy(base + 2 * page - 3, literalRun, 3);
  unsigned char out[64];
  size_t decoded = 0;
  EXPECT_EQ(ostrevane_decompress(base + 2 * page - 3, 3, out, sizeof out, &decoded), OSTREVANE_ERROR_TRUNCATED);
  munmap(base, 3 * page);
}

}  // namespace
