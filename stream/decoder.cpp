#include "stream/decoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "stream/careful_tail.h"
#include "stream/decode_step.h"
#include "stream/decoder_paths.h"
#include "stream/format.h"
#include "stream/platform.h"
#include "stream/stream_end.h"
#include "stream/token.h"

namespace ostrevane {
namespace {

using decoding::DecoderState;
using decoding::kMaxDecodedSize;
using decoding::Verdict;

// Decodes every token that starts before `end`, one at a time, each after
// its own room check. Returns false when the output would not fit.
//
// Invariants at each token: s.source < end; s.out lies in [output,
// outputEnd - 16], so the block's write stays inside the output. Every
// token advances s.source by 1 to 16 bytes and s.out by 0 to 16; a match
// reads s.out - distance with distance clamped to the bytes produced, so
// no read starts before `output`. Token reads reach 16 bytes past the
// token's start, which the caller keeps readable.
//
// The state is copied into a local for the loop: the caller's may have its
// address taken (the bulk decoders get it), and then every byte the block
// writes might alias it, so each token reloaded and stored the state and
// the token-to-token chain went through memory.
bool DecodeOneByOne(DecoderState& state, const uint8_t* end, uint8_t* output, uint8_t* outputEnd) {
  DecoderState s = state;
  bool fits = true;
  while (s.source < end) {
    if (static_cast<size_t>(outputEnd - s.out) < kBlockBytes) {
      fits = false;
      break;
    }
    decoding::DecodeToken(s, output, outputEnd);
  }
  state = s;
  return fits;
}

// Decodes every token that starts before `end`, reading nothing at or past
// `readableEnd`: the bulk decoder as far as its reach and margin allow,
// the last ones one by one. Returns false when the output would not fit.
bool DecodeTokens(DecoderPath path, DecoderState& s, const uint8_t* end, const uint8_t* readableEnd,
                  uint8_t* output, uint8_t* outputEnd) {
  const decoding::PathEntry& p = decoding::PathOf(path);
  // The bulk decoders start once the output holds a block's worth, so no
  // match of theirs can be regular while reaching before the output's
  // 16th byte (their test for irregular matches relies on it).
  while (s.source < end && static_cast<size_t>(s.out - output) < kBlockBytes) {
    if (static_cast<size_t>(outputEnd - s.out) < kBlockBytes) return false;
    decoding::DecodeToken(s, output, outputEnd);
  }
  if (s.source < end && static_cast<size_t>(end - s.source) > p.reach &&
      static_cast<size_t>(readableEnd - s.source) > p.readMargin) {
    const uint8_t* const bulkEnd = std::min(end - p.reach, readableEnd - p.readMargin);
    assert(s.source < bulkEnd && bulkEnd + p.reach <= end && bulkEnd + p.readMargin <= readableEnd);
    p.bulk(s, bulkEnd, output, outputEnd);
  }
  return DecodeOneByOne(s, end, output, outputEnd);
}

// Tokens starting more than kStreamSlack bytes before the end read only
// inside the stream, and end before its end: they go to the path's bulk
// decoder and the one-by-one loop; the last ones decode from a padded copy
// of the stream's rest. Where the output's room runs short of a block, or
// a token was irregular, the careful tail settles the rest.
DecodeResult Decode(DecoderPath path, const uint8_t* stream, uint32_t streamLength, uint8_t* output,
                    size_t outputCapacity) {
  DecoderState s{stream, output, 0};
  const uint8_t* const end = stream + streamLength;
  uint8_t* const outputEnd = output + outputCapacity;
  if (streamLength > kStreamSlack) {
    if (!DecodeTokens(path, s, end - kStreamSlack, end, output, outputEnd)) {
      return decoding::DecodeCarefulTail(stream, streamLength, output, outputCapacity, s.source,
                                         static_cast<size_t>(s.out - output), s.irregular != 0);
    }
  }
  decoding::PaddedTail tail;
  decoding::CopyTail(tail, s.source, end);
  DecoderState t{tail.bytes, s.out, s.irregular};
  if (!DecodeOneByOne(t, tail.end, output, outputEnd) || t.irregular) {
    return decoding::DecodeCarefulTail(stream, streamLength, output, outputCapacity,
                                       s.source + (t.source - tail.bytes), static_cast<size_t>(t.out - output),
                                       t.irregular != 0);
  }
  return Verdict(static_cast<uint64_t>(t.out - output), false, t.source != tail.end);
}

// As Decode, for a stream followed by kPaddedStreamZeros readable zero
// bytes (a padded copy of the whole stream): every token reads inside the
// stream and the zeros, as the last ones do from Decode's padded tail, so
// the bulk decoder runs as near the end as its reach allows and the rest
// go one by one with no tail copied. The zeros cover each path's read
// margin past the bulk end and a token's 17 bytes at the stream's last.
constexpr size_t kPaddedStreamZeros = decoding::kVbmiReadMargin;
static_assert(kPaddedStreamZeros >= decoding::kPortableReadMargin && kPaddedStreamZeros >= kStreamSlack + 1);
DecodeResult DecodePadded(DecoderPath path, const uint8_t* stream, uint32_t streamLength, uint8_t* output,
                          size_t outputCapacity) {
  DecoderState s{stream, output, 0};
  const uint8_t* const end = stream + streamLength;
  uint8_t* const outputEnd = output + outputCapacity;
  if (!DecodeTokens(path, s, end, end + kPaddedStreamZeros, output, outputEnd) || s.irregular) {
    return decoding::DecodeCarefulTail(stream, streamLength, output, outputCapacity, s.source,
                                       static_cast<size_t>(s.out - output), s.irregular != 0);
  }
  return Verdict(static_cast<uint64_t>(s.out - output), false, s.source != end);
}

}  // namespace

DecodeResult DecompressBufferOn(DecoderPath path, const uint8_t* stream, uint32_t streamLength, uint8_t* output,
                                size_t outputCapacity) {
  return Decode(path, stream, streamLength, output, outputCapacity);
}

// On the vector path, a stream of at most kShortStream bytes is first
// copied, with kPaddedStreamZeros zeros behind it, and decoded from the
// copy (DecodePadded). Where the destination has room for it past what any
// stream of that length can write (and a vector round beyond), the copy
// goes there: near the output, so the vector decoder keeps its block
// sources as 32-bit offsets. Into a 96 KiB block, 4 KiB slices, ns per
// call over the copy on the stack (bench/small_calls_ab.sh, same run):
// 0.89-0.92 on source.tar, binary.so, zeros.bin, cc1plus, prose and
// pixels, random.bin 0.99. Else the copy goes on the stack. A destination
// of at most kSmallDestination bytes then gets the stream decoded into a
// block on the stack beside the copy, with room behind the output for a
// round of the vector decoder (4 KiB and a block), and the result copied
// over: in such a destination few or no rounds fit, and the rest of the
// tokens went one at a time. Being near each other, the copy and the
// block also let the vector decoder keep its block sources as 32-bit
// offsets, which a caller's heap stream and the stack do not (they lie
// terabytes apart). kShortStream holds the stream of any 8 KiB of input
// (8192 bytes in 547 literal runs). 4 KiB slices into an exact
// destination, ns per call over the stack block alone
// (bench/small_calls_ab.sh, same run): source.tar 0.86, binary.so 0.90,
// prose 0.85, cc1plus 0.91, pixels 0.92, zeros.bin 0.70; random.bin,
// all full literal runs, pays the copy: 1.03-1.19. The stack copy into a
// 96 KiB block, over the stream read in place: 0.83-1.05, random.bin
// 1.10-1.16.
constexpr size_t kSmallDestination = 8 << 10;
constexpr size_t kSmallDestinationBlock = kSmallDestination + decoding::kVbmiRoundRoom;
constexpr size_t kShortStream = 9 << 10;

DecodeResult DecompressBuffer(const uint8_t* stream, uint32_t streamLength, uint8_t* output,
                              size_t outputCapacity) {
  const DecoderPath path = FastestDecoderPath();
  // The copy pays where the path's bulk decoder stops short of the end by
  // more than the stream slack (the vector path; the portable one reads
  // 16 bytes ahead, and the copy made its 4 KiB calls 1.00-1.06x slower,
  // random.bin 1.17x).
  const bool fromCopy = streamLength > kStreamSlack && streamLength <= kShortStream &&
                        decoding::PathOf(path).readMargin > kStreamSlack;
  // A destination with room for the copy past what any stream of this
  // length can write, and a vector round beyond, takes the copy there.
  const size_t copyAt = DecodeCapacityFor(streamLength, 0) + decoding::kVbmiRoundRoom;
  if (fromCopy && outputCapacity >= copyAt + streamLength + kPaddedStreamZeros) {
    uint8_t* const copy = output + copyAt;
    std::memcpy(copy, stream, streamLength);
    std::memset(copy + streamLength, 0, kPaddedStreamZeros);
    return DecodePadded(path, copy, streamLength, output, copyAt);
  }
  uint8_t padded[kShortStream + kPaddedStreamZeros];
  if (fromCopy) {
    std::memcpy(padded, stream, streamLength);
    std::memset(padded + streamLength, 0, kPaddedStreamZeros);
  }
  auto decodeInto = [&](uint8_t* to, size_t capacity) {
    return fromCopy ? DecodePadded(path, padded, streamLength, to, capacity)
                    : Decode(path, stream, streamLength, to, capacity);
  };
  if (outputCapacity <= kSmallDestination && streamLength > kStreamSlack) {
    uint8_t block[kSmallDestinationBlock];
    const DecodeResult r = decodeInto(block, sizeof block);
    // Decoded bytes do not depend on the memory they go to, so a result
    // that fits is the destination's own. Any other is decoded again in
    // place, for the status the destination's capacity gives.
    if (r.status == DecodeStatus::kOk && r.decodedSize <= outputCapacity) {
      std::memcpy(output, block, r.decodedSize);
      return r;
    }
  }
  return decodeInto(output, outputCapacity);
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
