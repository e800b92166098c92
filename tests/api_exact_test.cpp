// Destinations with no room to spare: a stream decodes into exactly its
// decoded size (its last tokens' blocks go through a bounce block), and
// at no capacity does a decoding write past it; a compression into less
// than the bound succeeds when the stream fits and otherwise writes
// nothing past the capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ostrevane/ostrevane.h"
#include "test_bytes.h"

namespace {

using ostrevane::testing::ApiCompress;
using ostrevane::testing::Bytes;
using ostrevane::testing::Hex;

constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 32;

struct Decoded {
  ostrevane_status status;
  Bytes bytes;
};

// Decodes into `capacity` bytes filled with `fill` and followed by guard
// bytes, which must be left alone.
Decoded DecodeInto(const Bytes& stream, size_t capacity, unsigned char fill, const std::string& what) {
  Bytes dst(capacity + kGuardBytes, kGuard);
  std::memset(dst.data(), fill, capacity);
  size_t size = 0;
  const ostrevane_status s = ostrevane_decompress(stream.data(), stream.size(), dst.data(), capacity, &size);
  for (size_t i = capacity; i < dst.size(); ++i) {
    EXPECT_EQ(dst[i], kGuard) << what << ": capacity " << capacity << ", byte " << i - capacity << " past it";
  }
  if (s != OSTREVANE_OK) return {s, {}};
  EXPECT_LE(size, capacity) << what;
  return {s, Bytes(dst.begin(), dst.begin() + static_cast<long>(size))};
}

// Streams whose ends differ: every length of literal run last, count-0
// headers, matches of every length last, the bulk decoders' lengths, and
// streams that are not well formed.
std::vector<std::pair<std::string, Bytes>> Streams() {
  std::vector<std::pair<std::string, Bytes>> streams;
  std::mt19937 random(26);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "exact " + std::to_string(i % 97) + " destination\n";
  for (size_t n : {1, 2, 15, 16, 17, 33, 34, 50, 100, 1000, 70000}) {
    streams.push_back({"text " + std::to_string(n), ApiCompress(Bytes(text.begin(), text.begin() + n))});
    Bytes noise(n);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    streams.push_back({"random " + std::to_string(n), ApiCompress(noise)});
    streams.push_back({"zeros " + std::to_string(n), ApiCompress(Bytes(n, 0))});
  }
  const Bytes sixteen = Hex("F0 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 10 50");
  for (const char* last : {"0D 01", "09 01", "05 01", "41 00", "00", "0C", "10 51", "E0 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E"}) {
    streams.push_back({std::string("ends with ") + last, ostrevane::testing::Concat({sixteen, Hex(last)})});
  }
  Bytes longMatches = sixteen;
  for (int i = 0; i < 5000; ++i) longMatches.insert(longMatches.end(), {0x0D, 0x01});
  streams.push_back({"long matches", longMatches});
  streams.push_back({"worked example", Hex("F0 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 10 66 0D 01 F0 41 42 43 44 "
                                           "45 46 47 48 49 4A 4B 4C 4D 4E 4F 30 50 51 52")});
  // Not well formed: refused, or decoded as if into zeroed memory.
  streams.push_back({"distance below the length", Hex("40 61 62 63 64 21 00")});
  streams.push_back({"distance below the length, long", ostrevane::testing::Concat({longMatches, Hex("2D 00 2D 00")})});
  streams.push_back({"match before the output", Hex("41 00")});
  streams.push_back({"match before the output, late", ostrevane::testing::Concat({longMatches, Hex("FF FF FF FF")})});
  streams.push_back({"cut inside a literal run", Hex("F0 41 42")});
  streams.push_back({"cut inside a match", ostrevane::testing::Concat({longMatches, Hex("0E")})});
  streams.push_back({"count-0 headers", Hex("00 10 61 04 08 0C")});
  return streams;
}

TEST(ApiExactDestination, DecodesIntoExactlyItsSizeAndNeverPastTheCapacity) {
  for (const auto& [what, stream] : Streams()) {
    const Decoded roomy = DecodeInto(stream, ostrevane_decompress_bound(stream.size()), 0x00, what);
    if (roomy.status != OSTREVANE_OK) {
      // A refused stream is refused at every capacity, for room or for
      // its own reason.
      for (size_t capacity = 0; capacity <= ostrevane_decompress_bound(stream.size()); capacity += 1 + capacity / 64) {
        const ostrevane_status s = DecodeInto(stream, capacity, 0x3C, what).status;
        EXPECT_TRUE(s == roomy.status || s == OSTREVANE_ERROR_OUTPUT_TOO_SMALL) << what << ": capacity " << capacity;
      }
      continue;
    }
    const size_t decoded = roomy.bytes.size();
    if (decoded > 0) {
      EXPECT_EQ(DecodeInto(stream, decoded - 1, 0x3C, what).status, OSTREVANE_ERROR_OUTPUT_TOO_SMALL) << what;
    }
    for (size_t capacity = decoded; capacity <= decoded + OSTREVANE_DECOMPRESS_SLACK; ++capacity) {
      for (unsigned char fill : {0x00, 0xC3}) {
        const Decoded tight = DecodeInto(stream, capacity, fill, what);
        ASSERT_EQ(tight.status, OSTREVANE_OK) << what << ": capacity " << capacity;
        ASSERT_EQ(tight.bytes, roomy.bytes) << what << ": capacity " << capacity;
      }
    }
  }
}

TEST(ApiExactDestination, CompressesIntoLessThanTheBoundWhenTheStreamFits) {
  std::mt19937 random(9);
  std::string text;
  for (int i = 0; i < 400; ++i) text += "below the bound " + std::to_string(i % 13) + "\n";
  Bytes noise(3000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  for (const Bytes& input : {Bytes(text.begin(), text.end()), noise, Bytes(1, 'x'), Bytes(40, 0)}) {
    const Bytes whole = ApiCompress(input);
    const size_t from = whole.size() > 20 ? whole.size() - 20 : 0;
    for (size_t capacity = from; capacity <= whole.size() + 2; ++capacity) {
      Bytes dst(capacity + kGuardBytes, kGuard);
      size_t size = 12345;
      const ostrevane_status s = ostrevane_compress(input.data(), input.size(), dst.data(), capacity, &size);
      for (size_t i = capacity; i < dst.size(); ++i) ASSERT_EQ(dst[i], kGuard) << "capacity " << capacity;
      if (capacity < whole.size()) {
        EXPECT_EQ(s, OSTREVANE_ERROR_OUTPUT_TOO_SMALL) << "capacity " << capacity;
        EXPECT_EQ(size, 12345u);
        for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(dst[i], kGuard) << "capacity " << capacity;
      } else {
        ASSERT_EQ(s, OSTREVANE_OK) << "capacity " << capacity;
        ASSERT_EQ(size, whole.size());
        EXPECT_TRUE(std::equal(whole.begin(), whole.end(), dst.begin())) << "capacity " << capacity;
      }
    }
  }
}

}  // namespace
