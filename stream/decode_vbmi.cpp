// The AVX-512 VBMI bulk decoder: token starts found 64 stream bytes at a
// time by pointer doubling with byte permutes, so parsing no longer waits
// on a chain from token to token. Compiled for those instructions through
// target attributes on this file's functions alone; the dispatcher runs it
// only where cpuid reports them.
#include "stream/decode_step.h"

#if defined(__x86_64__) && !defined(OSTREVANE_PORTABLE)
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start some results from an undefined
// register, which its flow analysis reports as uninitialised use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstring>

#define OSTREVANE_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace ostrevane::decoding {
namespace {

constexpr size_t kWindow = 64;
// Windows are found a round at a time, then their tokens parsed in one
// flat loop; a round of 4 holds about 100 tokens of text.
constexpr size_t kWindowsPerRound = 4;
constexpr size_t kRoundBytes = kWindowsPerRound * kWindow;
// A window holds at most 64 tokens, each moving the output by at most 16.
constexpr size_t kRoundRoom = kRoundBytes * kBlockBytes + kOutputSpill;
// Moves trail the parse by at least this many tokens, so each block's
// source has been fetched well before it is copied.
constexpr size_t kLag = 64;
// A round with fewer tokens than this is sparse (over 5 bytes a token);
// the portable loop then takes this many bytes.
constexpr size_t kSparseRound = 48;
constexpr ptrdiff_t kSparseStretch = 65536;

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
  __m512i starts;   // lanes below `count`: start offsets; the rest 64 or more
  unsigned count;   // starts inside the window, 1 to 64
  unsigned exit;    // the first start past the window, minus 64 (0 to 15)
};

OSTREVANE_VBMI inline WindowStarts FindStarts(const uint8_t* window, unsigned entry) {
  const __m512i iota = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45,
                                       44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26,
                                       25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                       5, 4, 3, 2, 1, 0);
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

// A round's windows, found ahead of their parsing.
struct Round {
  alignas(64) uint8_t starts[kWindowsPerRound][kWindow];
  unsigned counts[kWindowsPerRound];
};

// The parsed blocks of the tokens not yet moved, in stream order, with
// room for a round past kCompactAt; they move to the front when the parse
// passes it.
constexpr size_t kCompactAt = 512;
constexpr size_t kParsedRoom = kCompactAt + kLag + kRoundBytes + 16;
struct Parsed {
  alignas(64) const uint8_t* from[kParsedRoom];
  alignas(64) uint8_t* to[kParsedRoom];
};

// Parses up to 16 tokens of a window at once: lanes t < `valid` take the
// tokens at offsets starts[first + t]. Writes each token's block source
// and destination at `from` and `to` (16 entries each; those past `valid`
// are overwritten later), advances `produced` (bytes before the first
// token, in every lane) past them and notes irregular matches as
// ParseBlockAt does. All bytes read lie in the 128 at `window`.
struct LaneState {
  __m512i produced;      // bytes decoded before the next token, in every lane
  __mmask16 irregular;   // sticky
};

