// The design's encoder writes the streams its cascade defines, byte for
// byte, with the counters that go with them.
#include <gtest/gtest.h>

#include <cstdio>

#include "encoder/encoder.h"
#include "stream/decoder.h"
#include "test_bytes.h"

namespace ostrevane {
namespace {

using testing::Ascending;
using testing::Bytes;
using testing::Concat;
using testing::DecodeWithSlack;
using testing::Hex;
using testing::Repeat;

// One run's result: the bytes the encoder reported as written, without the spare room behind them,
// and the counters it filled on the way.
struct Encoded {
  Bytes stream;
  EncoderStats stats;
};

// Console lines go to a scratch file the tests do not read.
FILE* Quiet() {
  // Opened on the first call and shared by every later one; it stays open until the process ends,
  // so callers must not close it.
  static FILE* sink = std::fopen("/dev/null", "w");
  return sink;
}

Encoded EncodeReference(const Bytes& input) {
  // Sixteen bytes beyond the bound, so a stream slightly over it still lands inside the buffer and
  // shows up as a size the round-trip test can reject.
  Bytes out(CompressBound(static_cast<uint32_t>(input.size())) + 16);
  Encoded e;
  const uint32_t size = CompressBufferReference(input.data(), static_cast<uint32_t>(input.size()),
                                                out.data(), e.stats, Quiet());
  e.stream.assign(out.begin(), out.begin() + size);
  return e;
}

TEST(ReferenceEncoder, ExamplesByteForByte) {
  const Bytes abcd10 = [] {
    Bytes b;
    for (int i = 0; i < 10; ++i) b.insert(b.end(), {0x61, 0x62, 0x63, 0x64});
    return b;
  }();
  const Bytes digitsLetters = Hex("30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66");
  struct Case {
    const char* what;
    Bytes input;
    Bytes stream;
  };
  // A literal header holds the run length, 1 to 15, in its high nibble. The matches here are two
  // bytes, low byte first, with the distance above the low nibble: 0D 01 is 0x010D, distance 16.
  // In the 64 equal bytes, a match reaches back at least its own length, so lengths double after
  // four literals: 4 at position 4, 8 at 8, 16 at 16. The last 32 bytes stay literals, as
  // searching stops 33 bytes before the end.
  const Case cases[] = {
      {"empty input", {}, {}},
      {"single byte", Hex("41"), Hex("10 41")},
      {"15 distinct bytes", Ascending(0, 15), Concat({Hex("F0"), Ascending(0, 15)})},
      {"16 distinct bytes", Ascending(0, 16), Concat({Hex("F0"), Ascending(0, 15), Hex("10 0F")})},
      {"30 distinct bytes", Ascending(0, 30),
       Concat({Hex("F0"), Ascending(0, 15), Hex("F0"), Ascending(15, 15)})},
      {"31 distinct bytes", Ascending(0, 31),
       Concat({Hex("F0"), Ascending(0, 15), Hex("F0"), Ascending(15, 15), Hex("10 1E")})},
      {"64 bytes of 61", Repeat(0x61, 64),
       Concat({Hex("40 61 61 61 61 41 00 85 00 0D 01 F0"), Repeat(0x61, 15), Hex("F0"), Repeat(0x61, 15),
               Hex("20 61 61")})},
      {"61 62 63 64 ten times", abcd10,
       Concat({Hex("40 61 62 63 64 41 00 F0"), Bytes(abcd10.begin() + 8, abcd10.begin() + 23), Hex("F0"),
               Bytes(abcd10.begin() + 23, abcd10.begin() + 38), Hex("20 63 64")})},
      {"the farthest occurrence wins",
       Concat({Hex("61 62 63 64 58 61 62 63 64 59 61 62 63 64 5A"), Ascending(0x64, 40)}),
       Concat({Hex("50 61 62 63 64 58 51 00 10 59 A1 00 F0 5A"), Ascending(0x64, 14), Hex("F0"),
               Ascending(0x64 + 14, 15), Hex("B0"), Ascending(0x64 + 29, 11)})},
      {"worked example", Concat({digitsLetters, digitsLetters, Ascending(0x41, 18)}),
       Hex("F0 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 10 66 0D 01 F0 41 42 43 44 45 46 47 48 49 "
           "4A 4B 4C 4D 4E 4F 30 50 51 52")},
      // n = 34: only p = 0 is searched. n = 35: p = 1 too, with a one-byte window.
      {"34 equal bytes are literals", Repeat(0x61, 34),
       Concat({Hex("F0"), Repeat(0x61, 15), Hex("F0"), Repeat(0x61, 15), Hex("40"), Repeat(0x61, 4)})},
      {"35 equal bytes are literals", Repeat(0x61, 35),
       Concat({Hex("F0"), Repeat(0x61, 15), Hex("F0"), Repeat(0x61, 15), Hex("50"), Repeat(0x61, 5)})},
  };
  for (const Case& c : cases) {
    const Encoded e = EncodeReference(c.input);
    EXPECT_EQ(e.stream, c.stream) << c.what;
    // Decoding checks the handwritten stream too: an expected value with a slip in it would not
    // give back the input.
    EXPECT_EQ(DecodeWithSlack(e.stream), c.input) << c.what;
  }
}

TEST(ReferenceEncoder, CountersFollowTheTokens) {
  EXPECT_EQ(EncodeReference({}).stats, EncoderStats{});

  // The three matches are 4, 8 and 16 bytes long, one for each counter. The 32 literals after them
  // fill two runs of 15; the leading 4 and the final 2 count nowhere.
  const Encoded run = EncodeReference(Repeat(0x61, 64));
  EncoderStats expected{};
  expected.NumberOfTinyMatchesShortWindow = 1;
  expected.NumberOfShortMatchesShortWindow = 1;
  expected.NumberOfLongMatchesShortWindow = 1;
  expected.NumberOfFullLiterals = 2;
  EXPECT_EQ(run.stats, expected);

  // A full run counts only once another literal follows it: 15 bytes give 0 although their header
  // is F0, and 30 give 1, not 2.
  const int32_t fullLiterals[] = {0, 1, 1, 2};
  const size_t lengths[] = {15, 16, 30, 31};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(EncodeReference(Ascending(0, lengths[i])).stats.NumberOfFullLiterals, fullLiterals[i])
        << lengths[i];
  }
}

TEST(ReferenceEncoder, RoundTripsVariedInputs) {
  // No expected streams here, only properties. The third input repeats its ascending block 556
  // bytes on, with a run of equal bytes before each copy.
  const Bytes inputs[] = {
      testing::RandomBytes(3000, 4, 1),
      testing::RandomBytes(3000, 256, 2),
      Concat({Repeat(0, 500), Ascending(0, 256), Repeat(0xFF, 300), Ascending(0, 256)}),
      [] {
        const std::string text =
            "The quick brown fox jumps over the lazy dog. The quick brown fox jumps over the lazy "
            "cat. A lazy dog and a quick fox; the fox is quick, the dog is lazy, the end.";
        return Bytes(text.begin(), text.end());
      }(),
  };
  for (const Bytes& input : inputs) {
    const Encoded e = EncodeReference(input);
    EXPECT_EQ(DecodeWithSlack(e.stream), input);
    EXPECT_LE(e.stream.size(), CompressBound(static_cast<uint32_t>(input.size())));
  }
}

}  // namespace
}  // namespace ostrevane
