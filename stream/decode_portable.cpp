// The portable bulk decoder: plain C++ over SSE2's 16-byte moves, for
// every x86-64 machine.
#include "stream/decode_step.h"

namespace ostrevane::decoding {
namespace {

// Output capacity checks happen once per this many tokens: a token moves
// the output by at most 16 bytes, so a block of them needs at most
// kTokensPerCheck * 16 bytes of room plus the last block's spill.
constexpr size_t kTokensPerCheck = 32;
constexpr size_t kRoomPerCheck = kTokensPerCheck * kBlockBytes + kOutputSpill;

// The parsed moves of up to kTokensPerCheck tokens.
struct Batch {
  const uint8_t* from[kTokensPerCheck];
  uint8_t* to[kTokensPerCheck];
  size_t count;
};

// Parses up to kTokensPerCheck tokens, fetching each block's source ahead.
// The encoder takes the farthest occurrence, often megabytes back, so
// these fetches are what the decoder waits on; parsing a batch ahead of
// the moves lets them overlap. Parsing reads only the stream, never the
// output, so it may run ahead of the moves. Room for the whole batch was
// checked by the caller.
inline void ParseBatch(DecoderState& state, const uint8_t* end, const uint8_t* outputStart, Batch& b) {
  // A local copy keeps the token-to-token chain in registers.
  DecoderState s = state;
  size_t count = 0;
  for (; count < kTokensPerCheck && s.source < end; ++count) {
    const TokenMove m = ParseTokenAt<true>(s, s.source, outputStart);
    // One fetch per block, at its start: also fetching its last byte (a
    // second line for one block in four) measured slower in
    // bench/decode_bench.
    PrefetchRead(m.copySource);
    b.from[count] = m.copySource;
    b.to[count] = s.out;
    Advance(s, m);
  }
  b.count = count;
  state = s;
}

// Moves a parsed batch's blocks in stream order, so a match that copies
// output of an earlier token sees it exactly as one-by-one decoding would.
inline void MoveBatch(const Batch& b) {
  for (size_t i = 0; i < b.count; ++i) Copy16(b.to[i], b.from[i]);
}

}  // namespace

// Two batches in flight: the next batch is parsed (and its sources
// fetched) before the current one's blocks move. Each parse is preceded by
// the room check for its whole batch.
void DecodeBulkPortable(DecoderState& s, const uint8_t* end, uint8_t* output, uint8_t* outputEnd) {
  Batch batches[2];
  Batch* pending = nullptr;
  while (s.source < end && static_cast<size_t>(outputEnd - s.out) >= kRoomPerCheck) {
    Batch* next = (pending == &batches[0]) ? &batches[1] : &batches[0];
    ParseBatch(s, end, output, *next);
    if (pending != nullptr) MoveBatch(*pending);
    pending = next;
  }
  if (pending != nullptr) MoveBatch(*pending);
}

}  // namespace ostrevane::decoding
