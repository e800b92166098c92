#include "stream/decoder.h"

#include <algorithm>
#include <cstring>

#include "stream/careful_tail.h"
#include "stream/decode_step.h"
#include "stream/format.h"
#include "stream/platform.h"

namespace ostrevane {
namespace {

using decoding::DecoderState;
using decoding::kOutAdvance;

constexpr uint64_t kMaxDecodedSize = kMaxSize;

// Decodes every token that starts before `end`, one at a time, each after
// its own room check. Returns false when the output would not fit.
//
// Invariants at each token: s.source < end; s.out lies in [output,
// outputEnd - 16], so the block's write stays inside the output. Every
// token advances s.source by 1 to 16 bytes and s.out by 0 to 16; a match
// reads s.out - distance with distance clamped to the bytes produced, so
// no read starts before `output`. Token reads reach 16 bytes past the
// token's start, which the caller keeps readable.
bool DecodeOneByOne(DecoderState& s, const uint8_t* end, uint8_t* output, uint8_t* outputEnd) {
  while (s.source < end) {
    if (static_cast<size_t>(outputEnd - s.out) < kBlockBytes) return false;
    decoding::DecodeToken(s, output);
  }
  return true;
}

struct Path {
  void (*bulk)(DecoderState&, const uint8_t*, uint8_t*, uint8_t*);
  size_t reach;       // how far past its end the bulk decoder may decode tokens
  size_t readMargin;  // and read
};

Path PathFor(DecoderPath path) {
  switch (path) {
    case DecoderPath::kPortable: break;
    case DecoderPath::kVbmi: return {decoding::DecodeBulkVbmi, decoding::kVbmiReach, decoding::kVbmiReadMargin};
  }
  return {decoding::DecodeBulkPortable, decoding::kPortableReach, decoding::kPortableReadMargin};
}

// Decodes every token that starts before `end`, reading nothing at or past
// `readableEnd`: the bulk decoder as far as its reach and margin allow,
// the last ones one by one. Returns false when the output would not fit.
bool DecodeTokens(DecoderPath path, DecoderState& s, const uint8_t* end, const uint8_t* readableEnd,
                  uint8_t* output, uint8_t* outputEnd) {
  const Path p = PathFor(path);
  // The bulk decoders start once the output holds a block's worth, so no
  // match of theirs can be regular while reaching before the output's
  // 16th byte (their test for irregular matches relies on it).
  while (s.source < end && static_cast<size_t>(s.out - output) < kBlockBytes) {
    if (static_cast<size_t>(outputEnd - s.out) < kBlockBytes) return false;
    decoding::DecodeToken(s, output);
  }
  if (s.source < end && static_cast<size_t>(end - s.source) > p.reach &&
      static_cast<size_t>(readableEnd - s.source) > p.readMargin) {
    p.bulk(s, std::min(end - p.reach, readableEnd - p.readMargin), output, outputEnd);
  }
  return DecodeOneByOne(s, end, output, outputEnd);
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

DecodeResult DecodeWithSlack(DecoderPath path, const uint8_t* stream, uint32_t streamLength, uint8_t* output,
                             size_t outputCapacity) {
  DecoderState s{stream, output, 0};
  const uint8_t* const end = stream + streamLength;
  if (!DecodeTokens(path, s, end, end + kStreamSlack, output, output + outputCapacity)) {
    return {0, DecodeStatus::kOutputTooLarge};
  }
  if (s.irregular) return DecodeExactly(stream, streamLength, end + kStreamSlack, output, outputCapacity);
  return Finish(static_cast<uint64_t>(s.out - output), false, s.source != end);
}

DecodeResult DecodeWithoutSlack(DecoderPath path, const uint8_t* stream, uint32_t streamLength, uint8_t* output,
                                size_t outputCapacity) {
  DecoderState s{stream, output, 0};
  const uint8_t* const end = stream + streamLength;
  uint8_t* const outputEnd = output + outputCapacity;
  // Tokens starting more than 16 bytes before the end read only inside the
  // stream; they also end before the end. Where the output's room runs
  // short of a block, the rest goes through the careful tail.
  if (streamLength > kStreamSlack) {
    if (!DecodeTokens(path, s, end - kStreamSlack, end, output, outputEnd)) {
      return decoding::DecodeCarefulTail(stream, streamLength, output, outputCapacity, s.source,
                                         static_cast<size_t>(s.out - output), s.irregular != 0);
    }
  }
  // The last tokens decode from a zero-padded copy of the stream's rest.
  const size_t rest = static_cast<size_t>(end - s.source);  // below 32
  uint8_t tail[64] = {};
  if (rest != 0) std::memcpy(tail, s.source, rest);  // an empty stream may have no address
  DecoderState t{tail, s.out, s.irregular};
  if (!DecodeOneByOne(t, tail + rest, output, outputEnd) || t.irregular) {
    return decoding::DecodeCarefulTail(stream, streamLength, output, outputCapacity, s.source + (t.source - tail),
                                       static_cast<size_t>(t.out - output), t.irregular != 0);
  }
  return Finish(static_cast<uint64_t>(t.out - output), false, t.source != tail + rest);
}

// Chosen once: the fastest path this machine runs.
DecoderPath ChooseFastestPath() {
  return decoding::VbmiAvailable() ? DecoderPath::kVbmi : DecoderPath::kPortable;
}

}  // namespace

const char* DecoderPathName(DecoderPath path) {
  switch (path) {
    case DecoderPath::kPortable: return "portable";
    case DecoderPath::kVbmi: return "avx512-vbmi";
  }
  return "unknown";
}

bool DecoderPathAvailable(DecoderPath path) {
  switch (path) {
    case DecoderPath::kPortable: return true;
    case DecoderPath::kVbmi: return decoding::VbmiAvailable();
  }
  return false;
}

DecoderPath FastestDecoderPath() {
  static const DecoderPath fastest = ChooseFastestPath();
  return fastest;
}

DecodeResult DecompressBufferOn(DecoderPath path, const uint8_t* stream, uint32_t streamLength, uint8_t* output,
                                size_t outputCapacity) {
  return DecodeWithSlack(path, stream, streamLength, output, outputCapacity);
}

DecodeResult DecompressBufferNoSlackOn(DecoderPath path, const uint8_t* stream, uint32_t streamLength,
                                       uint8_t* output, size_t outputCapacity) {
  return DecodeWithoutSlack(path, stream, streamLength, output, outputCapacity);
}

DecodeResult DecompressBuffer(const uint8_t* stream, uint32_t streamLength,
                              uint8_t* output, size_t outputCapacity) {
  return DecodeWithSlack(FastestDecoderPath(), stream, streamLength, output, outputCapacity);
}

DecodeResult DecompressBufferNoSlack(const uint8_t* stream, uint32_t streamLength,
                                     uint8_t* output, size_t outputCapacity) {
  return DecodeWithoutSlack(FastestDecoderPath(), stream, streamLength, output, outputCapacity);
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