OSTREVANE_VBMI inline void ParseLanes(const uint8_t* window, __m512i low, __m512i high, __m512i startBytes,
                                      unsigned first, unsigned valid, const uint8_t* output, LaneState& st,
                                      const uint8_t** from, uint8_t** to) {
  // Byte 4t + j of the index: starts[first + t] + j, so the permute
  // gathers each token's 4-byte word into its dword lane.
  const __m512i spread = _mm512_add_epi8(
      _mm512_set1_epi8(static_cast<char>(first)),
      _mm512_set_epi8(15, 15, 15, 15, 14, 14, 14, 14, 13, 13, 13, 13, 12, 12, 12, 12, 11, 11, 11, 11, 10, 10, 10, 10,
                      9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2,
                      1, 1, 1, 1, 0, 0, 0, 0));
  const __m512i startInLane = _mm512_permutexvar_epi8(spread, startBytes);
  const __m512i wordIndex = _mm512_add_epi8(startInLane, _mm512_set1_epi32(0x03020100));
  const __m512i raw = _mm512_permutex2var_epi8(low, wordIndex, high);
  const __mmask16 lanes = static_cast<__mmask16>((1u << valid) - 1);  // valid is 1 to 16
  const __m512i three = _mm512_set1_epi32(3);
  const __m512i sizeField = _mm512_and_si512(raw, three);
  const __mmask16 match = _mm512_mask_test_epi32_mask(lanes, raw, three);
  // The token's own bytes: 0xFFFFFFFF >> 8 * (3 - size field).
  const __m512i cut = _mm512_slli_epi32(_mm512_sub_epi32(three, sizeField), 3);
  const __m512i word = _mm512_and_si512(raw, _mm512_srlv_epi32(_mm512_set1_epi32(-1), cut));
  const __m512i value = _mm512_srli_epi32(word, kDistanceShift);  // count or distance
  const __m512i length = _mm512_add_epi32(_mm512_and_si512(raw, _mm512_set1_epi32(kLengthFieldMask)),
                                          _mm512_set1_epi32(4));
  const __m512i advance = _mm512_maskz_mov_epi32(lanes, _mm512_mask_blend_epi32(match, value, length));
  // Inclusive prefix sum of the advances across the 16 lanes.
  const __m512i zero = _mm512_setzero_si512();
  __m512i sum = advance;
  sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 15));
  sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 14));
  sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 12));
  sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 8));
  const __m512i produced = _mm512_sub_epi32(_mm512_add_epi32(st.produced, sum), advance);
  // Regular matches have length <= distance <= produced (produced >= 16).
  st.irregular |= _mm512_mask_cmpgt_epu32_mask(match, _mm512_sub_epi32(value, length),
                                               _mm512_sub_epi32(produced, length));
  const __m512i distance = _mm512_min_epu32(value, produced);
  const __m512i matchFrom = _mm512_sub_epi32(produced, distance);  // from the output's start
  const __m512i literalFrom = _mm512_add_epi32(_mm512_srli_epi32(startInLane, 24), _mm512_set1_epi32(1));
  const __m512i outputBase = _mm512_set1_epi64(static_cast<long long>(reinterpret_cast<uintptr_t>(output)));
  const __m512i windowBase = _mm512_set1_epi64(static_cast<long long>(reinterpret_cast<uintptr_t>(window)));
  // The second half only when the lanes reach it (a window of literal
  // runs holds 4 tokens).
  for (int half = 0; half < (valid > 8 ? 2 : 1); ++half) {
    const __mmask8 m = static_cast<__mmask8>(match >> (8 * half));
    const __m256i pick = half == 0 ? _mm512_castsi512_si256(matchFrom) : _mm512_extracti64x4_epi64(matchFrom, 1);
    const __m256i lit = half == 0 ? _mm512_castsi512_si256(literalFrom) : _mm512_extracti64x4_epi64(literalFrom, 1);
    const __m256i dst = half == 0 ? _mm512_castsi512_si256(produced) : _mm512_extracti64x4_epi64(produced, 1);
    const __m512i literalSource = _mm512_add_epi64(windowBase, _mm512_cvtepu32_epi64(lit));
    const __m512i source = _mm512_mask_add_epi64(literalSource, m, outputBase, _mm512_cvtepu32_epi64(pick));
    _mm512_storeu_si512(from + 8 * half, source);
    _mm512_storeu_si512(to + 8 * half, _mm512_add_epi64(outputBase, _mm512_cvtepu32_epi64(dst)));
  }
  st.produced = _mm512_add_epi32(st.produced, _mm512_permutexvar_epi32(_mm512_set1_epi32(15), sum));
}

}  // namespace

