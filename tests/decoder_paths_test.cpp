// Every decoder path available here gives exactly the bytes and status of
// a plain token-by-token decoding into zeroed memory, for encoder streams
// and for arbitrary ones, through both entries, whatever the destination
// held and however much room it has (the entry without slack needs room
// for the decoded bytes alone, the other for every token's block).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "stream/decoder.h"
#include "test_bytes.h"

namespace ostrevane {
namespace {

using testing::Bytes;

struct Outcome {
  DecodeStatus status;
  Bytes output;  // the decoded bytes, when the status is kOk
};

// The format's meaning, one token at a time: a zeroed output, stream
// bytes past the end read as zero, each block read whole before it is
// written, a distance beyond the output clamped (and refused at the end).
// A token is refused for room when its output would pass the capacity.
Outcome ReferenceDecode(const Bytes& stream, size_t capacity) {
  Bytes memory(capacity + 16, 0);
  auto streamByte = [&](size_t i) -> uint8_t { return i < stream.size() ? stream[i] : 0; };
  size_t source = 0;
  size_t out = 0;
  bool before = false;
  while (source < stream.size()) {
    uint32_t raw = 0;
    for (int i = 0; i < 4; ++i) raw |= uint32_t{streamByte(source + i)} << (8 * i);
    const size_t produces = (raw & 3) == 0 ? (raw & 0xFF) >> 4 : (raw & 0xC) + 4;
    if (out + produces > capacity) return {DecodeStatus::kOutputTooLarge, {}};
    const uint32_t size = (raw & 3) + 1;
    uint8_t block[16];
    size_t advance;
    if (size == 1) {
      for (int i = 0; i < 16; ++i) block[i] = streamByte(source + 1 + i);
      advance = (raw & 0xFF) >> 4;
      source += advance + 1;
    } else {
      size_t distance = (raw & (0xFFFFFFFFu >> (8 * (4 - size)))) >> 4;
      if (distance > out) {
        before = true;
        distance = out;
      }
      std::memcpy(block, &memory[out - distance], 16);
      advance = (raw & 0xC) + 4;
      source += size;
    }
    std::memcpy(&memory[out], block, 16);
    out += advance;
  }
  if (before) return {DecodeStatus::kMatchBeforeOutput, {}};
  if (source != stream.size()) return {DecodeStatus::kTruncated, {}};
  if (out > 0x7FFFFFFF) return {DecodeStatus::kOutputTooLarge, {}};
  return {DecodeStatus::kOk, Bytes(memory.begin(), memory.begin() + static_cast<long>(out))};
}

// Decodes on the path given, or through DecompressBuffer when none is,
// from a stream buffer of exactly its length and from one with other
// bytes behind it, into destinations filled with two patterns; each must
// match the reference.
void ExpectDecoderMatches(std::optional<DecoderPath> path, const Bytes& stream, size_t capacity,
                          const std::string& what) {
  const Outcome expected = ReferenceDecode(stream, capacity);
  Bytes followed = stream;
  followed.resize(stream.size() + kStreamSlack, 0xB7);
  const uint32_t length = static_cast<uint32_t>(stream.size());
  for (const bool exact : {false, true}) {
    for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xC3}}) {
      Bytes output(capacity + 16, fill);
      const uint8_t* const from = exact ? stream.data() : followed.data();
      const DecodeResult r = path ? DecompressBufferOn(*path, from, length, output.data(), capacity)
                                  : DecompressBuffer(from, length, output.data(), capacity);
      const std::string where = what + " on " + (path ? DecoderPathName(*path) : "the entry") +
                                (exact ? ", exact" : ", followed") + ", fill " + std::to_string(fill) +
                                ", room " + std::to_string(capacity);
      ASSERT_EQ(static_cast<int>(r.status), static_cast<int>(expected.status)) << where;
      if (r.status != DecodeStatus::kOk) continue;
      ASSERT_EQ(r.decodedSize, expected.output.size()) << where;
      ASSERT_TRUE(std::memcmp(output.data(), expected.output.data(), expected.output.size()) == 0) << where;
      for (size_t i = capacity; i < output.size(); ++i) ASSERT_EQ(output[i], fill) << where << ", past the capacity";
    }
  }
}

