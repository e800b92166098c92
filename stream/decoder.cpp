#include "stream/decoder.h"

#include <algorithm>

#include "stream/format.h"
#include "stream/platform.h"

namespace ostrevane {
namespace {

// Output capacity checks happen once per this many tokens: a token moves
// the output by at most 16 bytes, so a block of them needs at most
// kTokensPerCheck * 16 bytes of room plus the last block's spill.
constexpr size_t kTokensPerCheck = 32;
constexpr size_t kRoomPerCheck = kTokensPerCheck * kBlockBytes + kOutputSpill;

constexpr uint64_t kMaxDecodedSize = 0x7FFFFFFF;

struct DecoderState {
  const uint8_t* source;  // first byte of the next token
  uint8_t* out;           // where the next token's output begins
  uintptr_t reachedBefore;  // sticky: all ones once a match reached too far
};

// Decodes one token without any branch on its kind. The caller guarantees
// source < stream end (so the 4-byte word and a literal's 16-byte block lie
// within the stream and its slack) and out + 16 <= output end.
inline void DecodeToken(DecoderState& s, uint8_t* outputStart) {
  uint32_t word = Load32(s.source);
  const uint32_t sizeField = word & kSizeFieldMask;
  word &= 0xFFFFFFFFu >> (8 * (3 - sizeField));  // keep the token's own bytes

  // All ones for a match token, all zeros for a literal header.
  const uintptr_t isMatch = -static_cast<uintptr_t>(sizeField != 0);
  const uintptr_t value = word >> kDistanceShift;  // count or distance

  // A distance beyond the bytes decoded so far would read before the
  // output; clamp it to the output start and remember the fault.
  const uintptr_t produced = static_cast<uintptr_t>(s.out - outputStart);
  const uintptr_t tooFar = -static_cast<uintptr_t>(value > produced);
  s.reachedBefore |= tooFar & isMatch;
  const uintptr_t distance = std::min(value, produced);

  const uintptr_t literalSource = reinterpret_cast<uintptr_t>(s.source + 1);
  const uintptr_t matchSource = reinterpret_cast<uintptr_t>(s.out - distance);
  const uintptr_t copySource = (literalSource & ~isMatch) | (matchSource & isMatch);
  const uintptr_t sourceAdvance = ((value + 1) & ~isMatch) | ((sizeField + 1) & isMatch);
  const uintptr_t outAdvance = (value & ~isMatch) | (((word & kLengthFieldMask) + 4) & isMatch);

  Copy16(s.out, reinterpret_cast<const uint8_t*>(copySource));
  s.source += sourceAdvance;
  s.out += outAdvance;
}

}  // namespace

DecodeResult DecompressBuffer(const uint8_t* stream, uint32_t streamLength,
                              uint8_t* output, size_t outputCapacity) {
  DecoderState s{stream, output, 0};
  const uint8_t* const end = stream + streamLength;
  uint8_t* const outputEnd = output + outputCapacity;

  // Invariants at the top of each round: s.source < end is tested before
  // every token (the loop's only per-token branch); s.out lies in
  // [output, outputEnd). Every token advances s.source by 1 to 16 bytes and
  // s.out by 0 to 16, and writes s.out[0..15]; a match reads
  // s.out - distance with distance clamped to the bytes produced, so no
  // read starts before `output`.
  while (s.source < end) {
    if (static_cast<size_t>(outputEnd - s.out) >= kRoomPerCheck) {
      // Fast path: room for a whole block of tokens was checked above.
      for (size_t i = 0; i < kTokensPerCheck && s.source < end; ++i) {
        DecodeToken(s, output);
      }
    } else {
      // Careful tail near the end of the output: one check per token.
      if (static_cast<size_t>(outputEnd - s.out) < kBlockBytes) {
        return {0, DecodeStatus::kOutputTooLarge};
      }
      DecodeToken(s, output);
    }
  }

  if (s.reachedBefore) return {0, DecodeStatus::kMatchBeforeOutput};
  if (s.source != end) return {0, DecodeStatus::kTruncated};
  const uint64_t decoded = static_cast<uint64_t>(s.out - output);
  if (decoded > kMaxDecodedSize) return {0, DecodeStatus::kOutputTooLarge};
  return {decoded, DecodeStatus::kOk};
}

size_t DecodeCapacityFor(uint32_t streamLength, size_t minimum) {
  const uint64_t widest = static_cast<uint64_t>(streamLength) * kMaxExpansion;
  const uint64_t needed = std::min<uint64_t>(widest, kMaxDecodedSize) + kRoomPerCheck;
  return static_cast<size_t>(std::max<uint64_t>(needed, minimum));
}

}  // namespace ostrevane
