// The portable bulk decoder: plain C++ over SSE2's 16-byte moves, for
// every x86-64 machine.
#include <cassert>

#include "stream/decode_step.h"

namespace ostrevane::decoding {
namespace {

// The output's room is checked once per this many tokens: a token moves
// the output by at most 16 bytes.
constexpr size_t kTokensPerCheck = 64;
constexpr size_t kRoomPerCheck = kTokensPerCheck * kBlockBytes + kOutputSpill;
// Each block moves this many tokens after it was parsed and its source
// fetched: the encoder takes the farthest occurrence, often megabytes
// back, so these fetches are what the decoder waits on. A power of two.
constexpr size_t kLag = 64;

}  // namespace

// Software-pipelined: each step parses one token, fetches its block's
// source, and moves the block parsed kLag steps before, so the fetches,
// the token-to-token chain and the moves overlap. The ring starts with
// kLag moves of a scratch block onto itself, so no step tests for them.
//
// Invariants at each step: s.source < end is a token start, which may be
// read 16 bytes on; the output has room for the tokens up to the next
// check. Parsing reads only the stream, so it runs ahead of the moves;
// the moves go in stream order, so a match reads exactly what one-by-one
// decoding would have written.
void DecodeBulkPortable(DecoderState& state, const uint8_t* end, uint8_t* output, uint8_t* outputEnd) {
  // The regular-distance test of ParseTokenAt<true> needs a block decoded.
  assert(state.source < end && state.out - output >= static_cast<ptrdiff_t>(kBlockBytes));
  DecoderState s = state;
  uint8_t scratch[kBlockBytes] = {};
  const uint8_t* from[kLag];
  uint8_t* to[kLag];
  for (size_t i = 0; i < kLag; ++i) {
    from[i] = scratch;
    to[i] = scratch;
  }
  size_t step = 0;
  auto decodeStep = [&] {
    const size_t slot = step % kLag;
    Copy16(to[slot], from[slot]);
    const TokenMove m = ParseTokenAt<true>(s, s.source, output);
    PrefetchRead(m.copySource);
    PrefetchRead(m.copySource + 15);
    from[slot] = m.copySource;
    to[slot] = s.out;
    Advance(s, m);
    ++step;
  };
  while (s.source < end && static_cast<size_t>(outputEnd - s.out) >= kRoomPerCheck) {
    // A token moves the stream by at most 16 bytes, so with more than a
    // check's worth of them left every token of these steps starts before
    // `end` and the steps skip that test (1.02-1.04x on text and machine
    // code).
    if (static_cast<size_t>(end - s.source) > kTokensPerCheck * kBlockBytes) {
      for (size_t t = 0; t < kTokensPerCheck; ++t) decodeStep();
    } else {
      for (size_t t = 0; t < kTokensPerCheck && s.source < end; ++t) decodeStep();
    }
  }
  for (size_t i = 0; i < kLag; ++i, ++step) Copy16(to[step % kLag], from[step % kLag]);
  state = s;
}

}  // namespace ostrevane::decoding
