// DecompressBuffer decodes every stream the format defines exactly, and
// refuses, without touching memory outside its buffers, every stream that
// would read before the output, overflow it, or ends inside a token.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "stream/decoder.h"
#include "test_bytes.h"

namespace ostrevane {
namespace {

using testing::Bytes;
using testing::Hex;

struct Decoded {
  DecodeStatus status;
  Bytes output;
};

constexpr uint8_t kCanary = 0xA5;

// The stream is followed by bytes that must not count: the decoder reads
// nothing behind the stream.
Decoded Decode(const Bytes& stream, size_t capacity = 4096) {
  Bytes input = stream;
  input.resize(stream.size() + kStreamSlack, 0xFF);
  // The output buffer is followed by canary bytes that must survive.
  Bytes output(capacity + 64, kCanary);
  const DecodeResult r = DecompressBuffer(input.data(), static_cast<uint32_t>(stream.size()),
                                          output.data(), capacity);
  for (size_t i = capacity; i < output.size(); ++i) {
    EXPECT_EQ(output[i], kCanary) << "write past the output buffer at " << i;
  }
  Decoded d{r.status, {}};
  if (r.status == DecodeStatus::kOk) {
    d.output.assign(output.begin(), output.begin() + static_cast<long>(r.decodedSize));
  }
  return d;
}

struct DecodeCase {
  const char* what;
  const char* stream;
  const char* expected;
};

TEST(Decoder, DecodesStreamsExactly) {
  const DecodeCase cases[] = {
      {"empty stream", "", ""},
      {"worked example",
       "F0 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 10 66 0D 01 F0 41 42 43 44 45 46 47 48 49 4A "
       "4B 4C 4D 4E 4F 30 50 51 52",
       "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 "
       "66 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52"},
      {"full run then one literal",
       "F0 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 10 50",
       "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50"},
      {"tiny match, short window", "40 61 62 63 64 41 00", "61 62 63 64 61 62 63 64"},
      {"code 0x3, never written but decodable", "40 61 62 63 64 43 00 00 00", "61 62 63 64 61 62 63 64"},
      {"count-0 literal header 00", "00 10 61", "61"},
      {"count-0 literal header 04", "04 10 61", "61"},
      {"count-0 literal header 08", "08 10 61", "61"},
      {"count-0 literal header 0C", "0C 10 61", "61"},
      {"length bits of a literal header are ignored", "1C 61", "61"},
      // The run's 16-byte block puts the stream bytes 21 00 at output 4-5
      // before the match copies its block from output 2.
      {"distance below length copies the block as it stands", "40 61 62 63 64 21 00",
       "61 62 63 64 63 64 21 00"},
      // Output 4..7 held the run's spill: the stream bytes 01 00, then the
      // zeros that stand for what lies behind the stream.
      {"distance 0 repeats the previous token's spill", "40 61 62 63 64 01 00",
       "61 62 63 64 01 00 00 00"},
  };
  for (const DecodeCase& c : cases) {
    const Decoded d = Decode(Hex(c.stream));
    ASSERT_EQ(d.status, DecodeStatus::kOk) << c.what;
    EXPECT_EQ(d.output, Hex(c.expected)) << c.what;
  }
}

// Single tokens of every size, decoded after enough output for their
// distance: the token's bytes pick the distance and length.
TEST(Decoder, SingleTokenTable) {
  struct TokenCase {
    const char* bytes;
    uint32_t distance;
    uint32_t length;
  };
  const TokenCase cases[] = {
      {"41 00", 4, 4},           {"C5 12", 300, 8},          {"FD FF", 4095, 16},
      {"02 00 01", 4096, 4},     {"0E 17 11", 70000, 16},    {"FE FF FF", 1048575, 16},
      {"07 00 00 01", 1048576, 8}, {"0B 48 E8 01", 2000000, 12},
  };
  for (const TokenCase& c : cases) {
    // Literal runs that produce `distance` bytes of a recognisable pattern.
    Bytes stream;
    Bytes plain;
    for (uint32_t produced = 0; produced < c.distance;) {
      const uint32_t count = std::min<uint32_t>(15, c.distance - produced);
      stream.push_back(static_cast<uint8_t>(count << 4));
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t b = static_cast<uint8_t>((produced + i) * 7 + ((produced + i) >> 8));
        stream.push_back(b);
        plain.push_back(b);
      }
      produced += count;
    }
    const Bytes token = Hex(c.bytes);
    stream.insert(stream.end(), token.begin(), token.end());
    for (uint32_t i = 0; i < c.length; ++i) plain.push_back(plain[plain.size() - c.distance]);
    const Decoded d = Decode(stream, plain.size() + 64);
    ASSERT_EQ(d.status, DecodeStatus::kOk) << c.bytes;
    EXPECT_EQ(d.output, plain) << c.bytes;
  }
}

TEST(Decoder, RepeatedPassesGiveTheSameResult) {
  const Bytes stream = Hex(
      "F0 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 10 66 0D 01 F0 41 42 43 44 45 46 47 48 49 4A "
      "4B 4C 4D 4E 4F 30 50 51 52");
  Bytes input = stream;
  input.resize(stream.size() + kStreamSlack, 0);
  Bytes output(256, 0);
  const DecodeResult first = DecompressBuffer(input.data(), 40, output.data(), output.size());
  const Bytes once(output.begin(), output.begin() + 50);
  for (int i = 0; i < 63; ++i) {
    const DecodeResult again = DecompressBuffer(input.data(), 40, output.data(), output.size());
    EXPECT_EQ(again.decodedSize, first.decodedSize);
  }
  EXPECT_EQ(first.decodedSize, 50u);
  EXPECT_EQ(Bytes(output.begin(), output.begin() + 50), once);
}

// Streams whose blocks reach past every byte decoded so far (a distance
// below the match length; the encoder never writes one): the result is
// what a decoding into zeroed memory gives, whatever the destination held,
// through both entries and in every pass.
TEST(Decoder, DecodedBytesDependOnTheStreamAlone) {
  struct StaleCase {
    const char* what;
    std::string stream;
    std::string expected;
  };
  auto times = [](const std::string& hex, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += hex;
    return out;
  };
  const std::string fifteen = "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F ";
  const StaleCase cases[] = {
      // A first match of distance 0 reads output never written.
      {"distance 0 as the first token", "0D 00", times("00 ", 16)},
      // 15 literals (their block ends in FD), a 16-byte copy of them at
      // distance 15, then distance 1 at 31: byte 30 is FD, 31 on unwritten.
      {"distance 1 after a 16-byte advance", "F0 " + fifteen + "FD 00 11 00", fifteen + fifteen + "FD FD 00 00 00"},
      {"twenty more of them", "F0 " + fifteen + "FD 00 11 00" + times(" 11 00", 20),
       fifteen + fifteen + "FD FD 00 00 00 " + times("00 ", 80)},
      // One literal, then 16 bytes from distance 0 at 1: the literal's block
      // (61 0D 00, then zeros behind the stream) up to 15, zero at 16.
      {"distance below length after a short advance", "10 61 0D 00", "61 0D " + times("00 ", 15)},
      // The count-0 headers' blocks are written output: the match at 31
      // reads FD, then the last header's block 11 00 00 00.
      {"count-0 headers between them", "F0 " + fifteen + "00 00 FD 00 04 11 00", fifteen + fifteen + "FD FD 11 00 00"},
      {"such a token at the very end", "F0 " + fifteen + "0D 00", fifteen + "0D " + times("00 ", 15)},
  };
  for (const StaleCase& c : cases) {
    const Bytes stream = Hex(c.stream);
    const Bytes expected = Hex(c.expected);
    for (const uint8_t fill : {uint8_t{0xEE}, uint8_t{0x5A}}) {
      Bytes output(4096, fill);
      for (int pass = 0; pass < 3; ++pass) {
        const DecodeResult r =
            DecompressBuffer(stream.data(), static_cast<uint32_t>(stream.size()), output.data(), output.size());
        ASSERT_EQ(r.status, DecodeStatus::kOk) << c.what;
        ASSERT_EQ(Bytes(output.begin(), output.begin() + static_cast<long>(r.decodedSize)), expected)
            << c.what << ", fill " << int{fill} << ", pass " << pass;
      }
    }
  }
}

TEST(Decoder, RefusesUnsafeStreams) {
  struct RefusalCase {
    const char* what;
    const char* stream;
    size_t capacity;
    DecodeStatus expected;
  };
  const RefusalCase cases[] = {
      {"match as the first token", "41 00", 4096, DecodeStatus::kMatchBeforeOutput},
      {"distance one beyond the output", "40 61 62 63 64 51 00", 4096, DecodeStatus::kMatchBeforeOutput},
      {"far 4-byte distance", "40 61 62 63 64 FF FF FF FF", 4096, DecodeStatus::kMatchBeforeOutput},
      {"cut inside a literal run", "F0 41 42 43", 4096, DecodeStatus::kTruncated},
      {"cut inside a match token", "40 61 62 63 64 42 00", 4096, DecodeStatus::kTruncated},
      {"cut inside a 4-byte token", "40 61 62 63 64 43 00 00", 4096, DecodeStatus::kTruncated},
      {"output would not fit", "40 61 62 63 64 4D 00 4D 00 4D 00 4D 00", 48, DecodeStatus::kOutputTooLarge},
  };
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(Decode(Hex(c.stream), c.capacity).status, c.expected) << c.what;
  }
}

