// The AVX-512 VBMI bulk decoder: token starts found 64 stream bytes at a
// time by pointer doubling with byte permutes, so parsing no longer waits
// on a chain from token to token. Compiled for those instructions through
// target attributes on this file's functions alone; the path table runs
// it only where the CPU reports them.
#include "platform/cpu.h"
#include "stream/decode_step.h"
#include "stream/decoder_paths.h"

#if OSTREVANE_HAS_VBMI
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start some results from an undefined
// register, which its flow analysis reports as uninitialised use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cassert>
#include <cstring>
#include <type_traits>

#include "stream/token_starts_vbmi.h"

namespace ostrevane::decoding {
namespace {

// Windows are found a round at a time, then their tokens parsed in one
// flat loop; a round of 8 holds about 200 tokens of text (1.04-1.05x on
// text and machine code over 4, same process; 6 and 16 slower).
constexpr size_t kWindowsPerRound = 8;
constexpr size_t kRoundBytes = kWindowsPerRound * kWindow;
static_assert(kRoundBytes == kVbmiRoundBytes);
// The output room a round's tokens need, past the output position of its
// first token (kVbmiRoundRoom, which the small-destination block in
// decoder.cpp is sized from). A round's tokens all start inside its
// kRoundBytes bytes, and each one but the last moves the output by at most
// kMaxExpansion bytes per stream byte up to the next token's start: a
// match takes 2 to 4 bytes and moves it 4 to 16, a literal header of
// count c takes c + 1 bytes and moves it c. That holds for any bytes, not
// only well-formed streams. So the last token's output position lies at
// most kMaxExpansion * (kRoundBytes - 1) past the first's, and its block
// ends kBlockBytes past that: 4104 <= kRoundBytes * kMaxExpansion +
// kBlockBytes = 4112. Checked per round in builds with assertions.
constexpr size_t kRoundRoom = kVbmiRoundRoom;
static_assert(kMaxExpansion * (kRoundBytes - 1) + kBlockBytes <= kRoundRoom);
// Moves trail the parse by at least this many tokens, so each block's
// source has been fetched well before it is copied: 128 measured 1.15x
// on text and 1.11x on machine code over 64 (0.96x on zeros, whose
// sources are near); with 32-bit block sources, 192 measured 1.05-1.09x
// over 128 on whole files (0.98x in cache), 256 less.
constexpr size_t kLag = 192;
// Moves go this many to a step, so the loop's own work is shared: 1.04x
// on text for 4 over one to a step; 8 over 4, 1.02-1.04x in cache and
// even out of it.
constexpr size_t kMovesPerStep = 8;
// A round with fewer tokens than this is sparse (over 5 bytes a token);
// full literal runs then go four at a time, or where there are none the
// vector parser goes on through sparse rounds for this many bytes before
// it looks for them again.
constexpr size_t kSparseRound = 12 * kWindowsPerRound;
constexpr ptrdiff_t kSparseStretch = 4096;

// A round's token starts, found ahead of their parsing: offsets from the
// round's first byte in stream order, with room for a window's 64 past
// the last and for the parse's 32-lane load.
struct Round {
  alignas(64) uint16_t starts[kRoundBytes + kWindow];
  unsigned count;
  unsigned bytes;  // its windows' bytes: kRoundBytes, less in a last round
};
// A parse call's tokens start at most this far past its first: their
// 4-byte words lie in the 128 bytes it loads there.
constexpr unsigned kLastWordStart = 2 * kWindow - 4;

// The parsed blocks of the tokens not yet moved, in stream order, with
// room for a round past kCompactAt; they move to the front when the parse
// passes it. A block goes to `output + to`: 32-bit offsets, as the lanes
// compute them, take one store per call. It comes from `output + from`
// too where the stream lies within 2 GiB of the output (nearly always:
// the program maps both files), else from the address `from`: 32-bit
// sources measured 1.13-1.19x over addresses on every file, in cache and
// out (half the lists' bytes, no widening).
constexpr size_t kCompactAt = 512;
constexpr size_t kParsedRoom = kCompactAt + kLag + kRoundBytes + 16;
template <bool kNear>
struct Parsed {
  using Source = std::conditional_t<kNear, int32_t, const uint8_t*>;
  alignas(64) Source from[kParsedRoom];
  alignas(64) uint32_t to[kParsedRoom];
};
inline const uint8_t* BlockSource(const uint8_t* output, int32_t from) { return output + from; }
inline const uint8_t* BlockSource(const uint8_t*, const uint8_t* from) { return from; }

// Whether every stream byte from `source` to `end` and its read margin
// lies less than 2 GiB from `output`, so its offset from there fits 32
// bits (as every decoded position does).
inline bool NearOutput(const uint8_t* source, const uint8_t* end, const uint8_t* output) {
  const auto offset = [&](const uint8_t* p) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(output));
  };
  constexpr int64_t kLimit = int64_t{1} << 31;
  return offset(source) >= -kLimit && offset(end) < kLimit - static_cast<int64_t>(kVbmiReadMargin);
}

