// The decoded-size walk on AVX-512 VBMI: each window's token starts come
// from the pointer-doubling finder, so nothing waits on a chain from token
// to token. A window's output is summed from a byte per start; only a
// window where some distance might exceed the bytes decoded before it has
// its tokens counted one by one, 16 to a vector, with a prefix sum for the
// bytes before each. Measured against the portable walk (same run, ns per
// 64 stream bytes): source.tar 14 against 70, binary.so 17 against 85,
// zeros.bin 23 against 93, random.bin 15 against 15; counting every
// window's tokens took 41-47 on source.tar.
#include "stream/decoder_paths.h"
#include "stream/size_walk.h"

#include <cstddef>

// GCC 12's AVX-512 intrinsics start some results from an undefined
// register, which its flow analysis reports as uninitialised use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "stream/token_starts_vbmi.h"

#if OSTREVANE_HAS_VBMI

namespace ostrevane::decoding {
namespace {

// Counts the tokens at starts[first .. first + 15] of the window whose 128
// bytes are `low` and `high`, those below `count` alone: returns their
// output in every lane, and flags a match whose distance exceeds the bytes
// before it (`before`: the bytes before the group's first token, in every
// lane).
OSTREVANE_VBMI inline __m512i CountGroup(__m512i low, __m512i high, __m512i startBytes, unsigned first,
                                         unsigned count, __m512i before, __mmask16& reached) {
  const __m512i token = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(first)),
                                         _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  const __mmask16 lanes = _mm512_cmplt_epu32_mask(token, _mm512_set1_epi32(static_cast<int>(count)));
  const TokenLanes t = ParseTokenLanes(low, high, startBytes, first, lanes);
  const __m512i tokenBefore = _mm512_sub_epi32(_mm512_add_epi32(before, t.sum), t.advance);
  reached |= _mm512_mask_cmpgt_epu32_mask(t.match, t.value, tokenBefore);
  return _mm512_permutexvar_epi32(_mm512_set1_epi32(15), t.sum);
}

// The bytes one window's tokens decode to: each byte's output advance as
// if a token started there (a literal's count, a match's length), taken
// at the window's starts and summed.
OSTREVANE_VBMI inline uint64_t WindowOutput(__m512i low, const WindowStarts& starts) {
  const __m512i iota = ByteOffsets();
  const __mmask64 literal = _mm512_testn_epi8_mask(low, _mm512_set1_epi8(kSizeFieldMask));
  const __m512i count = _mm512_and_si512(_mm512_srli_epi16(low, kDistanceShift), _mm512_set1_epi8(0x0F));
  const __m512i length = _mm512_add_epi8(_mm512_and_si512(low, _mm512_set1_epi8(kLengthFieldMask)),
                                         _mm512_set1_epi8(4));
  const __m512i advance = _mm512_mask_blend_epi8(literal, length, count);
  const __mmask64 tokens = _mm512_cmplt_epu8_mask(iota, _mm512_set1_epi8(static_cast<char>(starts.count)));
  const __m512i perToken = _mm512_maskz_permutexvar_epi8(tokens, starts.starts, advance);
  return static_cast<uint64_t>(_mm512_reduce_add_epi64(_mm512_sad_epu8(perToken, _mm512_setzero_si512())));
}

// Whether a match among the window's starts might reach before the
// output, `produced` (below 2^28) being the bytes before the window's first
// token, which no token's preceding bytes are below. Conservative: a
// window it flags gets the exact count. A distance above `produced` has
// top bits at least those of `produced`: for 2- and 3-byte tokens the top
// byte (shifted by 4 and 12; only the first 2^20 bytes of output can
// hold such a distance), for 4-byte tokens the top 16 bits (shifted by 12),
// so a far match that reaches to near the output's start is flagged only
// when it reaches into its first 4 KiB.
OSTREVANE_VBMI inline bool MightReachBefore(const uint8_t* base, __m512i low, const WindowStarts& starts,
                                            uint64_t produced) {
  const __m512i iota = ByteOffsets();
  const __m512i sizeField = _mm512_and_si512(low, _mm512_set1_epi8(kSizeFieldMask));
  __mmask64 flagged = 0;
  for (unsigned k = 1; k <= 2; ++k) {
    const uint64_t threshold = produced >> (8 * k - kDistanceShift);
    if (threshold > 0xFF) continue;  // no distance of this size reaches so far
    const __m512i top = _mm512_loadu_si512(base + k);  // the token's last byte
    const __mmask64 sized = _mm512_cmpeq_epi8_mask(sizeField, _mm512_set1_epi8(static_cast<char>(k)));
    flagged |= _mm512_mask_cmpge_epu8_mask(sized, top, _mm512_set1_epi8(static_cast<char>(threshold)));
  }
  // 4-byte tokens: the 16-bit word at offset 2, for even starts from one
  // load and odd starts from the next, back in byte lanes by position.
  const __m512i threshold = _mm512_set1_epi16(static_cast<short>(produced >> 12));
  const __mmask32 even = _mm512_cmpge_epu16_mask(_mm512_loadu_si512(base + 2), threshold);
  const __mmask32 odd = _mm512_cmpge_epu16_mask(_mm512_loadu_si512(base + 3), threshold);
  const __m512i byPosition = _mm512_or_si512(_mm512_and_si512(_mm512_movm_epi16(even), _mm512_set1_epi16(0x00FF)),
                                             _mm512_and_si512(_mm512_movm_epi16(odd), _mm512_set1_epi16(-256)));
  const __mmask64 long4 = _mm512_cmpeq_epi8_mask(sizeField, _mm512_set1_epi8(3));
  flagged |= _mm512_mask_test_epi8_mask(long4, byPosition, byPosition);
  if (flagged == 0) return false;
  const __mmask64 tokens = _mm512_cmplt_epu8_mask(iota, _mm512_set1_epi8(static_cast<char>(starts.count)));
  const __m512i atStarts = _mm512_maskz_permutexvar_epi8(tokens, starts.starts, _mm512_movm_epi8(flagged));
  return _mm512_test_epi8_mask(atStarts, atStarts) != 0;
}

// Whether the 64 bytes at `at` are four full literal runs, a header of
// count 15 every 16 bytes: incompressible input is written so. They decode
// to 60 bytes, and the next token starts 64 bytes on.
inline bool FourFullRunsAt(const uint8_t* at) {
  return (at[0] & at[kLiteralRunMax + 1] & at[2 * (kLiteralRunMax + 1)] & at[3 * (kLiteralRunMax + 1)]) ==
             kFullLiteralHeader &&
         (at[0] | at[kLiteralRunMax + 1] | at[2 * (kLiteralRunMax + 1)] | at[3 * (kLiteralRunMax + 1)]) ==
             kFullLiteralHeader;
}

}  // namespace