// Every path, and DecompressBuffer: it decodes short streams from a
// padded copy of their own (on the stack, or in the destination past
// what the stream can write when there is room for it, which is tried
// too) and small destinations through a block of its own.
void ExpectEveryPathMatches(const Bytes& stream, size_t capacity, const std::string& what) {
  for (DecoderPath path : AvailableDecoderPaths()) ExpectDecoderMatches(path, stream, capacity, what);
  ExpectDecoderMatches(std::nullopt, stream, capacity, what);
  const size_t roomy = DecodeCapacityFor(static_cast<uint32_t>(stream.size()), 0) + stream.size() + (8 << 10);
  if (capacity < roomy) ExpectDecoderMatches(std::nullopt, stream, roomy, what);
}

Bytes Compress(const Bytes& input) {
  Bytes in = input;
  in.resize(input.size() + 512, 0);
  Bytes stream(CompressBound(static_cast<uint32_t>(input.size())));
  EncoderStats stats;
  stream.resize(CompressBuffer(in.data(), static_cast<uint32_t>(input.size()), stream.data(), stats, nullptr).producedSize);
  return stream;
}

TEST(DecoderPaths, EveryPathIsAvailableOrSaysSo) {
  EXPECT_TRUE(DecoderPathAvailable(DecoderPath::kPortable));
  EXPECT_TRUE(DecoderPathAvailable(FastestDecoderPath()));
  std::printf("decoder paths here:");
  for (DecoderPath p : AvailableDecoderPaths()) std::printf(" %s", DecoderPathName(p));
  std::printf("\n");
}

// Text, machine-code-like records, random bytes, runs, and their mixes:
// the bulk decoders see dense and sparse windows, far and near matches.
TEST(DecoderPaths, EncoderStreamsDecodeExactlyOnEveryPath) {
  std::mt19937 random(15);
  std::vector<std::pair<std::string, Bytes>> inputs;
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 113) + " of a sample text\n";
  inputs.push_back({"text", Bytes(text.begin(), text.end())});
  Bytes records;
  for (int i = 0; i < 6000; ++i) {
    for (int b = 0; b < 4; ++b) records.push_back(static_cast<uint8_t>(i >> (8 * b)));
    for (int b = 0; b < 8; ++b) records.push_back(static_cast<uint8_t>(b * 17 + (i % 5)));
  }
  inputs.push_back({"records", records});
  Bytes noise(40000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  inputs.push_back({"random", noise});
  inputs.push_back({"zeros", Bytes(50000, 0)});
  Bytes mixed;
  for (int part = 0; part < 40; ++part) {
    const size_t n = 200 + random() % 3000;
    for (size_t i = 0; i < n; ++i) {
      mixed.push_back(part % 3 == 0 ? static_cast<uint8_t>(random()) : part % 3 == 1 ? uint8_t{7} : text[i % text.size()]);
    }
  }
  inputs.push_back({"mixed", mixed});
  for (const auto& [what, input] : inputs) {
    const Bytes stream = Compress(input);
    ASSERT_EQ(ReferenceDecode(stream, input.size() + 16).output, input) << what;
    ExpectEveryPathMatches(stream, DecodeCapacityFor(static_cast<uint32_t>(stream.size()), 0), what);
    // Room for the result and its last block only, then too little.
    ExpectEveryPathMatches(stream, input.size() + 16, what + ", tight");
    ExpectEveryPathMatches(stream, input.size() - 100, what + ", too small");
  }
}

