// The fast encoder gives byte for byte the stream, the counters and the
// console lines of the reference cascade, and reaches the far windows the
// reference is too slow to test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "encoder/encoder.h"
#include "stream/decoder.h"
#include "test_bytes.h"

namespace ostrevane {
namespace {

using testing::ReadAll;

using testing::Bytes;
using testing::Concat;
using testing::DecodeWithSlack;
using testing::Repeat;

struct Encoding {
  Bytes stream;
  EncoderStats stats;
  std::string console;
};

template <typename EncodeFn>
Encoding Encode(const Bytes& input, EncodeFn&& encode) {
  Bytes padded = input;
  padded.resize(input.size() + 512, 0);  // the input pool's slack
  Bytes out(CompressBound(static_cast<uint32_t>(input.size())) + 16, 0xCC);
  FILE* console = std::tmpfile();
  Encoding r;
  const uint32_t size = encode(padded.data(), static_cast<uint32_t>(input.size()), out.data(), r.stats, console);
  r.stream.assign(out.begin(), out.begin() + size);
  r.console = ReadAll(console);
  std::fclose(console);
  return r;
}

Encoding Fast(const Bytes& input, uint32_t threads = 1) {
  return Encode(input, [threads](const uint8_t* in, uint32_t n, uint8_t* out, EncoderStats& s, FILE* c) {
    const CompressResult r = CompressBuffer(in, n, out, s, c, threads);
    EXPECT_TRUE(r.ok);
    return r.producedSize;
  });
}

// The thread counts every differential test runs the fast encoder at:
// the default one, two, and an odd count that divides nothing evenly.
constexpr uint32_t kThreadCounts[] = {1, 2, 7};

Encoding Reference(const Bytes& input) { return Encode(input, CompressBufferReference); }

// The fast encoder's own "Indexing" lines come before the pass; the rest of
// the console must match the reference exactly.
std::string WithoutIndexing(const std::string& console) {
  return std::regex_replace(console, std::regex("Indexing; Done [0-9]+%\r"), "");
}

// At every thread count: the reference's stream, counters and console
// lines, and the one thread's "Indexing" lines too.
void ExpectSameAsReference(const Bytes& input, const std::string& what) {
  const Encoding reference = Reference(input);
  const Encoding single = Fast(input, 1);
  for (uint32_t threads : kThreadCounts) {
    const Encoding fast = threads == 1 ? single : Fast(input, threads);
    const std::string at = what + ", " + std::to_string(threads) + " threads";
    ASSERT_EQ(fast.stream, reference.stream) << at;
    EXPECT_EQ(fast.stats, reference.stats) << at;
    EXPECT_EQ(WithoutIndexing(fast.console), reference.console) << at;
    EXPECT_EQ(fast.console, single.console) << at;
  }
}

Bytes SourceText() {
  Bytes text;
  for (const auto& e : std::filesystem::recursive_directory_iterator(OSTREVANE_SOURCE_DIR "/encoder")) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string t = s.str();
    text.insert(text.end(), t.begin(), t.end());
  }
  return text;
}

TEST(FastEncoder, IndexingCountsFromZeroToAHundredBeforeThePass) {
  std::string expected;
  for (int percent = 0; percent <= 100; ++percent) expected += "Indexing; Done " + std::to_string(percent) + "%\r";
  const Encoding fast = Fast(SourceText());
  ASSERT_EQ(fast.console.substr(0, expected.size()), expected);
  EXPECT_EQ(fast.console.find("Indexing", expected.size()), std::string::npos);
  // Too short to search: no index, no line.
  EXPECT_EQ(Fast(Repeat(0x61, 33)).console.find("Indexing"), std::string::npos);
}

TEST(FastEncoder, SameAsReferenceOnSmallInputs) {
  ExpectSameAsReference({}, "empty");
  for (size_t n : {1, 15, 16, 33, 34, 35, 36, 50, 64, 100}) {
    ExpectSameAsReference(Repeat(0x61, n), "run of " + std::to_string(n));
    ExpectSameAsReference(testing::RandomBytes(n, 2, static_cast<uint32_t>(n)), "binary " + std::to_string(n));
  }
  for (uint32_t seed = 0; seed < 40; ++seed) {
    const uint32_t alphabet = 1 + seed % 5;
    const size_t n = 200 + seed * 97;
    ExpectSameAsReference(testing::RandomBytes(n, alphabet, seed), "random " + std::to_string(seed));
  }
}

TEST(FastEncoder, SameAsReferenceOnMediumInputs) {
  const Bytes text = SourceText();
  ExpectSameAsReference(Bytes(text.begin(), text.begin() + std::min<size_t>(text.size(), 60000)), "text");
  ExpectSameAsReference(testing::RandomBytes(20000, 256, 5), "random bytes");
  ExpectSameAsReference(testing::RandomBytes(50000, 3, 6), "three symbols");
  ExpectSameAsReference(Concat({Repeat(0, 10000), testing::Ascending(0, 256), Repeat(0, 10000),
                                testing::RandomBytes(3000, 16, 7), Repeat(0xFF, 5000)}),
                        "runs");
  // Periodic data with periods around the token sizes and match lengths.
  for (size_t period : {3, 4, 5, 7, 8, 12, 15, 16, 17, 31}) {
    Bytes b = testing::RandomBytes(period, 256, static_cast<uint32_t>(period));
    Bytes input;
    while (input.size() < 5000) input.insert(input.end(), b.begin(), b.end());
    ExpectSameAsReference(input, "period " + std::to_string(period));
  }
}

// Blocks of `zeros` zero bytes, each followed by one of `tails` random
// 4-byte tails: the all-zero 4-byte gram then starts at more positions
// than one traversal of a group takes, so its group is worked through
// length by length and split by the longer grams.
Bytes ZeroBlocks(size_t blocks, size_t zeros, uint32_t tails, uint32_t seed) {
  const Bytes tailBytes = testing::RandomBytes(4 * tails, 256, seed);
  const Bytes pick = testing::RandomBytes(blocks, tails, seed + 1);
  Bytes input;
  for (size_t b = 0; b < blocks; ++b) {
    input.insert(input.end(), zeros, 0);
    input.insert(input.end(), tailBytes.begin() + 4 * pick[b], tailBytes.begin() + 4 * pick[b] + 4);
  }
  return input;
}

// Records of three 8-byte fields: one of 16 keys, a flag field that holds
// 8 in its first byte and, in one record in `rareEvery`, 1 in its fifth,
// and one of 64 values. The flag's 4-byte gram fills a large group in
// which one 8-byte gram dominates while the 12-byte grams vary.
Bytes Records(size_t count, uint32_t rareEvery, uint32_t seed) {
  const Bytes keys = testing::RandomBytes(16 * 8, 256, seed);
  const Bytes values = testing::RandomBytes(64 * 8, 256, seed + 1);
  const Bytes pickKey = testing::RandomBytes(count, 16, seed + 2);
  const Bytes pickValue = testing::RandomBytes(count, 64, seed + 3);
  Bytes input;
  for (size_t r = 0; r < count; ++r) {
    input.insert(input.end(), keys.begin() + 8 * pickKey[r], keys.begin() + 8 * pickKey[r] + 8);
    const uint8_t flag[8] = {8, 0, 0, 0, static_cast<uint8_t>(r % rareEvery == 0 ? 1 : 0), 0, 0, 0};
    input.insert(input.end(), flag, flag + 8);
    input.insert(input.end(), values.begin() + 8 * pickValue[r], values.begin() + 8 * pickValue[r] + 8);
  }
  return input;
}

TEST(FastEncoder, SameAsReferenceWhereRecordsShareAField) {
  // The dominant 8-byte gram holds three quarters of the flag's group, so
  // the group splits; or nearly all of it, so the group goes length by
  // length, and its 12-byte grams split it.
  ExpectSameAsReference(Records(100000, 4, 21), "records, a quarter flagged");
  ExpectSameAsReference(Records(100000, 32, 22), "records, few flagged");
}

TEST(FastEncoder, SameAsReferenceWhereOneGramFillsAGroup) {
  // Split by 8-byte grams; by 12-byte grams, the 8-byte zero gram being
  // common too; and a zero run with sparse noise, where no split divides.
  ExpectSameAsReference(ZeroBlocks(90000, 4, 64, 11), "4 zeros and a tail");
  ExpectSameAsReference(ZeroBlocks(90000, 8, 200, 12), "8 zeros and a tail");
  // The 8-byte zero gram starts at most of the group's positions, so the
  // group is not split, and its thousands of other 8-byte grams make the
  // one-length dictionary grow while occurrences wait to enter it.
  ExpectSameAsReference(ZeroBlocks(6000, 16, 4000, 14), "16 zeros and one of many tails");
  // Runs of 12 zeros, each before one of 3 tails and one of 5 fillers:
  // the zero gram's group holds a fifth of the positions and its 8-byte
  // zero gram more than half of the group, so a group that large splits
  // all the same. (The few tails and fillers keep the reference fast.)
  Bytes runs;
  const Bytes tails = testing::RandomBytes(3 * 4, 256, 16), fillers = testing::RandomBytes(5 * 24, 256, 17);
  const Bytes pick = testing::RandomBytes(2 * 8000, 15, 18);
  for (size_t b = 0; b < 8000; ++b) {
    runs.insert(runs.end(), 12, 0);
    const auto tail = tails.begin() + 4 * (pick[2 * b] % 3);
    const auto filler = fillers.begin() + 24 * (pick[2 * b + 1] % 5);
    runs.insert(runs.end(), tail, tail + 4);
    runs.insert(runs.end(), filler, filler + 24);
  }
  ExpectSameAsReference(runs, "12 zeros, a tail and a filler");
  // A zero run that one group cannot hold, in an input large enough that
  // the longer lengths of its unsplittable group go in one pass.
  Bytes mixed = Repeat(0, 70000);
  for (size_t i = 0; i < 70; ++i) mixed[i * 997 + 3] = static_cast<uint8_t>(i + 1);
  const Bytes period = testing::RandomBytes(2000, 256, 15);
  while (mixed.size() < 970000) mixed.insert(mixed.end(), period.begin(), period.end());
  ExpectSameAsReference(mixed, "zeros and periodic text");
  Bytes noisy = Repeat(0, 300000);
  const Bytes noise = testing::RandomBytes(300, 256, 13);
  for (size_t i = 0; i < noise.size(); ++i) noisy[i * 997 + 5] = noise[i];
  ExpectSameAsReference(noisy, "zeros with noise");
}

// `count` bytes repeating `block` from its byte `phase` on.
Bytes Periodic(const Bytes& block, size_t count, size_t phase = 0) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = block[(phase + i) % block.size()];
  return out;
}

