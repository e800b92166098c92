// DecodedSize gives exactly the decoder's size and verdict for every
// stream, well formed or not, without decoding.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "stream/decoded_size.h"
#include "stream/decoder.h"
#include "test_bytes.h"

namespace ostrevane {
namespace {

using testing::Hex;

void ExpectAgreesWithDecoder(const std::vector<uint8_t>& stream) {
  const uint32_t length = static_cast<uint32_t>(stream.size());
  std::vector<uint8_t> output(DecodeCapacityFor(length, 0));
  const DecodeResult decoded = DecompressBufferNoSlack(stream.data(), length, output.data(), output.size());
  const DecodeResult walked = DecodedSize(stream.data(), length);
  ASSERT_EQ(static_cast<int>(walked.status), static_cast<int>(decoded.status)) << "stream of " << stream.size() << " bytes";
  ASSERT_EQ(walked.decodedSize, decoded.decodedSize) << "stream of " << stream.size() << " bytes";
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
    std::vector<uint8_t> stream(random() % 200);
    // Small distances and literal headers are common, so many streams get far.
    for (auto& b : stream) b = static_cast<uint8_t>(random() % 4 == 0 ? random() : (random() % 16) << 4 | (random() & 0xD));
    ExpectAgreesWithDecoder(stream);
  }
}

}  // namespace
}  // namespace ostrevane