// Arbitrary token streams: half of them regular throughout (the bulk
// decoders' bytes are the result), half with small distances (matches
// that overlap their own output and reach past the bytes written),
// distances before the output and 4-byte tokens of any value; count-0 and
// length-bit headers, cut tokens and expansion past the capacity, at
// lengths that end the bulk decoders anywhere.
TEST(DecoderPaths, ArbitraryStreamsDecodeAlikeOnEveryPath) {
  std::mt19937 random(1512);
  for (int i = 0; i < 1500; ++i) {
    const bool regular = i % 2 == 0;
    Bytes stream;
    // One stream in five is long and mostly literal runs: sparse stretches
    // that are not full runs, between dense ones.
    const bool sparse = i % 5 == 4;
    const size_t length = sparse ? 2000 + random() % 14000 : random() % 2 ? random() % 200 : random() % 3000;
    // Two literal runs first, so most streams get past their start and
    // every match length fits the bytes produced.
    for (int run = 0; run < 2; ++run) {
      stream.push_back(0xF0);
      for (int b = 0; b < 15; ++b) stream.push_back(static_cast<uint8_t>(random()));
    }
    uint32_t produced = 30;
    while (stream.size() < length) {
      // There two kilobytes in three are literal runs, with a far match one
      // token in four.
      const bool sparseHere = sparse && (stream.size() / 1024) % 3 != 0;
      const uint32_t kind = sparseHere ? (random() % 4 == 0 ? 6 : 0) : random() % 8;
      const uint32_t lengthField = random() % 4;
      const uint32_t matchLength = 4 * (lengthField + 1);
      if (kind < 3) {
        const uint32_t count = random() % 16;
        stream.push_back(static_cast<uint8_t>(count << 4 | (regular ? 0 : lengthField << 2)));
        for (uint32_t b = 0; b < count; ++b) stream.push_back(static_cast<uint8_t>(random()));
        produced += count;
      } else if (kind < 6 || regular) {
        const uint32_t reach = std::min<uint32_t>(produced, kind < 6 ? 4095 : 1048575);
        const uint32_t distance = regular ? matchLength + random() % (reach - matchLength + 1)
                                          : random() % 4 == 0 ? random() % 20 : 16 + random() % 600;
        const uint32_t size = kind < 6 ? 2 : 3;
        const uint32_t value = distance << 4 | lengthField << 2 | (size - 1);
        for (uint32_t b = 0; b < size; ++b) stream.push_back(static_cast<uint8_t>(value >> (8 * b)));
        produced += matchLength;
      } else {
        const uint32_t value = static_cast<uint32_t>(random()) | 3;
        for (int b = 0; b < 4; ++b) stream.push_back(static_cast<uint8_t>(value >> (8 * b)));
        produced += ((value & 0xC) + 4);
      }
    }
    if (random() % 3 == 0) stream.resize(stream.size() - 1 - random() % 3);
    const size_t capacity = random() % 3 == 0 ? stream.size() * 4 + random() % 64
                                              : DecodeCapacityFor(static_cast<uint32_t>(stream.size()), 0);
    ExpectEveryPathMatches(stream, capacity, "stream " + std::to_string(i));
  }
}


// The densest streams: 2-byte matches of length 16, each from its own
// distance, so every stream byte yields 8 output bytes and the vector
// rounds write as far past their start as any stream can make them; at
// every length from one round to a few, ending the stretch anywhere in a
// round, into an exact destination and one a block short.
TEST(DecoderPaths, DensestStreamsDecodeAlikeOnEveryPath) {
  std::mt19937 random(8);
  for (size_t length = 500; length < 2200; length += 37) {
    Bytes stream{0xF0};
    for (int b = 0; b < 15; ++b) stream.push_back(static_cast<uint8_t>(random()));
    stream.push_back(0x10);
    stream.push_back(static_cast<uint8_t>(random()));
    uint32_t produced = 16;
    while (stream.size() + 2 <= length) {
      const uint32_t distance = 16 + random() % (std::min<uint32_t>(produced, 4095) - 15);
      const uint32_t value = distance << 4 | 0xD;
      stream.push_back(static_cast<uint8_t>(value));
      stream.push_back(static_cast<uint8_t>(value >> 8));
      produced += 16;
    }
    for (const size_t capacity : {size_t{produced}, size_t{produced} - 16}) {
      ExpectEveryPathMatches(stream, capacity, "length " + std::to_string(stream.size()) + ", room " +
                                                   std::to_string(capacity));
    }
  }
}

// Checks every path on `stream`, cut short one time in three, with room
// that ends near the `produced` bytes it decodes to, or enough for any
// stream.
void ExpectEveryPathMatchesCutAndRoomed(Bytes& stream, uint32_t produced, std::mt19937& random,
                                        const std::string& what) {
  if (random() % 3 == 0) stream.resize(stream.size() - 1 - random() % 40);
  const int64_t around = int64_t{produced} + 100 - static_cast<int64_t>(random() % 300);
  const size_t capacity = random() % 2 == 0 ? static_cast<size_t>(std::max<int64_t>(around, 16))
                                            : DecodeCapacityFor(static_cast<uint32_t>(stream.size()), 0);
  ExpectEveryPathMatches(stream, capacity, what);
}