// A round whose matches all reach back less than this (1 MiB, a core's
// second-level cache) moves its blocks without fetching their sources
// ahead: they are in cache, and the fetches were a third of the moves'
// work (1 MiB of source and of prose in cache 1.15-1.18x; whole files,
// where nearly every round holds a farther match, unchanged).
constexpr uint32_t kFarDistance = 1u << 20;

// Parses up to 16 tokens of a window at once: lanes t < `valid` take the
// tokens at offsets starts[first + t]. Writes each token's block source
// and destination at `from` and `to` (16 entries each; those past `valid`
// are overwritten later), advances `produced` (bytes before the first
// token, in every lane) past them and notes irregular matches as
// ParseTokenAt does. Returns the lanes holding a match from at least
// kFarDistance back. All bytes read lie in the 128 at `window`.
struct LaneState {
  __m512i produced;      // bytes decoded before the next token, in every lane
  __mmask16 irregular;   // sticky
};

template <typename Source>
OSTREVANE_VBMI inline __mmask16 ParseLanes(const uint8_t* window, __m512i low, __m512i high, __m512i startBytes,
                                           unsigned first, unsigned valid, const uint8_t* output, LaneState& st,
                                           Source* from, uint32_t* to) {
  const __mmask16 lanes = static_cast<__mmask16>((1u << valid) - 1);  // valid is 1 to 16
  const TokenLanes t = ParseTokenLanes(low, high, startBytes, first, lanes);
  const __mmask16 match = t.match;
  const __m512i value = t.value, length = t.length, advance = t.advance, sum = t.sum;
  const __m512i produced = _mm512_sub_epi32(_mm512_add_epi32(st.produced, sum), advance);
  // Regular matches have length <= distance <= produced (produced >= 16).
  st.irregular |= _mm512_mask_cmpgt_epu32_mask(match, _mm512_sub_epi32(value, length),
                                               _mm512_sub_epi32(produced, length));
  const __m512i distance = _mm512_min_epu32(value, produced);
  const __mmask16 far = _mm512_mask_cmpge_epu32_mask(match, distance, _mm512_set1_epi32(kFarDistance));
  _mm512_storeu_si512(to, produced);
  // A match's block from the output's start, a literal's from the byte
  // after its header at `window`.
  const __m512i start = _mm512_srli_epi32(t.startInLane, 24);
  if constexpr (std::is_same_v<Source, int32_t>) {
    // Both as offsets from the output (NearOutput holds).
    const int32_t literals = static_cast<int32_t>(reinterpret_cast<uintptr_t>(window + 1) -
                                                  reinterpret_cast<uintptr_t>(output));
    const __m512i literal = _mm512_add_epi32(start, _mm512_set1_epi32(literals));
    _mm512_storeu_si512(from, _mm512_mask_sub_epi32(literal, match, produced, distance));
  } else {
    // Picked in 32 bits, then widened and added to their base.
    const __m512i offset = _mm512_mask_sub_epi32(start, match, produced, distance);
    const __m512i outputBase = _mm512_set1_epi64(static_cast<long long>(reinterpret_cast<uintptr_t>(output)));
    const __m512i literalBase = _mm512_set1_epi64(static_cast<long long>(reinterpret_cast<uintptr_t>(window + 1)));
    // The second half only when the lanes reach it (a window of literal
    // runs holds 4 tokens).
    for (int half = 0; half < (valid > 8 ? 2 : 1); ++half) {
      const __mmask8 m = static_cast<__mmask8>(match >> (8 * half));
      const __m256i part = half == 0 ? _mm512_castsi512_si256(offset) : _mm512_extracti64x4_epi64(offset, 1);
      const __m512i base = _mm512_mask_blend_epi64(m, literalBase, outputBase);
      _mm512_storeu_si512(from + 8 * half, _mm512_add_epi64(base, _mm512_cvtepu32_epi64(part)));
    }
  }
  st.produced = _mm512_add_epi32(st.produced, _mm512_permutexvar_epi32(_mm512_set1_epi32(15), sum));
  return far;
}

}  // namespace

