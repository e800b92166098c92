// How the decoder and the decoded-size walk read one token: its output
// advance from its first byte, and its own bytes of the 4-byte word read
// at its start.
#pragma once

#include <array>
#include <cstdint>

#include "stream/format.h"

namespace ostrevane::decoding {

// How far a token moves the output, by its first byte: a literal header's
// count, or a match's length. One load, off the token-to-token chain, in
// place of the arithmetic on both candidates. Internal to each file that
// uses it, so position-independent code reaches it directly rather than
// through the global offset table.
static constexpr std::array<uint8_t, 256> kOutputAdvance = [] {
  std::array<uint8_t, 256> table{};
  for (uint32_t b = 0; b < 256; ++b) {
    table[b] = static_cast<uint8_t>((b & kSizeFieldMask) == 0 ? b >> kDistanceShift : (b & kLengthFieldMask) + 4);
  }
  return table;
}();

// The token's own bytes of its 4-byte word, by its size field: 0xFFFFFFFF
// shifted right by 8 * (3 - size field); a load costs fewer instructions
// than the shift.
static constexpr uint32_t kTokenBytesMask[4] = {0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};

inline uint32_t TokenBytes(uint32_t word) { return word & kTokenBytesMask[word & kSizeFieldMask]; }

}  // namespace ostrevane::decoding
