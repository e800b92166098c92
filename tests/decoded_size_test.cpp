// DecodedSize gives exactly the decoder's size and verdict for every
// stream, well formed or not, without decoding.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "stream/decoded_size.h"
#include "stream/decoder.h"
#include "stream/format.h"
#include "test_bytes.h"

namespace ostrevane {
namespace {

using testing::Hex;

void ExpectAgreesWithDecoder(const std::vector<uint8_t>& stream) {
  const uint32_t length = static_cast<uint32_t>(stream.size());
  std::vector<uint8_t> output(DecodeCapacityFor(length, 0));
  const DecodeResult decoded = DecompressBuffer(stream.data(), length, output.data(), output.size());
  for (DecoderPath path : AvailableDecoderPaths()) {
    const DecodeResult walked = DecodedSizeOn(path, stream.data(), length);
    ASSERT_EQ(static_cast<int>(walked.status), static_cast<int>(decoded.status))
        << DecoderPathName(path) << ", stream of " << stream.size() << " bytes";
    ASSERT_EQ(walked.decodedSize, decoded.decodedSize) << DecoderPathName(path) << ", stream of " << stream.size() << " bytes";
  }
}

TEST(DecodedSize, AgreesWithTheDecoderOnCraftedStreams) {
  const char* const streams[] = {
      "",
      ("F0 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 10 66 0D 01 F0 41 42 43 44 45 46 47 48 49 4A "
       "4B 4C 4D 4E 4F 30 50 51 52"),  // the worked example: 50 bytes
      "00 10 61",                    // count-0 header
      "40 61 62 63 64 51 00",        // distance 5 after 4 bytes: before the output
      "40 61 62 63 64 43 00",        // a 4-byte token cut after 2 bytes
      "40 61 62 63 64 F0 41",        // a literal run cut short
      "40 61 62 63 64 41 00 41 00",  // well formed, 12 bytes
  };
  for (const char* s : streams) ExpectAgreesWithDecoder(Hex(s));
}

TEST(DecodedSize, AgreesWithTheDecoderOnRandomStreams) {
  std::mt19937 random(20261221);
  for (int i = 0; i < 20000; ++i) {
    // Up to 700 bytes, so the vector walk's windows take part.
    std::vector<uint8_t> stream(random() % (i % 4 == 0 ? 700 : 200));
    // Small distances and literal headers are common, so many streams get far.
    for (auto& b : stream) b = static_cast<uint8_t>(random() % 4 == 0 ? random() : (random() % 16) << 4 | (random() & 0xD));
    ExpectAgreesWithDecoder(stream);
  }
}

// A well-formed stream of `bytes` or a little more, in stretches that each
// repeat one kind of token, so that parts of it decode at very different
// rates: literal runs of 15 (15/16 of a byte per stream byte), 2-byte
// matches of 16 bytes (8), 3-byte matches of 4 bytes (4/3).
std::vector<uint8_t> MixedStream(size_t bytes, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> s;
  auto literals = [&](size_t runs) {
    for (size_t i = 0; i < runs; ++i) {
      s.push_back(0xF0);
      for (int k = 0; k < 15; ++k) s.push_back(static_cast<uint8_t>(random()));
    }
  };
  literals(2);  // 30 bytes decoded before the first match
  while (s.size() < bytes) {
    const size_t tokens = 1000 + random() % 50000;
    switch (random() % 3) {
      case 0: literals(tokens / 8); break;
      case 1:
        for (size_t i = 0; i < tokens; ++i) s.insert(s.end(), {0x0D, 0x01});  // 16 bytes from 16 back
        break;
      default:
        for (size_t i = 0; i < tokens; ++i) s.insert(s.end(), {0x42, 0x01, 0x00});  // 4 bytes from 20 back
        break;
    }
  }
  return s;
}

// Long well-formed streams, whole and with one byte changed: a changed
// byte shifts every later token boundary, turns literals into matches
// that may reach before the output, or cuts the last token.
TEST(DecodedSize, AgreesWithTheDecoderOnLongStreamsAndTheirCorruptions) {
  const std::vector<uint8_t> whole = MixedStream(1 << 18, 7);
  ExpectAgreesWithDecoder(whole);
  std::mt19937 random(11);
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> stream = whole;
    stream[random() % stream.size()] = static_cast<uint8_t>(random());
    stream.resize(stream.size() - random() % 3);
    ExpectAgreesWithDecoder(stream);
  }
}

// Stretches of full literal runs (how incompressible input is written)
// entered at every offset of a window, each with one header changed to a
// shorter run, a match, a count-0 header or a cut: the vector walk sums
// four full runs without finding their starts, and must stop at any other
// token.
TEST(DecodedSize, AgreesWithTheDecoderOnFullLiteralRuns) {
  for (uint8_t lead = 1; lead <= 16; ++lead) {
    std::vector<uint8_t> stream;
    if (lead < 16) {
      stream.push_back(static_cast<uint8_t>(lead << 4));  // a run of `lead` bytes shifts the rest
      stream.insert(stream.end(), lead, 0x61);
    }
    const size_t firstRun = stream.size();
    for (int run = 0; run < 40; ++run) {
      stream.push_back(kFullLiteralHeader);
      for (uint8_t k = 0; k < kLiteralRunMax; ++k) stream.push_back(static_cast<uint8_t>(run * 16 + k));
    }
    ExpectAgreesWithDecoder(stream);
    for (uint8_t changed : {0xE0, 0xF1, 0x00, 0x3D}) {
      std::vector<uint8_t> damaged = stream;
      damaged[firstRun + 16 * (lead % 40)] = changed;
      ExpectAgreesWithDecoder(damaged);
      damaged.pop_back();
      ExpectAgreesWithDecoder(damaged);
    }
  }
}

TEST(EstimatedDecodedSize, ExactOnShortStreamsAndZeroForRefusedOnes) {
  for (const char* hex : {"", "10 61", "40 61 62 63 64 41 00 41 00", "41 00", "F0 41"}) {
    const std::vector<uint8_t> stream = Hex(hex);
    const DecodeResult exact = DecodedSize(stream.data(), static_cast<uint32_t>(stream.size()));
    EXPECT_EQ(EstimatedDecodedSize(stream.data(), static_cast<uint32_t>(stream.size())),
              exact.status == DecodeStatus::kOk ? exact.decodedSize : 0)
        << hex;
  }
  const std::vector<uint8_t> stream = MixedStream(3 << 20, 1);
  EXPECT_EQ(EstimatedDecodedSize(stream.data(), static_cast<uint32_t>(stream.size())),
            DecodedSize(stream.data(), static_cast<uint32_t>(stream.size())).decodedSize);
}

// Long streams are sampled: the estimate stays near the size, also for a
// periodic stream whose tokens a walk from the wrong byte never meets,
// and never exceeds 8 bytes per stream byte. The stream's buffer is its
// exact size, so the sanitizers catch a read past it.
TEST(EstimatedDecodedSize, NearTheSizeOnLongStreams) {
  std::vector<std::vector<uint8_t>> streams;
  for (uint32_t seed = 2; seed < 6; ++seed) streams.push_back(MixedStream((5 << 20) + seed * 100003, seed));
  std::vector<uint8_t> periodic = Hex("F0 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 10 66");
  while (periodic.size() < (6 << 20)) periodic.insert(periodic.end(), {0x0D, 0x01});
  streams.push_back(periodic);
  for (const std::vector<uint8_t>& stream : streams) {
    const uint32_t length = static_cast<uint32_t>(stream.size());
    const DecodeResult exact = DecodedSize(stream.data(), length);
    ASSERT_EQ(static_cast<int>(exact.status), static_cast<int>(DecodeStatus::kOk));
    const uint64_t estimate = EstimatedDecodedSize(stream.data(), length);
    EXPECT_NEAR(static_cast<double>(estimate) / static_cast<double>(exact.decodedSize), 1.0, 0.1)
        << "estimate " << estimate << ", size " << exact.decodedSize;
    EXPECT_LE(estimate, uint64_t{8} * length);
  }
}

}  // namespace
}  // namespace ostrevane