namespace {

// A match token of two bytes repeated 32 times fills 64 stream bytes: a
// run of one byte, or of a short period, is written so. The token at
// `at`, read as 16 bits, when the 64 bytes there are 32 copies of it and
// it is a regular 2-byte match `produced` bytes into the output; else 0
// (never a 2-byte match). Reads the 64 bytes at `at`.
constexpr unsigned kRepeatedTokens = kWindow / 2;
constexpr uint64_t kFourRepeats = 0x0001000100010001ull;  // times a 16-bit value
OSTREVANE_VBMI inline uint32_t RepeatedMatchAt(const uint8_t* at, size_t produced) {
  const uint32_t token = Load16(at);
  const __m512i bytes = _mm512_loadu_si512(at);
  const bool repeated = _mm512_cmpneq_epi16_mask(bytes, _mm512_set1_epi16(static_cast<short>(token))) == 0;
  const uint32_t length = (token & kLengthFieldMask) + 4;
  const uint32_t distance = token >> kDistanceShift;
  const bool regular = (token & kSizeFieldMask) == 1 && distance >= length && distance <= produced;
  return repeated && regular ? token : 0;
}

// Invariants at the top of each round: s.source is a token start, `entry`
// bytes past the round's first byte `base`; the round holds
// kWindowsPerRound windows, or in the stretch's last round as many as
// start before `end` (their tokens went one by one before: 4 KiB streams
// 0.98-1.14x, zeros' 550-byte ones 1.5x); every window of the round starts
// before `end`, so the caller keeps 192 bytes from it readable (the
// window, the literal blocks of its tokens, and the 128 bytes a parse call
// loads at a start inside it) and the round's tokens lie inside the
// stream; the output has room for the round's tokens, and fewer than
// 2^31 bytes are decoded, so 32-bit lanes hold every position. Windows depend on each other only
// through their exit offset, and the next round is found before this one
// is parsed, so the permutes' latency overlaps the parsing. Parsing reads
// only the stream, so it runs ahead of the moves; the moves go in stream
// order, kLag tokens behind, each fetching the block kLag tokens ahead,
// so a match reads exactly what one-by-one decoding would have written.
//
// Returns why it stopped: after a sparse round that starts at or past
// `sparseFrom`, or before 32 repeats of
// a 2-byte match, with the round after it found but not parsed (s.source
// is its first token); or at the end or the output's room.
enum class StretchEnd { kEnd, kSparse, kRepeated };
template <bool kNear>
OSTREVANE_VBMI StretchEnd DecodeDenseStretch(DecoderState& state, const uint8_t* end, uint8_t* output,
                                             uint8_t* outputEnd, const uint8_t* sparseFrom) {
  DecoderState s = state;
  Parsed<kNear> parsed;
  size_t parsedCount = 0;
  size_t moved = 0;
  Round rounds[2];
  const uint8_t* base = s.source;  // the first byte of the round being parsed
  unsigned entry = 0;              // the first start of the next round to find, from its first byte
  // Finds the round at `round`, which starts before `end`: its windows
  // that start before `end`, up to kWindowsPerRound.
  auto findRound = [&](const uint8_t* round, Round& r) OSTREVANE_VBMI {
    const size_t left = static_cast<size_t>(end - round);
    const unsigned windows =
        left >= kRoundBytes ? kWindowsPerRound : static_cast<unsigned>((left + kWindow - 1) / kWindow);
    unsigned count = 0;
    for (unsigned w = 0; w < windows; ++w) {
      const WindowStarts found = FindStarts(round + w * kWindow, entry);
      // The window's starts widened to 16 bits, from the round's first
      // byte; the lanes past its count are overwritten by the next window.
      const __m512i offset = _mm512_set1_epi16(static_cast<short>(w * kWindow));
      const __m512i first32 = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(found.starts));
      const __m512i last32 = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(found.starts, 1));
      _mm512_storeu_si512(r.starts + count, _mm512_add_epi16(first32, offset));
      _mm512_storeu_si512(r.starts + count + 32, _mm512_add_epi16(last32, offset));
      count += found.count;
      entry = found.exit;
    }
    r.count = count;
    r.bytes = windows * kWindow;
  };
  auto roundFits = [&](const uint8_t* round) { return round < end; };
  auto roomFor = [&](const uint8_t* out) {
    return static_cast<size_t>(outputEnd - out) >= kRoundRoom &&
           static_cast<size_t>(out - output) < (size_t{1} << 31);
  };
  if (!roundFits(base) || !roomFor(s.out)) return StretchEnd::kEnd;
  StretchEnd why = StretchEnd::kEnd;
  LaneState lanes{_mm512_set1_epi32(static_cast<int>(s.out - output)), 0};
  unsigned current = 0;
  findRound(base, rounds[current]);
  for (;;) {
    const uint8_t* const next = base + kRoundBytes;
    const bool more = roundFits(next);
    const unsigned entryOfNext = entry;
    if (more) findRound(next, rounds[current ^ 1]);
    const Round& r = rounds[current];
    [[maybe_unused]] const size_t roundOut = static_cast<size_t>(s.out - output);
    [[maybe_unused]] const size_t roundFirst = parsedCount;
    __mmask16 farSeen = 0;
    // Each call parses the next 16 tokens, across window boundaries, or
    // fewer where they spread over more than the 128 bytes it loads at the
    // first of them (at most round + 511 + 128, inside the read margin).
    for (unsigned i = 0; i < r.count;) {
      const unsigned first = r.starts[i];
      const __m512i offsets = _mm512_sub_epi16(_mm512_loadu_si512(r.starts + i),
                                               _mm512_set1_epi16(static_cast<short>(first)));
      const unsigned left = r.count - i;
      // Where the next 16 tokens lie within reach (nearly every call in
      // dense rounds) a predicted branch takes all 16, so the next call's
      // start does not wait on this one's compare and count; starts
      // ascend, so the 16th's offset bounds them all.
      unsigned valid = 16;
      if (left < 16 || r.starts[i + 15] - first > kLastWordStart) [[unlikely]] {
        const __mmask32 tokens = left >= 16 ? 0xFFFF : (1u << left) - 1;
        const __mmask32 near = _mm512_mask_cmple_epu16_mask(tokens, offsets, _mm512_set1_epi16(kLastWordStart));
        valid = static_cast<unsigned>(__builtin_popcount(near));  // a prefix, at least the first
      }
      const __m512i startBytes = _mm512_castsi256_si512(_mm512_cvtepi16_epi8(offsets));
      const uint8_t* const at = base + first;
      farSeen |= ParseLanes(at, _mm512_loadu_si512(at), _mm512_loadu_si512(at + kWindow), startBytes, 0, valid,
                            output, lanes, parsed.from + parsedCount, parsed.to + parsedCount);
      parsedCount += valid;
      i += valid;
    }
    // Every block of the round ends inside the room roomFor checked; the
    // last one ends farthest.
    assert(parsedCount == roundFirst || parsed.to[parsedCount - 1] + kBlockBytes - roundOut <= kRoundRoom);
    const size_t roundTokens = r.count;
    s.source = base + r.bytes + entryOfNext;
    s.out = output + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(lanes.produced)));
    if (parsedCount > moved + kLag) {
      const size_t stop = parsedCount - kLag;
      // The blocks fetched ahead are mostly this round's, so its far
      // matches decide whether to fetch.
      auto move = [&](size_t i, bool fetch) {
        if (fetch) {
          PrefetchRead(BlockSource(output, parsed.from[i + kLag]));
          PrefetchRead(BlockSource(output, parsed.from[i + kLag]) + 15);
        }
        Copy16(output + parsed.to[i], BlockSource(output, parsed.from[i]));
      };
      if (farSeen != 0) {
        for (; moved + kMovesPerStep <= stop; moved += kMovesPerStep) {
          for (size_t k = 0; k < kMovesPerStep; ++k) move(moved + k, true);
        }
      } else {
        for (; moved + kMovesPerStep <= stop; moved += kMovesPerStep) {
          for (size_t k = 0; k < kMovesPerStep; ++k) move(moved + k, false);
        }
      }
      for (; moved < stop; ++moved) move(moved, true);
    }
    if (parsedCount >= kCompactAt) {
      const size_t waiting = parsedCount - moved;
      std::memmove(parsed.from, parsed.from + moved, waiting * sizeof parsed.from[0]);
      std::memmove(parsed.to, parsed.to + moved, waiting * sizeof parsed.to[0]);
      parsedCount = waiting;
      moved = 0;
    }
    if (!more || !roomFor(s.out)) break;
    if (roundTokens < kSparseRound && base >= sparseFrom) {
      why = StretchEnd::kSparse;
      break;
    }
    // The next round's first 64 bytes lie inside it. Its first 8 bytes
    // decide first, at the cost of a scalar comparison per round (the
    // full test in every round measured 0.98x on machine code).
    if (Load64(s.source) == Load16(s.source) * kFourRepeats &&
        RepeatedMatchAt(s.source, static_cast<size_t>(s.out - output)) != 0) {
      why = StretchEnd::kRepeated;
      break;
    }
    base = next;
    current ^= 1;
  }
  // The last kLag blocks and more, nearly all of a short stream's: as
  // many to a step as above (4 KiB calls 1.05-1.13x over one at a time).
  for (; moved + kMovesPerStep <= parsedCount; moved += kMovesPerStep) {
    for (size_t k = 0; k < kMovesPerStep; ++k) {
      Copy16(output + parsed.to[moved + k], BlockSource(output, parsed.from[moved + k]));
    }
  }
  for (; moved < parsedCount; ++moved) Copy16(output + parsed.to[moved], BlockSource(output, parsed.from[moved]));
  s.irregular |= -static_cast<uintptr_t>(lanes.irregular != 0);
  state = s;
  return why;
}

}  // namespace

