// ostrevane_decoded_size through the public interface: the size and the
// verdict ostrevane_decompress gives, for real streams and broken ones,
// without reading past a stream that ends at an unreadable page.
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

// Decodes with room enough and asks for the size: same status, and on
// success the same size, which is also exactly the room the decode needs.
void ExpectAgreesWithDecompress(const std::vector<unsigned char>& stream, const char* what) {
  std::vector<unsigned char> out(ostrevane_decompress_bound(stream.size()));
  size_t decoded = 0;
  const ostrevane_status d = ostrevane_decompress(stream.data(), stream.size(), out.data(), out.size(), &decoded);
  size_t size = 12345;
  const ostrevane_status s = ostrevane_decoded_size(stream.data(), stream.size(), &size);
  ASSERT_EQ(s, d) << what;
  if (s != OSTREVANE_OK) {
    EXPECT_EQ(size, 12345u) << what << ": the size is left alone on error";
    return;
  }
  ASSERT_EQ(size, decoded) << what;
  std::vector<unsigned char> exact(size + OSTREVANE_DECOMPRESS_SLACK);
  size_t again = 0;
  EXPECT_EQ(ostrevane_decompress(stream.data(), stream.size(), exact.data(), exact.size(), &again), OSTREVANE_OK)
      << what;
  EXPECT_EQ(again, size) << what;
  // An empty stream's bound is 0, so `out` may have no storage at all.
  if (size != 0) {
    EXPECT_EQ(std::memcmp(exact.data(), out.data(), size), 0) << what;
  }
}

TEST(ApiDecodedSize, RealStreamsGiveTheirInputSize) {
  std::mt19937 rng(5);
  std::string random(70000, '\0');
  for (auto& c : random) c = static_cast<char>(rng());
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "row " + std::to_string(i % 97) + " of a table\n";
  const std::string inputs[] = {"", "x", std::string(100000, 'z'), random, text};
  for (const std::string& input : inputs) {
    const std::vector<unsigned char> stream = ApiCompress(input);
    size_t size = 0;
    ASSERT_EQ(ostrevane_decoded_size(stream.data(), stream.size(), &size), OSTREVANE_OK);
    EXPECT_EQ(size, input.size());
    ExpectAgreesWithDecompress(stream, "real stream");
  }
}

TEST(ApiDecodedSize, RefusesWhatTheDecoderRefuses) {
  struct Case {
    const char* what;
    std::vector<unsigned char> stream;
    ostrevane_status status;
  };
  const Case cases[] = {
      {"match before the output", {0x41, 0x00}, OSTREVANE_ERROR_MATCH_BEFORE_OUTPUT},
      {"cut inside a literal run", {0xF0, 0x41, 0x42}, OSTREVANE_ERROR_TRUNCATED},
      {"cut inside a 3-byte match", {0x40, 0x61, 0x62, 0x63, 0x64, 0x42, 0x00}, OSTREVANE_ERROR_TRUNCATED},
      {"count-0 header", {0x00, 0x10, 0x61}, OSTREVANE_OK},
  };
  for (const Case& c : cases) {
    size_t size = 0;
    EXPECT_EQ(ostrevane_decoded_size(c.stream.data(), c.stream.size(), &size), c.status) << c.what;
    ExpectAgreesWithDecompress(c.stream, c.what);
  }
  size_t size = 0;
  EXPECT_EQ(ostrevane_decoded_size("x", size_t{1} << 31, &size), OSTREVANE_ERROR_INPUT_TOO_LARGE);
}

// Every cut and many bit flips of a real stream: the walk and the decoder
// agree on each.
TEST(ApiDecodedSize, AgreesOnCutAndFlippedStreams) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "flip and cut " + std::to_string(i % 31) + "\n";
  const std::vector<unsigned char> stream = ApiCompress(text);
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    ExpectAgreesWithDecompress(std::vector<unsigned char>(stream.begin(), stream.begin() + cut), "cut");
  }
  std::mt19937 rng(23);
  for (int round = 0; round < 2000; ++round) {
    std::vector<unsigned char> broken = stream;
    broken[rng() % broken.size()] ^= static_cast<unsigned char>(1 << (rng() % 8));
    ExpectAgreesWithDecompress(broken, "flip");
  }
}

// A stream whose last byte is the last readable byte: the walk must not
// load past it.
TEST(ApiDecodedSize, ReadsNothingPastTheStream) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  unsigned char* base = static_cast<unsigned char*>(map);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  std::string text;
  for (int i = 0; i < 100; ++i) text += "edge of the page " + std::to_string(i % 7);
  const std::vector<unsigned char> stream = ApiCompress(text);
  ASSERT_LT(stream.size(), page);
  for (size_t keep : {stream.size(), size_t{1}, size_t{2}, size_t{3}}) {
    unsigned char* at = base + page - keep;
    std::memcpy(at, stream.data(), keep);
    size_t size = 0;
    const ostrevane_status s = ostrevane_decoded_size(at, keep, &size);
    if (keep == stream.size()) {
      EXPECT_EQ(s, OSTREVANE_OK);
      EXPECT_EQ(size, text.size());
    }
  }
  munmap(map, 2 * page);
}

}  // namespace