// Stretches of full literal runs (a header 0xF0 every 16 bytes, as the
// encoder writes incompressible input), broken at random by single other
// tokens: matches near and far, short and count-0 runs, a full run's
// header with a length field, and a 4-byte match of any value; cut at
// any point, with room that ends anywhere in a stretch.
TEST(DecoderPaths, StretchesOfFullLiteralRunsDecodeAlikeOnEveryPath) {
  std::mt19937 random(60);
  for (int i = 0; i < 400; ++i) {
    Bytes stream;
    const size_t length = 256 + random() % 6000;
    uint32_t produced = 0;
    while (stream.size() < length) {
      const uint32_t runs = random() % 3 == 0 ? 1 + random() % 4 : 4 + random() % 60;
      for (uint32_t r = 0; r < runs; ++r) {
        stream.push_back(0xF0);
        for (int b = 0; b < 15; ++b) stream.push_back(static_cast<uint8_t>(random()));
      }
      produced += 15 * runs;
      const uint32_t kind = random() % 5;
      if (kind == 0) {
        const uint32_t count = random() % 15;
        stream.push_back(static_cast<uint8_t>(count << 4));
        for (uint32_t b = 0; b < count; ++b) stream.push_back(static_cast<uint8_t>(random()));
        produced += count;
      } else if (kind == 1) {
        stream.push_back(0xF4);  // a full run with a length field
        for (int b = 0; b < 15; ++b) stream.push_back(static_cast<uint8_t>(random()));
        produced += 15;
      } else if (kind == 2) {
        const uint32_t distance = 16 + random() % std::max<uint32_t>(1, std::min<uint32_t>(produced, 4095) - 15);
        const uint32_t value = distance << 4 | 0xD;  // 2 bytes, length 16
        stream.push_back(static_cast<uint8_t>(value));
        stream.push_back(static_cast<uint8_t>(value >> 8));
        produced += 16;
      } else if (kind == 3) {
        const uint32_t distance = 4 + random() % (produced - 3);
        const uint32_t value = distance << 4 | 0x2;  // 3 bytes, length 4
        for (int b = 0; b < 3; ++b) stream.push_back(static_cast<uint8_t>(value >> (8 * b)));
        produced += 4;
      } else {
        const uint32_t value = static_cast<uint32_t>(random()) | 3;
        for (int b = 0; b < 4; ++b) stream.push_back(static_cast<uint8_t>(value >> (8 * b)));
        produced += (value & 0xC) + 4;
      }
    }
    ExpectEveryPathMatchesCutAndRoomed(stream, produced, random, "stretch " + std::to_string(i));
  }
}


// Runs of one 2-byte match (as the encoder writes a run of a byte or of a
// short period), of every length and of distances regular, below the
// length and beyond the bytes produced, between literal runs and other
// matches; cut at any point, with room that ends anywhere in a run.
TEST(DecoderPaths, RunsOfOneMatchDecodeAlikeOnEveryPath) {
  std::mt19937 random(32);
  for (int i = 0; i < 400; ++i) {
    Bytes stream;
    const size_t length = 256 + random() % 6000;
    for (int run = 0; run < 3; ++run) {
      stream.push_back(0xF0);
      for (int b = 0; b < 15; ++b) stream.push_back(static_cast<uint8_t>(random() % 4));
    }
    uint32_t produced = 45;
    while (stream.size() < length) {
      const uint32_t lengthField = random() % 4;
      const uint32_t matchLength = 4 * (lengthField + 1);
      const uint32_t kind = random() % 8;
      const uint32_t reach = std::min<uint32_t>(produced, 4095);
      const uint32_t distance = kind == 0   ? random() % matchLength        // below the length
                                : kind == 1 ? produced + 1 + random() % 64  // before the output
                                            : matchLength + random() % (reach - matchLength + 1);
      const uint32_t value = std::min<uint32_t>(distance, 4095) << 4 | lengthField << 2 | 1;
      const uint32_t repeats = random() % 4 == 0 ? 1 + random() % 40 : 32 + random() % 300;
      for (uint32_t r = 0; r < repeats; ++r) {
        stream.push_back(static_cast<uint8_t>(value));
        stream.push_back(static_cast<uint8_t>(value >> 8));
      }
      produced += repeats * matchLength;
      if (random() % 2 == 0) {
        const uint32_t count = 1 + random() % 15;
        stream.push_back(static_cast<uint8_t>(count << 4));
        for (uint32_t b = 0; b < count; ++b) stream.push_back(static_cast<uint8_t>(random()));
        produced += count;
      } else {
        const uint32_t far = 16 + random() % (produced - 15);
        const uint32_t farValue = far << 4 | 0xE;  // 3 bytes, length 16
        for (int b = 0; b < 3; ++b) stream.push_back(static_cast<uint8_t>(farValue >> (8 * b)));
        produced += 16;
      }
    }
    ExpectEveryPathMatchesCutAndRoomed(stream, produced, random, "run " + std::to_string(i));
  }
}


