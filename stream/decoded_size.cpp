#include "stream/decoded_size.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "stream/decoder_paths.h"
#include "stream/format.h"
#include "stream/platform.h"
#include "stream/size_walk.h"
#include "stream/stream_end.h"
#include "stream/token.h"

namespace ostrevane {
namespace {

using decoding::kOutputAdvance;
using Walk = decoding::SizeWalk;

// How far a token moves the stream, from its first byte alone: a match's
// size (size field + 1), or a literal header and its count of bytes.
// Computed rather than looked up: a table's load would sit on the
// token-to-token chain. The compiler makes the choice a branch, which
// predicts well on real streams (long stretches of one kind) and lets the
// processor run ahead of the chain. Measured with bench/decoded_size_bench
// against the table, GB/s of stream: source.tar 0.47 -> 0.62, binary.so
// 0.54 -> 0.57, random.bin 2.9 -> 4.3, zeros.bin 0.37 -> 0.57; forcing a
// conditional move, or taking two tokens from one 8-byte load, was no
// faster than the table.
inline uint64_t SourceAdvance(uint64_t first) {
  const uint64_t sizeField = first & kSizeFieldMask;
  return sizeField != 0 ? sizeField + 1 : (first >> kDistanceShift) + 1;
}

// A token's output and whether it is a match reaching before the output,
// from its first four bytes and the bytes produced before it.
struct Counted {
  uint64_t output;
  uint64_t reachesBefore;  // 0 or 1
};

inline Counted CountToken(uint32_t word, uint64_t produced) {
  const uint32_t sizeField = word & kSizeFieldMask;
  const uint64_t distance = decoding::TokenBytes(word) >> kDistanceShift;
  return {kOutputAdvance[word & 0xFF], static_cast<uint64_t>((sizeField != 0) & (distance > produced))};
}

// Samples for the estimate: windows spread evenly over the stream, each
// walked from a few neighbouring starting bytes.
constexpr uint32_t kSampleWindows = 256;
constexpr uint32_t kSampleWindowBytes = 1024;
constexpr uint32_t kSampleStarts = 4;
// Streams up to this long are walked whole instead: cheap enough.
constexpr uint32_t kSampledStreamMinimum = 4u << 20;

// The bytes the tokens from `from` produce, up to the first token that
// starts at or past `until`, and how many stream bytes they take.
struct Sample {
  uint64_t produced;
  uint64_t consumed;
};

Sample WalkSample(const uint8_t* from, const uint8_t* until) {
  const uint8_t* source = from;
  uint64_t produced = 0;
  while (source < until) {
    const uint64_t first = *source;
    produced += kOutputAdvance[first];
    source += SourceAdvance(first);
  }
  return {produced, static_cast<uint64_t>(source - from)};
}

}  // namespace

// Walks every token that starts before `end`. Each token's 4-byte word is
// read at its start, so the caller keeps 3 bytes readable behind `end`.
// The chain from token to token goes through the first byte alone; the
// distance test is a flag, not a branch.
void decoding::WalkSizesPortable(Walk& w, const uint8_t* end) {
  const uint8_t* source = w.source;
  uint64_t produced = w.produced;
  uint64_t reached = w.reachedBefore;
  while (source < end) {
    const uint32_t word = Load32(source);
    const Counted token = CountToken(word, produced);
    produced += token.output;
    reached |= token.reachesBefore;
    source += SourceAdvance(word & 0xFF);
  }
  w.source = source;
  w.produced = produced;
  w.reachedBefore = reached;
}

DecodeResult DecodedSizeOn(DecoderPath path, const uint8_t* stream, uint32_t streamLength) {
  const uint8_t* const end = stream + streamLength;
  Walk w{stream, 0, 0};
  // A token starting more than 16 bytes before the end lies wholly inside
  // the stream, and so does its word. The path's walk goes as far as it
  // can, the portable walk the rest of the way.
  if (streamLength > kStreamSlack) {
    decoding::PathOf(path).walkSizes(w, end - kStreamSlack);
    decoding::WalkSizesPortable(w, end - kStreamSlack);
  }
  // The last tokens are read from a zero-padded copy, as the decoder does.
  decoding::PaddedTail tail;
  decoding::CopyTail(tail, w.source, end);
  w.source = tail.bytes;
  decoding::WalkSizesPortable(w, tail.end);
  return decoding::Verdict(w.produced, w.reachedBefore != 0, w.source != tail.end);
}

DecodeResult DecodedSize(const uint8_t* stream, uint32_t streamLength) {
  return DecodedSizeOn(FastestDecoderPath(), stream, streamLength);
}

uint64_t EstimatedDecodedSize(const uint8_t* stream, uint32_t streamLength) {
  if (streamLength <= kSampledStreamMinimum) {
    const DecodeResult r = DecodedSize(stream, streamLength);
    return r.status == DecodeStatus::kOk ? r.decodedSize : 0;
  }
  // Window w covers [w * stride, w * stride + kSampleWindowBytes); with the
  // stream over 4 MiB every token walked starts more than 16 bytes before
  // its end, so only the stream's own bytes are read.
  const uint64_t stride = streamLength / kSampleWindows;
  double estimate = 0;
  for (uint32_t w = 0; w < kSampleWindows; ++w) {
    const uint8_t* const start = stream + w * stride;
    // A walk that starts inside a token falls into step with the stream's
    // own tokens within a few tokens, except in a periodic stream, where
    // it can stay out of step for good: of a few neighbouring starts, the
    // densest is the one in step.
    double densest = 0;
    for (uint32_t k = 0; k < kSampleStarts; ++k) {
      const Sample s = WalkSample(start + k, start + kSampleWindowBytes);
      densest = std::max(densest, static_cast<double>(s.produced) / static_cast<double>(s.consumed));
    }
    estimate += densest * static_cast<double>(stride);
  }
  estimate += static_cast<double>(streamLength - kSampleWindows * stride) * kMaxExpansion;
  return static_cast<uint64_t>(std::min(estimate, static_cast<double>(streamLength) * kMaxExpansion));
}

}  // namespace ostrevane
