// A stream's copy ceiling: its 16-byte block copies alone, parsed
// beforehand into pointer lists and replayed in stream order. No decoder
// that moves the stream's blocks one by one, and must also parse it, can
// beat the replay on the same machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/format.h"
#include "stream/platform.h"
#include "stream/token.h"

namespace ostrevane::bench {

// Entries fetched ahead of the copy they serve; as many harmless ones
// follow the last, so the replay needs no test for its prefetches.
constexpr size_t kReplayAhead = 64;

struct Replay {
  std::vector<const uint8_t*> from;
  std::vector<uint8_t*> to;
  size_t count = 0;
};

// The block copies of `length` stream bytes decoding into `out`.
inline Replay ParseCopies(const uint8_t* stream, uint32_t length, uint8_t* out) {
  Replay r;
  uint32_t s = 0;
  uint8_t* to = out;
  while (s < length) {
    const uint32_t w = decoding::TokenBytes(Load32(stream + s));
    const uint32_t k = w & kSizeFieldMask;
    r.to.push_back(to);
    r.from.push_back(k == 0 ? stream + s + 1 : to - (w >> kDistanceShift));
    s += k == 0 ? (w >> kDistanceShift) + 1 : k + 1;
    to += decoding::kOutputAdvance[w & 0xFF];
  }
  r.count = r.from.size();
  for (size_t i = 0; i < kReplayAhead; ++i) r.from.push_back(stream);
  return r;
}

// The copies in stream order, the first and last byte of each source
// block fetched kReplayAhead copies ahead: a branch-free loop.
inline void ReplayCopies(const Replay& r) {
  const uint8_t* const* from = r.from.data();
  uint8_t* const* to = r.to.data();
  for (size_t i = 0; i < r.count; ++i) {
    PrefetchRead(from[i + kReplayAhead]);
    PrefetchRead(from[i + kReplayAhead] + 15);
    Copy16(to[i], from[i]);
  }
}

}  // namespace ostrevane::bench
