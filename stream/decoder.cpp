#include "stream/decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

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
  // Sticky: all ones once a match reached before the output or copied a
  // block from less than its own length back. The second kind may read
  // bytes that no token of this pass has written (the destination's old
  // contents); such a stream is decoded again by DecodeExactly.
  uintptr_t irregular;
};

// Parses one token without any branch on its kind: where its 16-byte block
// comes from, and how far it moves the stream and the output. The caller
// guarantees source < stream end, so the 4-byte word and a literal's block
// lie within the stream and its slack.
struct TokenMove {
  const uint8_t* copySource;
  uintptr_t sourceAdvance;
  uintptr_t outAdvance;
};

// How far a token moves the output, by its first byte: a literal header's
// count, or a match's length. One load, off the token-to-token chain, in
// place of the arithmetic on both candidates.
constexpr std::array<uint8_t, 256> kOutAdvance = [] {
  std::array<uint8_t, 256> table{};
  for (uint32_t b = 0; b < 256; ++b) {
    table[b] = static_cast<uint8_t>((b & kSizeFieldMask) == 0 ? b >> 4 : (b & kLengthFieldMask) + 4);
  }
  return table;
}();

inline TokenMove ParseToken(DecoderState& s, const uint8_t* outputStart) {
  const uint32_t raw = Load32(s.source);
  const uint32_t sizeField = raw & kSizeFieldMask;
  const uint32_t word = raw & (0xFFFFFFFFu >> (8 * (3 - sizeField)));  // the token's own bytes
  const bool isMatch = sizeField != 0;
  const uintptr_t value = word >> kDistanceShift;  // count or distance

  // A distance beyond the bytes decoded so far would read before the
  // output; clamp it to the output start and remember the fault. A
  // distance below the match length is remembered too: the block would
  // carry bytes from past the decoded ones into the result.
  const uintptr_t produced = static_cast<uintptr_t>(s.out - outputStart);
  const uintptr_t length = (raw & kLengthFieldMask) + 4;
  s.irregular |= -static_cast<uintptr_t>(isMatch & ((value > produced) | (value < length)));
  const uintptr_t distance = std::min(value, produced);

  // Each move picks between its literal and match candidates with a
  // conditional move rather than an address-wide mask: measured faster
  // with bench/decode_bench. The next token's address depends on the first
  // byte alone (a literal's count is its high nibble), which keeps the
  // token-to-token chain short.
  const uintptr_t first = raw & 0xFF;
  TokenMove m;
  m.copySource = isMatch ? s.out - distance : s.source + 1;
  m.sourceAdvance = isMatch ? uintptr_t{sizeField} + 1 : (first >> 4) + 1;
  m.outAdvance = kOutAdvance[first];
  return m;
}

inline void Advance(DecoderState& s, const TokenMove& m) {
  s.source += m.sourceAdvance;
  s.out += m.outAdvance;
}

// Decodes one token: one 4-byte read, one 16-byte read, one 16-byte write.
// The caller also guarantees out + 16 <= output end.
inline void DecodeToken(DecoderState& s, uint8_t* outputStart) {
  const TokenMove m = ParseToken(s, outputStart);
  Copy16(s.out, m.copySource);
  Advance(s, m);
}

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
    const TokenMove m = ParseToken(s, outputStart);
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

// Decodes every token that starts before `end`. Returns false when the
// output would not fit.
//
// Invariants at the top of each round: s.source < end is tested before
// every token (the loop's only per-token branch); s.out lies in
// [output, outputEnd). Every token advances s.source by 1 to 16 bytes and
// s.out by 0 to 16, and writes s.out[0..15]; a match reads
// s.out - distance with distance clamped to the bytes produced, so no
// read starts before `output`. Token reads reach 16 bytes past the
// token's start, which the caller keeps readable.
bool DecodeTokens(DecoderState& s, const uint8_t* end, uint8_t* output, uint8_t* outputEnd) {
  // Fast path, two batches in flight: the next batch is parsed (and its
  // sources fetched) before the current one's blocks move. Each parse is
  // preceded by the room check for its whole batch.
  Batch batches[2];
  Batch* pending = nullptr;
  while (s.source < end && static_cast<size_t>(outputEnd - s.out) >= kRoomPerCheck) {
    Batch* next = (pending == &batches[0]) ? &batches[1] : &batches[0];
    ParseBatch(s, end, output, *next);
    if (pending != nullptr) MoveBatch(*pending);
    pending = next;
  }
  if (pending != nullptr) MoveBatch(*pending);
  // Careful tail near the end of the output: one check per token.
  while (s.source < end) {
    if (static_cast<size_t>(outputEnd - s.out) < kBlockBytes) return false;
    DecodeToken(s, output);
  }
  return true;
}

DecodeResult Finish(uint64_t decoded, bool reachedBefore, bool cut) {
  if (reachedBefore) return {0, DecodeStatus::kMatchBeforeOutput};
  if (cut) return {0, DecodeStatus::kTruncated};
  if (decoded > kMaxDecodedSize) return {0, DecodeStatus::kOutputTooLarge};
  return {decoded, DecodeStatus::kOk};
}