namespace {

// Four full literal runs (a header of count 15 every 16 bytes) fill 64
// stream bytes with 60 output bytes: incompressible input is written so.
constexpr uint64_t kFullRunHeaders = 0x0001000100010001ull;  // their header bytes
constexpr unsigned kFullRunsBytes = 4 * (kLiteralRunMax + 1);    // 64
constexpr unsigned kFullRunsOutput = 4 * kLiteralRunMax;         // 60
// Tokens decoded one by one between groups of full runs before the
// stretch gives up.
constexpr unsigned kOtherTokens = 16;

// Decodes a stretch of literal runs: while the next 64 stream bytes are
// four full runs, one permute drops their headers and one 64-byte store
// writes their 60 bytes (and 4 spill bytes, which the next token's block
// overwrites); other tokens are decoded one by one, up to kOtherTokens in
// a row. Returns how many groups of four runs it decoded.
//
// Invariants at each step: s.source < end is a token start; the caller
// keeps 128 bytes from `end` readable, so the 64-byte load at s.source
// stays inside the stream and its readable margin; the output has room
// for 64 bytes plus a block's spill, checked at each step. Every earlier
// block has been moved, so the stores go in stream order.
// Whether the 64 bytes at `at` are four full literal runs.
OSTREVANE_VBMI inline bool StartsWithFullRuns(const uint8_t* at) {
  const __m512i bytes = _mm512_loadu_si512(at);
  const __m512i fullHeader = _mm512_set1_epi8(static_cast<char>(kFullLiteralHeader));
  return (_mm512_cmpeq_epi8_mask(bytes, fullHeader) & kFullRunHeaders) == kFullRunHeaders;
}

OSTREVANE_VBMI size_t DecodeFullRuns(DecoderState& state, const uint8_t* end, uint8_t* output, uint8_t* outputEnd) {
  // Output byte i of the group is stream byte i + i / 15 + 1; the last
  // four lanes take anything (spill).
  alignas(64) static constexpr uint8_t kDropHeaders[64] = {
      1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23,
      24, 25, 26, 27, 28, 29, 30, 31, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
      47, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 63, 63, 63, 63};
  const __m512i dropHeaders = _mm512_load_si512(kDropHeaders);
  const __m512i fullHeader = _mm512_set1_epi8(static_cast<char>(kFullLiteralHeader));
  DecoderState s = state;
  size_t groups = 0;
  unsigned others = 0;
  while (s.source < end && static_cast<size_t>(outputEnd - s.out) >= kFullRunsBytes + kOutputSpill) {
    const __m512i bytes = _mm512_loadu_si512(s.source);
    const uint64_t headers = _mm512_cmpeq_epi8_mask(bytes, fullHeader) & kFullRunHeaders;
    if (headers == kFullRunHeaders) {
      _mm512_storeu_si512(s.out, _mm512_permutexvar_epi8(dropHeaders, bytes));
      s.source += kFullRunsBytes;
      s.out += kFullRunsOutput;
      ++groups;
      others = 0;
    } else {
      if (++others > kOtherTokens) break;
      DecodeToken(s, output, outputEnd);
    }
  }
  state = s;
  return groups;
}

// Decodes 32 repeats of a 2-byte match at a time while they last: the
// blocks move in stream order from a fixed distance back, with no parse.
//
// Invariants at each step: s.source < end, and the caller keeps 128 bytes
// from `end` readable, so the 64-byte load at s.source stays inside the
// stream and its readable margin; the output has room for 32 blocks of 16
// bytes; the match is regular (length <= distance <= bytes produced), so
// each block reads from `output` on and its first `length` bytes are
// decoded ones (the rest, spill, the next block overwrites). Every
// earlier block has been moved.
OSTREVANE_VBMI void DecodeRepeatedMatches(DecoderState& state, const uint8_t* end, uint8_t* output,
                                          uint8_t* outputEnd) {
  DecoderState s = state;
  while (s.source < end && static_cast<size_t>(outputEnd - s.out) >= kRepeatedTokens * kBlockBytes + kOutputSpill) {
    const uint32_t token = RepeatedMatchAt(s.source, static_cast<size_t>(s.out - output));
    if (token == 0) break;
    const size_t length = (token & kLengthFieldMask) + 4;
    const size_t distance = token >> kDistanceShift;
    for (unsigned k = 0; k < kRepeatedTokens; ++k, s.out += length) Copy16(s.out, s.out - distance);
    s.source += kWindow;
  }
  state = s;
}

}  // namespace

