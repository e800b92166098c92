// Token starts of a 64-byte window of the stream, found by pointer
// doubling with AVX-512 VBMI byte permutes: shared by the vector decoder
// and the vector decoded-size walk. Include only from files whose callers
// run where CpuRunsVbmi() holds.
#pragma once

#include "platform/cpu.h"

#if OSTREVANE_HAS_VBMI
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "stream/format.h"
#include "stream/token.h"

namespace ostrevane::decoding {

constexpr size_t kWindow = 64;

// Byte i holds i: the offsets of a window's bytes.
OSTREVANE_VBMI inline __m512i ByteOffsets() {
  return _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
                         40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
                         17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

// The token starts of one 64-byte window of the stream, given the offset
// of its first start (0 to 15: a token is at most 16 bytes).
//
// Every byte gets the offset of the token that would follow a token
// starting there (J1: offset + size, up to 79). Composing J with itself
// doubles the step (J2, J4, ..., J64); offsets past the window index the
// second permute table, the identity, so they stay where they are, and
// J64 takes any entry to the first start past the window. Lane t of S then
// gathers J1^t(entry) from the bits of t: the t-th start, in order, with
// no compression. Reads the 64 bytes at `window`.
struct WindowStarts {
  __m512i starts;   // lanes below `count`: start offsets; the rest unspecified
  unsigned count;   // starts inside the window, 1 to 64
  unsigned exit;    // the first start past the window, minus 64 (0 to 15)
};

OSTREVANE_VBMI inline WindowStarts FindStarts(const uint8_t* window, unsigned entry) {
  const __m512i iota = ByteOffsets();
  const __m512i past = _mm512_add_epi8(iota, _mm512_set1_epi8(kWindow));  // the identity on 64..127
  const __m512i bytes = _mm512_loadu_si512(window);
  const __m512i three = _mm512_set1_epi8(3);
  const __m512i sizeField = _mm512_and_si512(bytes, three);
  const __mmask64 literal = _mm512_testn_epi8_mask(bytes, three);
  const __m512i count = _mm512_and_si512(_mm512_srli_epi16(bytes, 4), _mm512_set1_epi8(0x0F));
  // Token size minus one: a literal's count, a match's size field.
  const __m512i sizeLess1 = _mm512_mask_blend_epi8(literal, sizeField, count);
  const __m512i j1 = _mm512_add_epi8(_mm512_add_epi8(iota, sizeLess1), _mm512_set1_epi8(1));
  const __m512i j2 = _mm512_permutex2var_epi8(j1, j1, past);
  const __m512i j4 = _mm512_permutex2var_epi8(j2, j2, past);
  const __m512i j8 = _mm512_permutex2var_epi8(j4, j4, past);
  const __m512i from = _mm512_set1_epi8(static_cast<char>(entry));
  __m512i s = from;
  s = _mm512_mask2_permutex2var_epi8(j1, s, 0xAAAAAAAAAAAAAAAAull, past);
  s = _mm512_mask2_permutex2var_epi8(j2, s, 0xCCCCCCCCCCCCCCCCull, past);
  s = _mm512_mask2_permutex2var_epi8(j4, s, 0xF0F0F0F0F0F0F0F0ull, past);
  WindowStarts w;
  // A window of at most 8 tokens (literal runs) is done: eight steps from
  // the entry leave it. This branch goes the same way across a run of
  // such windows and saves half the permutes there.
  const unsigned exit8 = static_cast<unsigned>(_mm_cvtsi128_si32(_mm512_castsi512_si128(_mm512_permutexvar_epi8(from, j8)))) & 0xFF;
  if (exit8 >= kWindow) {
    w.starts = s;
    w.count = static_cast<unsigned>(__builtin_popcountll(_mm512_cmplt_epu8_mask(s, _mm512_set1_epi8(kWindow)) & 0xFF));
    w.exit = exit8 - kWindow;
    return w;
  }
  const __m512i j16 = _mm512_permutex2var_epi8(j8, j8, past);
  const __m512i j32 = _mm512_permutex2var_epi8(j16, j16, past);
  const __m512i j64 = _mm512_permutex2var_epi8(j32, j32, past);
  s = _mm512_mask2_permutex2var_epi8(j8, s, 0xFF00FF00FF00FF00ull, past);
  s = _mm512_mask2_permutex2var_epi8(j16, s, 0xFFFF0000FFFF0000ull, past);
  s = _mm512_mask2_permutex2var_epi8(j32, s, 0xFFFFFFFF00000000ull, past);
  w.starts = s;
  w.count = static_cast<unsigned>(__builtin_popcountll(_mm512_cmplt_epu8_mask(s, _mm512_set1_epi8(kWindow))));
  w.exit = static_cast<unsigned>(_mm_cvtsi128_si32(_mm512_castsi512_si128(_mm512_permutexvar_epi8(from, j64)))) & 0xFF;
  w.exit -= kWindow;
  return w;
}

// Up to 16 tokens of a window parsed at once: lane t takes the token at
// offset startBytes[first + t] of the 128 bytes `low` and `high`, for the
// lanes in `lanes`. All bytes read lie in those 128 (a start is at most 79,
// its word's last byte at most 82).
struct TokenLanes {
  __m512i startInLane;  // the token's start offset, in each byte of its lane
  __mmask16 match;      // lanes holding a match token
  __m512i value;        // a literal's count or a match's distance
  __m512i length;       // a match's length
  __m512i advance;      // how far the token moves the output; 0 outside `lanes`
  __m512i sum;          // inclusive prefix sum of `advance` across the lanes
};

OSTREVANE_VBMI inline TokenLanes ParseTokenLanes(__m512i low, __m512i high, __m512i startBytes, unsigned first,
                                                 __mmask16 lanes) {
  TokenLanes t;
  // Byte 4t + j of the index: starts[first + t] + j, so the permute
  // gathers each token's 4-byte word into its dword lane.
  const __m512i spread = _mm512_add_epi8(
      _mm512_set1_epi8(static_cast<char>(first)),
      _mm512_set_epi8(15, 15, 15, 15, 14, 14, 14, 14, 13, 13, 13, 13, 12, 12, 12, 12, 11, 11, 11, 11, 10, 10, 10, 10,
                      9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2,
                      1, 1, 1, 1, 0, 0, 0, 0));
  t.startInLane = _mm512_permutexvar_epi8(spread, startBytes);
  const __m512i wordIndex = _mm512_add_epi8(t.startInLane, _mm512_set1_epi32(0x03020100));
  const __m512i raw = _mm512_permutex2var_epi8(low, wordIndex, high);
  const __m512i three = _mm512_set1_epi32(3);
  const __m512i sizeField = _mm512_and_si512(raw, three);
  t.match = _mm512_mask_test_epi32_mask(lanes, raw, three);
  // The token's own bytes: kTokenBytesMask by size field, one permute.
  // The table's entries set as constants, which the compiler keeps in a
  // register across calls (a load from the table in every call measured
  // 0.96x on 1 MiB of source and of prose in cache).
  const __m512i tokenBytesMask =
      _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<int>(kTokenBytesMask[3]),
                       static_cast<int>(kTokenBytesMask[2]), static_cast<int>(kTokenBytesMask[1]),
                       static_cast<int>(kTokenBytesMask[0]));
  const __m512i word = _mm512_and_si512(raw, _mm512_permutexvar_epi32(sizeField, tokenBytesMask));
  t.value = _mm512_srli_epi32(word, kDistanceShift);
  t.length = _mm512_add_epi32(_mm512_and_si512(raw, _mm512_set1_epi32(kLengthFieldMask)), _mm512_set1_epi32(4));
  t.advance = _mm512_maskz_mov_epi32(lanes, _mm512_mask_blend_epi32(t.match, t.value, t.length));
  const __m512i zero = _mm512_setzero_si512();
  __m512i sum = t.advance;
  sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 15));
  sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 14));
  sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 12));
  sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 8));
  t.sum = sum;
  return t;
}

}  // namespace ostrevane::decoding

#endif