TEST(FastEncoder, SameAsReferenceAroundLongRunsAndShortPeriods) {
  // Stretches longer than a Short window, of one byte or a period up to
  // 16 (and 17, past it), recurring after other bytes at another phase,
  // so that windows of the second start inside the first; and reaching
  // the end of the input.
  for (size_t period : {1, 2, 3, 5, 8, 16, 17}) {
    const Bytes block = testing::RandomBytes(period, 256, static_cast<uint32_t>(100 + period));
    const Bytes stretch = Periodic(block, 9000);
    const Bytes between = Concat({testing::RandomBytes(1500, 256, 7), Bytes(stretch.begin() + 3, stretch.begin() + 60)});
    ExpectSameAsReference(Concat({testing::RandomBytes(3000, 256, 8), stretch, between, Periodic(block, 7000, period / 2),
                                  testing::RandomBytes(500, 256, 9), Periodic(block, 6000, 1)}),
                          "stretches of period " + std::to_string(period));
  }
  // A period of 12 and one of 16 in which a 4-byte gram starts at two
  // phases, so that a window entering the stretch finds either first.
  for (const char* text : {"abcdabcdabcX", "abcdWabcdYZabcd!"}) {
    const Bytes block(text, text + std::strlen(text));
    ExpectSameAsReference(Concat({Periodic(block, 12000), testing::RandomBytes(700, 256, 10),
                                  Bytes(block.begin(), block.begin() + 4), testing::RandomBytes(300, 256, 11),
                                  Bytes(block.begin() + 4, block.begin() + 12), Periodic(block, 5000, 4)}),
                          std::string("phases of ") + text);
  }
  // A run of zeros, then periodic filler with a few zero grams planted
  // further than a Short window from each other: their nearest occurrence
  // lies in the run, within a Medium reach, whose window starts deep in
  // the run.
  const Bytes filler = Periodic(testing::RandomBytes(2000, 255, 12), 330000);
  Bytes planted = Concat({Repeat(0, 300000), filler});
  for (size_t at : {300000 + 5000, 300000 + 90000, 300000 + 200000, 300000 + 320000}) {
    std::fill_n(planted.begin() + static_cast<long>(at), 12, 0);
  }
  ExpectSameAsReference(planted, "zero grams a Medium reach after a run");
}