namespace {

// Invariants at the top of each round: s.source is a token start, `entry`
// bytes past the round's first byte `base`; every window of the round
// starts before `end`, so the caller keeps 128 bytes from it readable (the
// window, the words and literal blocks of its tokens, and the permutes'
// second table) and the round's tokens lie inside the stream; the output
// has room for the round's tokens, and fewer than 2^31 bytes are decoded,
// so 32-bit lanes hold every position. Windows depend on each other only
// through their exit offset, and the next round is found before this one
// is parsed, so the permutes' latency overlaps the parsing. Parsing reads
// only the stream, so it runs ahead of the moves; the moves go in stream
// order, kLag tokens behind, each fetching the block kLag tokens ahead,
// so a match reads exactly what one-by-one decoding would have written.
//
// Returns true when it stopped after a sparse round, with the round after
// it found but not parsed (s.source is its first token).
OSTREVANE_VBMI bool DecodeDenseStretch(DecoderState& state, const uint8_t* end, uint8_t* output,
                                       uint8_t* outputEnd) {
  DecoderState s = state;
  Parsed parsed;
  size_t parsedCount = 0;
  size_t moved = 0;
  Round rounds[2];
  const uint8_t* base = s.source;  // the first byte of the round being parsed
  unsigned entry = 0;              // the first start of the next round to find, from its first byte
  auto findRound = [&](const uint8_t* round, Round& r) OSTREVANE_VBMI {
    for (unsigned w = 0; w < kWindowsPerRound; ++w) {
      const WindowStarts found = FindStarts(round + w * kWindow, entry);
      _mm512_store_si512(r.starts[w], found.starts);
      r.counts[w] = found.count;
      entry = found.exit;
    }
  };
  auto roundFits = [&](const uint8_t* round) { return end - round > static_cast<ptrdiff_t>(kRoundBytes - kWindow); };
  auto roomFor = [&](const uint8_t* out) {
    return static_cast<size_t>(outputEnd - out) >= kRoundRoom &&
           static_cast<size_t>(out - output) < (size_t{1} << 31);
  };
  if (!roundFits(base) || !roomFor(s.out)) return false;
  bool sparse = false;
  LaneState lanes{_mm512_set1_epi32(static_cast<int>(s.out - output)), 0};
  unsigned current = 0;
  findRound(base, rounds[current]);
  for (;;) {
    const uint8_t* const next = base + kRoundBytes;
    const bool more = roundFits(next);
    const unsigned entryOfNext = entry;
    if (more) findRound(next, rounds[current ^ 1]);
    const Round& r = rounds[current];
    const size_t parsedBefore = parsedCount;
    for (unsigned w = 0; w < kWindowsPerRound; ++w) {
      const uint8_t* const window = base + w * kWindow;
      const __m512i low = _mm512_loadu_si512(window);
      const __m512i high = _mm512_loadu_si512(window + kWindow);
      const __m512i startBytes = _mm512_load_si512(r.starts[w]);
      const unsigned count = r.counts[w];
      for (unsigned first = 0; first < count; first += 16) {
        ParseLanes(window, low, high, startBytes, first, count - first < 16 ? count - first : 16, output, lanes,
                   parsed.from + parsedCount, parsed.to + parsedCount);
        parsedCount += count - first < 16 ? count - first : 16;
      }
    }
    const size_t roundTokens = parsedCount - parsedBefore;
    s.source = next + entryOfNext;
    s.out = output + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(lanes.produced)));
    for (; parsedCount - moved > kLag; ++moved) {
      PrefetchRead(parsed.from[moved + kLag]);
      PrefetchRead(parsed.from[moved + kLag] + 15);
      Copy16(parsed.to[moved], parsed.from[moved]);
    }
    if (parsedCount >= kCompactAt) {
      const size_t waiting = parsedCount - moved;
      std::memmove(parsed.from, parsed.from + moved, waiting * sizeof parsed.from[0]);
      std::memmove(parsed.to, parsed.to + moved, waiting * sizeof parsed.to[0]);
      parsedCount = waiting;
      moved = 0;
    }
    sparse = roundTokens < kSparseRound;
    if (!more || !roomFor(s.out) || sparse) break;
    base = next;
    current ^= 1;
  }
  for (; moved < parsedCount; ++moved) Copy16(parsed.to[moved], parsed.from[moved]);
  s.irregular |= -static_cast<uintptr_t>(lanes.irregular != 0);
  state = s;
  return sparse;
}

}  // namespace

// Dense stretches go through the vector parser; after a sparse round (a
// stretch of literal runs, where a window holds few tokens and costs as
// much as a full one) the portable loop takes the next kSparseStretch
// bytes, then the vector parser tries again.
OSTREVANE_VBMI void DecodeBulkVbmi(DecoderState& s, const uint8_t* end, uint8_t* output, uint8_t* outputEnd) {
  while (DecodeDenseStretch(s, end, output, outputEnd)) {
    DecodeBulkPortable(s, end - s.source > kSparseStretch ? s.source + kSparseStretch : end, output, outputEnd);
  }
}

bool VbmiAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

}  // namespace ostrevane::decoding

#else

namespace ostrevane::decoding {

void DecodeBulkVbmi(DecoderState& s, const uint8_t* end, uint8_t* output, uint8_t* outputEnd) {
  DecodeBulkPortable(s, end, output, outputEnd);
}

bool VbmiAvailable() { return false; }

}  // namespace ostrevane::decoding

#endif
