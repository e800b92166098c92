// The decoder's paths in one table: each path's name, whether this CPU
// runs it, its bulk decoder with the reach and read margin that bound it,
// and its decoded-size walk. Adding a path takes an entry in DecoderPath,
// its declarations and row here and in decoder_paths.cpp, and its own file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/format.h"

namespace ostrevane {

// The decoder's paths, slowest first: the same results (bytes and
// statuses) on each, at different speeds. The portable path runs on every
// x86-64 machine; the others are built in unless OSTREVANE_PORTABLE is set
// and run where the CPU has their instructions.
enum class DecoderPath : uint8_t {
  kPortable,  // plain C++ over SSE2's 16-byte moves
  kVbmi,      // AVX-512 with VBMI's byte permutes
};
constexpr size_t kDecoderPathCount = 2;

namespace decoding {

struct DecoderState;
struct SizeWalk;

struct PathEntry {
  const char* name;
  bool (*available)();  // whether this build holds the path and this CPU runs it
  // Decodes tokens while the state's source is below `end` and the output
  // has room for a round of its tokens, and returns at a token boundary
  // with every block moved; the caller decodes the rest one by one. Starts
  // with source < end and at least a block of output decoded; may decode
  // tokens starting up to `reach` bytes past `end` and read up to
  // `readMargin` bytes past it, which the caller keeps inside the stream
  // or readable.
  void (*bulk)(DecoderState& s, const uint8_t* end, uint8_t* output, uint8_t* outputEnd);
  size_t reach;
  size_t readMargin;
  // Walks the sizes of tokens that start before `end`, all of them or up
  // to a token start before `end`, reading at most kStreamSlack bytes past
  // `end`.
  void (*walkSizes)(SizeWalk& w, const uint8_t* end);
};

// The row of an existing path.
const PathEntry& PathOf(DecoderPath path);

// The portable path (decode_portable.cpp, decoded_size.cpp).
void DecodeBulkPortable(DecoderState& s, const uint8_t* end, uint8_t* output, uint8_t* outputEnd);
constexpr size_t kPortableReach = 0;
constexpr size_t kPortableReadMargin = 16;  // a literal's block
void WalkSizesPortable(SizeWalk& w, const uint8_t* end);

// The AVX-512 VBMI path (decode_vbmi.cpp, decoded_size_vbmi.cpp): token
// starts found 64 stream bytes at a time. In builds without it these are
// never called.
void DecodeBulkVbmi(DecoderState& s, const uint8_t* end, uint8_t* output, uint8_t* outputEnd);
constexpr size_t kVbmiReach = 64;
constexpr size_t kVbmiReadMargin = 192;
// The stream bytes of one of its rounds, and the output room it needs to
// run one: a stream byte yields at most kMaxExpansion output bytes, and
// the last token's block ends a block past its output (decode_vbmi.cpp
// proves the bound).
constexpr size_t kVbmiRoundBytes = 512;
constexpr size_t kVbmiRoundRoom = kVbmiRoundBytes * kMaxExpansion + kBlockBytes;
void WalkSizesVbmi(SizeWalk& w, const uint8_t* end);

}  // namespace decoding
}  // namespace ostrevane