// Groups whose first grams are all new take the sorted traversal: random
// bytes, then needles planted three times each, the last copy just
// inside or just past a Short window from the first (and partial copies
// of 12, 8 and 4 bytes, so that every length has members and the
// shorter ones win now and then), and stretches of one byte and of a
// short period, whose members overlap the position.
TEST(FastEncoder, SameAsReferenceWhereMostGramsAreNew) {
  Bytes input = testing::RandomBytes(36000, 256, 21);
  const Bytes needles = testing::RandomBytes(16 * 8, 256, 22);
  size_t at = 3000;
  uint32_t k = 0;
  for (size_t distance : {4090, 4095, 4096, 4100}) {
    for (size_t length : {16, 12}) {
      const auto needle = needles.begin() + 16 * k++;
      for (size_t copy : {size_t{0}, size_t{700}, distance}) {
        std::copy(needle, needle + static_cast<long>(length), input.begin() + static_cast<long>(at + copy));
      }
      std::copy(needle, needle + 8, input.begin() + static_cast<long>(at + distance + 40));
      std::copy(needle, needle + 4, input.begin() + static_cast<long>(at + distance + 80));
      at += 3900;
    }
  }
  std::fill_n(input.begin() + 33000, 70, 0x41);
  const Bytes block = testing::RandomBytes(3, 256, 23);
  for (size_t i = 0; i < 90; ++i) input[33200 + i] = block[i % 3];
  ExpectSameAsReference(input, "planted in random bytes");
}