// Tokens go through the vector parser. After a sparse round (a stretch of
// literal runs, where a window holds few tokens) full literal runs go
// four at a time while they last; where there were none, the vector
// parser takes the next kSparseStretch bytes whatever their density
// (the portable loop took 64 KiB there before: over lz4 -9, binary.so
// 0.70 -> 0.79, python.tar 0.86 -> 0.92, packages.db 0.68 -> 0.77, 1 MiB
// of prose in cache 0.88 -> 1.21; 64 KiB stretches gained less). Repeats
// of one 2-byte match go 32 at a time. Then the vector parser tries again.
OSTREVANE_VBMI void DecodeBulkVbmi(DecoderState& s, const uint8_t* end, uint8_t* output, uint8_t* outputEnd) {
  // The lanes' regular-distance test needs a block decoded.
  assert(s.source < end && s.out - output >= static_cast<ptrdiff_t>(kBlockBytes));
  const bool nearSources = NearOutput(s.source, end, output);
  // A stream of incompressible bytes starts with full literal runs: they
  // go four at a time from the first, not after a sparse round parsed
  // and the next one found. Any other start is sparse too, having no
  // history to match: the vector parser takes its first kSparseStretch
  // bytes whatever their density, as where the full runs found none,
  // rather than the full runs' loop going token by token there (4 KiB
  // calls 0.93-0.97x).
  const uint8_t* sparseFrom = end - s.source > kSparseStretch ? s.source + kSparseStretch : end;
  if (StartsWithFullRuns(s.source)) {
    DecodeFullRuns(s, end, output, outputEnd);
    if (s.source >= end) return;
    sparseFrom = s.source;
  }
  for (;;) {
    const StretchEnd why = nearSources ? DecodeDenseStretch<true>(s, end, output, outputEnd, sparseFrom)
                                       : DecodeDenseStretch<false>(s, end, output, outputEnd, sparseFrom);
    switch (why) {
      case StretchEnd::kEnd: return;
      case StretchEnd::kSparse:
        sparseFrom = s.source;
        if (DecodeFullRuns(s, end, output, outputEnd) == 0) {
          sparseFrom = end - s.source > kSparseStretch ? s.source + kSparseStretch : end;
        }
        break;
      case StretchEnd::kRepeated: DecodeRepeatedMatches(s, end, output, outputEnd); break;
    }
  }
}

}  // namespace ostrevane::decoding

#else

namespace ostrevane::decoding {

// Never called: the path table reports the path unavailable.
void DecodeBulkVbmi(DecoderState& s, const uint8_t* end, uint8_t* output, uint8_t* outputEnd) {
  DecodeBulkPortable(s, end, output, outputEnd);
}

}  // namespace ostrevane::decoding

#endif
