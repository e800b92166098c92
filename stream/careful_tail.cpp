#include "stream/careful_tail.h"

#include <algorithm>
#include <cstring>

#include "stream/decode_step.h"
#include "stream/format.h"
#include "stream/platform.h"
#include "stream/stream_end.h"
#include "stream/token.h"

namespace ostrevane::decoding {
namespace {

// The destination as the fast loop sees it, a block's worth longer: the
// bytes from `capacity` on are the bounce block, which a token's block
// spills into and a match's block may read from, and which never reaches
// the caller. Positions passed in stay at or below `capacity`, so a block
// ends at most 16 bytes past it.
struct BoundedOutput {
  uint8_t* bytes;
  size_t capacity;
  uint8_t bounce[kBlockBytes] = {};

  size_t Inside(size_t at) const { return std::min<size_t>(kBlockBytes, capacity - at); }

  void Store(size_t at, const uint8_t* block) {
    const size_t inside = Inside(at);
    if (inside != 0) std::memcpy(bytes + at, block, inside);
    std::memcpy(bounce, block + inside, kBlockBytes - inside);
  }

  void Load(size_t at, uint8_t* block) const {
    const size_t inside = Inside(at);
    if (inside != 0) std::memcpy(block, bytes + at, inside);
    std::memcpy(block + inside, bounce, kBlockBytes - inside);
  }

  // Zeros [from, to), to <= capacity + 16.
  void Zero(size_t from, size_t to) {
    for (size_t at = from; at < to; ++at) {
      if (at < capacity) {
        bytes[at] = 0;
      } else {
        bounce[at - capacity] = 0;
      }
    }
  }
};

// The bytes a token reads at `at`: its 4-byte word and a literal's block,
// those at or past `end` read as zero (the fast loop's padded copy).
struct TokenReach {
  uint8_t b[1 + kBlockBytes];
};

TokenReach ReadTokenReach(const uint8_t* at, const uint8_t* end) {
  TokenReach t{};
  std::memcpy(t.b, at, std::min<size_t>(static_cast<size_t>(end - at), sizeof t.b));
  return t;
}

DecodeResult Refused(DecodeStatus status) { return {0, status}; }

// One token at a time, checked. `exact` decodes as if the destination had
// been zeroed first: a block that reaches past every byte written so far
// reads zeros there, so the result depends on the stream alone. Without
// it, the first irregular token starts the whole stream again with it.
DecodeResult DecodeChecked(const uint8_t* stream, const uint8_t* end, BoundedOutput& o, const uint8_t* source,
                           size_t out, bool exact) {
  size_t written = out;  // in exact mode, every byte below this was written by this pass
  bool reachedBefore = false;
  while (source < end) {
    const TokenReach t = ReadTokenReach(source, end);
    const uint32_t raw = Load32(t.b);
    const uint32_t first = raw & 0xFF;
    if (out + kOutputAdvance[first] > o.capacity) return Refused(DecodeStatus::kOutputTooLarge);
    const uint32_t sizeField = raw & kSizeFieldMask;
    uint8_t block[kBlockBytes];
    if (sizeField == 0) {
      std::memcpy(block, t.b + 1, kBlockBytes);
      source += (first >> kDistanceShift) + 1;
    } else {
      size_t distance = TokenBytes(raw) >> kDistanceShift;
      const size_t length = (raw & kLengthFieldMask) + 4;
      if (distance > out || distance < length) {
        if (!exact) return DecodeChecked(stream, end, o, stream, 0, true);
        if (distance > out) {
          reachedBefore = true;
          distance = out;
        }
      }
      const size_t from = out - distance;
      if (exact && from + kBlockBytes > written) o.Zero(written, from + kBlockBytes);
      o.Load(from, block);
      source += sizeField + 1;
    }
    o.Store(out, block);
    written = out + kBlockBytes;
    out += kOutputAdvance[first];
  }
  return Verdict(out, reachedBefore, source != end);
}

}  // namespace

DecodeResult DecodeCarefulTail(const uint8_t* stream, uint32_t streamLength, uint8_t* output,
                               size_t outputCapacity, const uint8_t* source, size_t out, bool irregular) {
  BoundedOutput o{output, outputCapacity};
  const uint8_t* const end = stream + streamLength;
  if (irregular) return DecodeChecked(stream, end, o, stream, 0, true);
  return DecodeChecked(stream, end, o, source, out, false);
}

}  // namespace ostrevane::decoding