// The bytes at `s`, as far as a token reads them: the 4-byte word and a
// literal's 16-byte block, the bytes at or past `readableEnd` read as zero.
struct TokenBytes {
  uint8_t b[1 + kBlockBytes];
};

inline TokenBytes ReadTokenBytes(const uint8_t* s, const uint8_t* readableEnd) {
  TokenBytes t{};
  const size_t available = static_cast<size_t>(readableEnd - s);
  std::memcpy(t.b, s, std::min(available, sizeof t.b));
  return t;
}

// Decodes token by token as if the output had been zeroed before: a block
// that reaches past every byte this pass has written reads zeros there,
// which are first stored at those places. Every output byte then depends on
// the stream alone, whatever the buffer held. Slow (a check and a copy per
// token), for the streams the fast loop marks irregular; it also settles
// their status, by the fast loop's rules.
DecodeResult DecodeExactly(const uint8_t* stream, uint32_t streamLength, const uint8_t* readableEnd,
                           uint8_t* output, size_t outputCapacity) {
  const uint8_t* const end = stream + streamLength;
  const uint8_t* source = stream;
  size_t out = 0;
  size_t written = 0;  // every byte below this was written by this pass
  bool reachedBefore = false;
  while (source < end) {
    if (outputCapacity - out < kBlockBytes) return {0, DecodeStatus::kOutputTooLarge};
    const TokenBytes t = ReadTokenBytes(source, readableEnd);
    const uint32_t raw = Load32(t.b);
    const uint32_t sizeField = raw & kSizeFieldMask;
    uint8_t block[kBlockBytes];
    if (sizeField == 0) {
      std::memcpy(block, t.b + 1, kBlockBytes);
      source += (raw & 0xFF) / 16 + 1;
    } else {
      const uint32_t word = raw & (0xFFFFFFFFu >> (8 * (3 - sizeField)));
      size_t distance = word >> kDistanceShift;
      if (distance > out) {
        reachedBefore = true;
        distance = out;
      }
      const size_t from = out - distance;
      // Within the output: from + 16 <= out + 16 <= outputCapacity.
      if (from + kBlockBytes > written) std::memset(output + written, 0, from + kBlockBytes - written);
      std::memcpy(block, output + from, kBlockBytes);
      source += sizeField + 1;
    }
    std::memcpy(output + out, block, kBlockBytes);
    written = out + kBlockBytes;
    out += kOutAdvance[raw & 0xFF];
  }
  return Finish(out, reachedBefore, source != end);
}

}  // namespace

DecodeResult DecompressBuffer(const uint8_t* stream, uint32_t streamLength,
                              uint8_t* output, size_t outputCapacity) {
  DecoderState s{stream, output, 0};
  const uint8_t* const end = stream + streamLength;
  if (!DecodeTokens(s, end, output, output + outputCapacity)) return {0, DecodeStatus::kOutputTooLarge};
  if (s.irregular) return DecodeExactly(stream, streamLength, end + kStreamSlack, output, outputCapacity);
  return Finish(static_cast<uint64_t>(s.out - output), false, s.source != end);
}

DecodeResult DecompressBufferNoSlack(const uint8_t* stream, uint32_t streamLength,
                                     uint8_t* output, size_t outputCapacity) {
  DecoderState s{stream, output, 0};
  const uint8_t* const end = stream + streamLength;
  uint8_t* const outputEnd = output + outputCapacity;
  // A token starting more than 16 bytes before the end reads only inside
  // the stream; it also ends before the end.
  const uint8_t* const safeEnd = streamLength > kStreamSlack ? end - kStreamSlack : stream;
  if (!DecodeTokens(s, safeEnd, output, outputEnd)) return {0, DecodeStatus::kOutputTooLarge};
  // The last tokens decode from a zero-padded copy of the stream's rest.
  const size_t rest = static_cast<size_t>(end - s.source);  // below 32
  uint8_t tail[64] = {};
  if (rest != 0) std::memcpy(tail, s.source, rest);  // an empty stream may have no address
  DecoderState t{tail, s.out, s.irregular};
  if (!DecodeTokens(t, tail + rest, output, outputEnd)) return {0, DecodeStatus::kOutputTooLarge};
  if (t.irregular) return DecodeExactly(stream, streamLength, end, output, outputCapacity);
  return Finish(static_cast<uint64_t>(t.out - output), false, t.source != tail + rest);
}

// The last token's block is what needs the most room: it ends 16 bytes
// past the output the tokens before it produced, and those tokens take at
// least one stream byte (a count-0 literal header is the one-byte token).
// They produce at most 16 bytes per 2 stream bytes (a 2-byte match of
// length 16), so n bytes of stream need 16 * floor((n - 1) / 2) + 16:
// 8 bytes per stream byte when n is even (the densest stream's last block
// ends where its output does), 8n + 8 when n is odd.
size_t DecodeCapacityFor(uint32_t streamLength, size_t minimum) {
  uint64_t needed = 0;
  if (streamLength != 0) {
    const uint64_t before = uint64_t{kBlockBytes} * ((streamLength - 1) / 2);
    needed = std::min<uint64_t>(before, kMaxDecodedSize) + kOutputSpill;
  }
  return static_cast<size_t>(std::max<uint64_t>(needed, minimum));
}

}  // namespace ostrevane