// Invariant at the top of each window: `base + entry` is a token start,
// entry below 16, and base + 128 <= end, so the window, the words of its
// tokens (starting at most 79 bytes in) and the permutes' second table lie
// before `end`. Most windows are only summed; the exact count of each
// token's preceding bytes runs where a distance might exceed them.
OSTREVANE_VBMI void WalkSizesVbmi(SizeWalk& w, const uint8_t* end) {
  if (end - w.source < static_cast<std::ptrdiff_t>(2 * kWindow)) return;
  const uint8_t* base = w.source;
  const uint8_t* const lastWindow = end - 2 * kWindow;
  unsigned entry = 0;
  uint64_t total = w.produced;
  __mmask16 reached = 0;
  while (base <= lastWindow) {
    // A window of four full runs from its entry is summed without the
    // finder (random.bin: 15 ns per 64 stream bytes before); literal
    // runs reach nothing.
    if (FourFullRunsAt(base + entry)) {
      total += 4 * kLiteralRunMax;
      base += kWindow;
      continue;
    }
    const WindowStarts starts = FindStarts(base, entry);
    const __m512i low = _mm512_loadu_si512(base);
    // Past the largest distance no match reaches before the output; below
    // it, 32-bit lanes hold every count of preceding bytes.
    if (total <= kLongWindowMaxDistance && MightReachBefore(base, low, starts, total)) {
      const __m512i high = _mm512_loadu_si512(base + kWindow);
      __m512i before = _mm512_set1_epi32(static_cast<int>(total));
      for (unsigned first = 0; first < starts.count; first += 16) {
        before = _mm512_add_epi32(before, CountGroup(low, high, starts.starts, first, starts.count, before, reached));
      }
    }
    total += WindowOutput(low, starts);
    entry = starts.exit;
    base += kWindow;
  }
  w.source = base + entry;
  w.produced = total;
  w.reachedBefore |= reached;
}

}  // namespace ostrevane::decoding

#else

namespace ostrevane::decoding {

void WalkSizesVbmi(SizeWalk&, const uint8_t*) {}

}  // namespace ostrevane::decoding

#endif