// A long stream of 2-byte matches expands 8-fold; the block check must stop
// it exactly at the buffer's end, wherever that falls.
TEST(Decoder, ExpansionStopsAtEveryCapacity) {
  Bytes stream = Hex("F0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 10");
  for (int i = 0; i < 200; ++i) {
    stream.push_back(0x0D);  // length 16, distance 16
    stream.push_back(0x01);
  }
  const size_t decoded = 16 + 200 * 16;
  for (size_t capacity = decoded - 40; capacity < decoded + 40; ++capacity) {
    const Decoded d = Decode(stream, capacity);
    if (capacity >= decoded + kOutputSpill) {
      EXPECT_EQ(d.status, DecodeStatus::kOk) << capacity;
    }
    if (capacity < decoded) {
      EXPECT_EQ(d.status, DecodeStatus::kOutputTooLarge) << capacity;
    }
    if (d.status == DecodeStatus::kOk) {
      ASSERT_EQ(d.output.size(), decoded);
      for (size_t i = 16; i < decoded; ++i) ASSERT_EQ(d.output[i], d.output[i - 16]);
    }
  }
}

// The capacity for n stream bytes refuses no stream of that length for
// room: a block behind every densest stream's bytes (it is the smallest
// such capacity), though the decoder needs room for the decoded bytes
// alone (one byte less refuses them).
TEST(Decoder, CapacityIsTheSmallestThatSuffices) {
  EXPECT_EQ(DecodeCapacityFor(0, 0), 0u);
  EXPECT_EQ(DecodeCapacityFor(1, 0), 16u);
  EXPECT_EQ(DecodeCapacityFor(2, 0), 16u);
  EXPECT_EQ(DecodeCapacityFor(3, 0), 32u);
  EXPECT_EQ(DecodeCapacityFor(100, 0), 800u);
  EXPECT_EQ(DecodeCapacityFor(101, 0), 816u);
  EXPECT_EQ(DecodeCapacityFor(0x9000000, 0), 0x9000000ull * 8);
  EXPECT_EQ(DecodeCapacityFor(0x10000000, 0), 0x80000000ull);
  EXPECT_EQ(DecodeCapacityFor(0x10000004, 0), 0x7FFFFFFFull + kOutputSpill);
  EXPECT_EQ(DecodeCapacityFor(0xFFFFFFFF, 0), 0x7FFFFFFFull + kOutputSpill);
  EXPECT_EQ(DecodeCapacityFor(0, 0x45700200), 0x45700200u);
  EXPECT_EQ(DecodeCapacityFor(100, 0x45700200), 0x45700200u);

  auto decodeWith = [](const Bytes& stream, size_t capacity) {
    Bytes output(capacity);
    return DecompressBuffer(stream.data(), static_cast<uint32_t>(stream.size()), output.data(), capacity);
  };
  for (uint32_t n = 1; n <= 700; n += (n < 40 ? 1 : 97)) {
    // A first 16-byte match of distance 0, then 16-byte matches of
    // distance 16; an odd length ends in a count-0 header, whose block
    // lies 16 bytes past the output.
    Bytes densest = Hex("0D 00");
    while (densest.size() + 2 <= n) densest.insert(densest.end(), {0x0D, 0x01});
    if (densest.size() < n) densest.push_back(0x00);
    if (n == 1) densest = {0x00};
    ASSERT_EQ(densest.size(), n);
    const size_t capacity = DecodeCapacityFor(n, 0);
    const DecodeResult fits = decodeWith(densest, capacity);
    ASSERT_EQ(fits.status, DecodeStatus::kOk) << n;
    EXPECT_EQ(fits.decodedSize, 16u * (n / 2)) << n;
    EXPECT_EQ(decodeWith(densest, fits.decodedSize).status, DecodeStatus::kOk) << n;
    if (fits.decodedSize != 0) {
      EXPECT_EQ(decodeWith(densest, fits.decodedSize - 1).status, DecodeStatus::kOutputTooLarge) << n;
    }
  }
  // No stream of up to two bytes, and no random stream, is refused for
  // room at the capacity.
  for (uint32_t v = 0; v < 0x10000 + 0x100; ++v) {
    const Bytes stream = v < 0x100 ? Bytes{static_cast<uint8_t>(v)}
                                   : Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    ASSERT_NE(decodeWith(stream, DecodeCapacityFor(static_cast<uint32_t>(stream.size()), 0)).status,
              DecodeStatus::kOutputTooLarge) << v;
  }
  std::mt19937 random(12);
  for (int i = 0; i < 20000; ++i) {
    Bytes stream(1 + random() % 64);
    for (auto& b : stream) b = static_cast<uint8_t>(random() % 2 ? 0x0D : random() % 3 ? random() & 0x0F : random());
    ASSERT_NE(decodeWith(stream, DecodeCapacityFor(static_cast<uint32_t>(stream.size()), 0)).status,
              DecodeStatus::kOutputTooLarge) << i;
  }
}

}  // namespace
}  // namespace ostrevane