// One run of an irregular 2-byte match (a distance below its length, or
// beyond the bytes produced) after regular tokens of every count, so that
// on some count the run starts where a bulk decoder takes a stretch of
// repeats at once: it must still be found irregular.
TEST(DecoderPaths, IrregularRunsOfOneMatchAreFoundWhereverTheyStart) {
  for (const bool beforeOutput : {false, true}) {
    for (uint32_t lengthField = 0; lengthField < 4; ++lengthField) {
      const uint32_t matchLength = 4 * (lengthField + 1);
      for (uint32_t filler = 0; filler < 320; ++filler) {
        Bytes stream;
        for (int run = 0; run < 2; ++run) {
          stream.push_back(0xF0);
          for (int b = 0; b < 15; ++b) stream.push_back(static_cast<uint8_t>(b * 7 + run));
        }
        for (uint32_t t = 0; t < filler; ++t) {  // distance 4, length 4
          stream.push_back(0x41);
          stream.push_back(0x00);
        }
        const uint32_t produced = 30 + 4 * filler;
        const uint32_t distance = beforeOutput ? produced + 1 + filler % 7 : matchLength / 2;
        const uint32_t value = distance << 4 | lengthField << 2 | 1;
        for (int t = 0; t < 64; ++t) {
          stream.push_back(static_cast<uint8_t>(value));
          stream.push_back(static_cast<uint8_t>(value >> 8));
        }
        for (int run = 0; run < 150; ++run) {
          stream.push_back(0x70);
          for (int b = 0; b < 7; ++b) stream.push_back(static_cast<uint8_t>(b + run));
        }
        // Room for a bulk decoder's largest round past the run.
        ExpectEveryPathMatches(stream, stream.size() * 16 + 8192,
                               (beforeOutput ? "before the output, " : "below the length, ") +
                                   std::to_string(matchLength) + " bytes after " + std::to_string(filler));
      }
    }
  }
}

// Where the stream lies in memory against the output: the vector decoder
// keeps block sources as 32-bit offsets from the output when the stream
// is within 2 GiB of it, and as addresses otherwise. Both sides of the
// output, beside it and 3 GiB away, in one reservation of address space.
TEST(DecoderPaths, StreamsAnywhereAroundTheOutputDecodeAlike) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += "entry " + std::to_string(i * 7 % 251) + " with a literal tail " + std::to_string(i) + "\n";
  }
  const Bytes input(text.begin(), text.end());
  const Bytes stream = Compress(input);
  const size_t capacity = DecodeCapacityFor(static_cast<uint32_t>(stream.size()), 0);
  constexpr size_t kGiB = size_t{1} << 30;
  const size_t piece = (std::max(capacity, stream.size() + kStreamSlack) + 4095) / 4096 * 4096;
  const size_t span = 7 * kGiB;
  void* reserved = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  uint8_t* const low = static_cast<uint8_t*>(reserved);
  uint8_t* const output = low + 3 * kGiB + piece;  // a piece on each side inside the middle GiB
  auto usable = [&](uint8_t* at) { return mprotect(at, piece, PROT_READ | PROT_WRITE) == 0; };
  ASSERT_TRUE(usable(output));
  const std::pair<const char*, uint8_t*> places[] = {
      {"just before the output", output - piece},
      {"just after the output", output + piece},
      {"3 GiB before the output", output - 3 * kGiB},
      {"3 GiB after the output", output + 3 * kGiB - piece},
  };
  for (const auto& [where, at] : places) {
    ASSERT_TRUE(usable(at)) << where;
    std::memcpy(at, stream.data(), stream.size());
    for (DecoderPath path : AvailableDecoderPaths()) {
      std::memset(output, 0xC3, piece);
      const DecodeResult r = DecompressBufferOn(path, at, static_cast<uint32_t>(stream.size()), output, capacity);
      ASSERT_EQ(static_cast<int>(r.status), static_cast<int>(DecodeStatus::kOk))
          << where << " on " << DecoderPathName(path);
      ASSERT_EQ(r.decodedSize, input.size()) << where;
      ASSERT_TRUE(std::memcmp(output, input.data(), input.size()) == 0) << where << " on " << DecoderPathName(path);
    }
    munmap(at, piece);
  }
  munmap(reserved, span);
}

}  // namespace
}  // namespace ostrevane
