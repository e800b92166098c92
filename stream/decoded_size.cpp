#include "stream/decoded_size.h"

#include <array>
#include <cstring>

#include "stream/format.h"
#include "stream/platform.h"

namespace ostrevane {
namespace {

constexpr uint64_t kMaxDecodedSize = 0x7FFFFFFF;

// Stream and output advance of a token, by its first byte: a literal
// header's count (high nibble) and its bytes, or a match's size and length.
struct Advances {
  uint8_t source;
  uint8_t output;
};

constexpr std::array<Advances, 256> kAdvances = [] {
  std::array<Advances, 256> table{};
  for (uint32_t b = 0; b < 256; ++b) {
    const uint32_t sizeField = b & kSizeFieldMask;
    table[b] = sizeField == 0 ? Advances{static_cast<uint8_t>((b >> 4) + 1), static_cast<uint8_t>(b >> 4)}
                              : Advances{static_cast<uint8_t>(sizeField + 1),
                                         static_cast<uint8_t>((b & kLengthFieldMask) + 4)};
  }
  return table;
}();

struct Walk {
  const uint8_t* source;
  uint64_t produced;
  uint64_t reachedBefore;  // non-zero once a match reached before the output
};

// Walks every token that starts before `end`. Each token's 4-byte word is
// read at its start, so the caller keeps 3 bytes readable behind `end`.
// The chain from token to token goes through the first byte alone; the
// distance test is a flag, not a branch.
void WalkTokens(Walk& w, const uint8_t* end) {
  const uint8_t* source = w.source;
  uint64_t produced = w.produced;
  uint64_t reached = w.reachedBefore;
  while (source < end) {
    const uint32_t raw = Load32(source);
    const uint32_t sizeField = raw & kSizeFieldMask;
    const uint32_t word = raw & (0xFFFFFFFFu >> (8 * (3 - sizeField)));
    const uint64_t distance = word >> kDistanceShift;
    reached |= static_cast<uint64_t>((sizeField != 0) & (distance > produced));
    const Advances a = kAdvances[raw & 0xFF];
    source += a.source;
    produced += a.output;
  }
  w.source = source;
  w.produced = produced;
  w.reachedBefore = reached;
}

}  // namespace

DecodeResult DecodedSize(const uint8_t* stream, uint32_t streamLength) {
  const uint8_t* const end = stream + streamLength;
  Walk w{stream, 0, 0};
  // A token starting more than 16 bytes before the end lies wholly inside
  // the stream, and so does its word.
  if (streamLength > kStreamSlack) WalkTokens(w, end - kStreamSlack);
  // The last tokens are read from a zero-padded copy, as the decoder does.
  const size_t rest = static_cast<size_t>(end - w.source);  // below 32
  uint8_t tail[64] = {};
  if (rest != 0) std::memcpy(tail, w.source, rest);
  w.source = tail;
  WalkTokens(w, tail + rest);
  if (w.reachedBefore) return {0, DecodeStatus::kMatchBeforeOutput};
  if (w.source != tail + rest) return {0, DecodeStatus::kTruncated};
  if (w.produced > kMaxDecodedSize) return {0, DecodeStatus::kOutputTooLarge};
  return {w.produced, DecodeStatus::kOk};
}

}  // namespace ostrevane