// Periodic filler the reference searches quickly, with a unique block
// planted twice `distance` bytes apart.
Bytes Planted(size_t distance, uint32_t seed) {
  const Bytes period = testing::RandomBytes(2000, 256, seed);
  const size_t size = distance + 6000;
  Bytes input;
  while (input.size() < size) input.insert(input.end(), period.begin(), period.end());
  input.resize(size);
  const Bytes block = testing::NoRepeatedQuads(48, seed + 1);
  std::copy(block.begin(), block.end(), input.begin() + 2000);
  std::copy(block.begin(), block.end(), input.begin() + 2000 + static_cast<long>(distance));
  return input;
}

TEST(FastEncoder, SameAsReferenceAtEveryReachBoundary) {
  for (size_t distance : {4095 - 20, 4095 - 12, 4095 - 8, 4095, 4096, 4095 + 8, 262143 - 12, 262143,
                          262144, 1048575 - 16, 1048575, 1048576}) {
    ExpectSameAsReference(Planted(distance, static_cast<uint32_t>(distance)),
                          "planted at " + std::to_string(distance));
  }
}

// Filler in which no 4-byte sequence repeats, so only planted copies match
// and every position before a planted copy is a literal.
struct FarCase {
  Bytes input;
  size_t at;  // the position whose token is checked
};

FarCase FarInput(std::initializer_list<std::pair<size_t, size_t>> copies, size_t at) {
  FarCase c{testing::NoRepeatedQuads(at + 200, 99), at};
  for (auto [to, length] : copies) {
    std::copy(c.input.begin() + 1000, c.input.begin() + 1000 + static_cast<long>(length),
              c.input.begin() + static_cast<long>(to));
  }
  std::copy(c.input.begin() + 1000, c.input.begin() + 1016, c.input.begin() + static_cast<long>(at));
  return c;
}

// The token the stream holds for input position `at`, found by walking it.
Bytes TokenAt(const Bytes& stream, size_t at) {
  size_t s = 0, p = 0;
  while (s < stream.size()) {
    const uint8_t first = stream[s];
    const uint32_t k = first & 3;
    if (k == 0) {
      const uint32_t count = first >> 4;
      s += 1 + count;
      p += count;
      continue;
    }
    if (p == at) return Bytes(stream.begin() + static_cast<long>(s), stream.begin() + static_cast<long>(s + k + 1));
    s += k + 1;
    p += 4 * (((first >> 2) & 3) + 1);
  }
  return {};
}

Bytes TokenBytes(uint32_t distance, uint32_t code, uint32_t size) {
  const uint32_t value = (distance << 4) + code;
  Bytes b;
  for (uint32_t i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return b;
}

TEST(FastEncoder, FarWindowsPickTheDesignsToken) {
  const size_t at = 1101000;
  struct Case {
    const char* what;
    FarCase input;
    Bytes token;
  };
  const Case cases[] = {
      {"16 bytes only beyond 1,048,575: 4-byte token, length 16", FarInput({}, at),
       TokenBytes(at - 1000, 0xF, 4)},
      {"12-byte prefix within 1,048,575 comes first: 3-byte token, length 12",
       FarInput({{at - 500000, 12}}, at), TokenBytes(500000, 0xA, 3)},
      {"within 262,143 the farthest there wins over one within 1,048,575",
       FarInput({{at - 900000, 16}, {at - 200000, 16}, {at - 100000, 16}}, at), TokenBytes(200000, 0xE, 3)},
      {"only between 262,144 and 1,048,575: the farthest there", FarInput({{at - 900000, 16}, {at - 300000, 16}}, at),
       TokenBytes(900000, 0xE, 3)},
  };
  for (const Case& c : cases) {
    const Encoding fast = Fast(c.input.input);
    EXPECT_EQ(TokenAt(fast.stream, c.input.at), c.token) << c.what;
    EXPECT_EQ(DecodeWithSlack(fast.stream), c.input.input) << c.what;
  }
}

}  // namespace
}  // namespace ostrevane
