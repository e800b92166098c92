// The decoder's one-token step, shared by its paths: how a token is parsed
// without a branch on its kind, and the state the paths carry.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "stream/decoder.h"
#include "stream/decoder_paths.h"
#include "stream/format.h"
#include "stream/platform.h"
#include "stream/token.h"

namespace ostrevane::decoding {

struct DecoderState {
  const uint8_t* source;  // first byte of the next token
  uint8_t* out;           // where the next token's output begins
  // Sticky: all ones once a match reached before the output or copied a
  // block from less than its own length back. The second kind may read
  // bytes that no token of this pass has written (the destination's old
  // contents); such a stream is decoded again by DecodeExactly.
  uintptr_t irregular;
};

// Parses one token without any branch on its kind: where its 16-byte block
// comes from, and how far it moves the stream and the output. The caller
// guarantees source < stream end and keeps 16 bytes readable past it (the
// stream's own, or the padded copy of its last bytes), so the 4-byte word
// and a literal's block lie within them.
struct TokenMove {
  const uint8_t* copySource;
  uintptr_t sourceAdvance;
  uintptr_t outAdvance;
};

// The smallest regular distance of a token, by its first byte: a match's
// length, and 0 for a literal header.
static constexpr std::array<uint8_t, 256> kShortestDistance = [] {
  std::array<uint8_t, 256> table{};
  for (uint32_t b = 0; b < 256; ++b) {
    table[b] = static_cast<uint8_t>((b & kSizeFieldMask) == 0 ? 0 : (b & kLengthFieldMask) + 4);
  }
  return table;
}();

// The token at `at` (s.source for the one-token step; a path that finds
// token starts by other means passes its own).
// kAfterBlock: the output already holds at least 16 bytes (what the bulk
// decoders start from), so a match is regular exactly when length <=
// distance <= produced, one unsigned comparison.
template <bool kAfterBlock = false>
inline TokenMove ParseTokenAt(DecoderState& s, const uint8_t* at, const uint8_t* outputStart) {
  const uint32_t raw = Load32(at);
  const uint32_t sizeField = raw & kSizeFieldMask;
  const uint32_t word = TokenBytes(raw);
  const bool isMatch = sizeField != 0;
  const uintptr_t value = word >> kDistanceShift;  // count or distance

  // A distance beyond the bytes decoded so far would read before the
  // output; clamp it to the output start and remember the fault. A
  // distance below the match length is remembered too: the block would
  // carry bytes from past the decoded ones into the result.
  const uintptr_t produced = static_cast<uintptr_t>(s.out - outputStart);
  const uintptr_t length = (raw & kLengthFieldMask) + 4;
  if constexpr (kAfterBlock) {
    // A literal's shortest distance is 0, so its count never flags it.
    const uintptr_t shortest = kShortestDistance[raw & 0xFF];
    s.irregular |= -static_cast<uintptr_t>(value - shortest > produced - shortest);
  } else {
    s.irregular |= -static_cast<uintptr_t>(isMatch & ((value > produced) | (value < length)));
  }
  const uintptr_t distance = std::min(value, produced);

  // Each move picks between its literal and match candidates with a
  // conditional move rather than an address-wide mask: measured faster
  // with bench/decode_bench. The next token's address depends on the first
  // byte alone (a literal's count is its high nibble), which keeps the
  // token-to-token chain short.
  const uintptr_t first = raw & 0xFF;
  TokenMove m;
  m.copySource = isMatch ? s.out - distance : at + 1;
  m.sourceAdvance = isMatch ? uintptr_t{sizeField} + 1 : (first >> 4) + 1;
  m.outAdvance = kOutputAdvance[first];
  return m;
}

inline TokenMove ParseToken(DecoderState& s, const uint8_t* outputStart) {
  return ParseTokenAt(s, s.source, outputStart);
}

inline void Advance(DecoderState& s, const TokenMove& m) {
  s.source += m.sourceAdvance;
  s.out += m.outAdvance;
}

// Decodes one token: one 4-byte read, one 16-byte read, one 16-byte write.
// The caller also guarantees room for the block: out + 16 <= outputEnd.
inline void DecodeToken(DecoderState& s, uint8_t* outputStart, [[maybe_unused]] const uint8_t* outputEnd) {
  assert(outputEnd - s.out >= static_cast<ptrdiff_t>(kBlockBytes));
  const TokenMove m = ParseToken(s, outputStart);
  Copy16(s.out, m.copySource);
  Advance(s, m);
}

}  // namespace ostrevane::decoding
