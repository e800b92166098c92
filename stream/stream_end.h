// How the decoder and the decoded-size walk end a stream alike: its last
// tokens read from a zero-padded copy, and the order in which a stream's
// faults decide its status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stream/decoder.h"
#include "stream/format.h"

namespace ostrevane::decoding {

// The largest decoded size a stream may have.
constexpr uint64_t kMaxDecodedSize = kMaxSize;

// Tokens that start more than kStreamSlack bytes before the end read only
// the stream; the rest, at most that many bytes, are read from this copy,
// whose zeros stand for what lies behind the stream: a token starting at
// its last stream byte reads its word and block, 17 bytes, from there.
struct PaddedTail {
  uint8_t bytes[kStreamSlack + 1 + kBlockBytes] = {};
  const uint8_t* end = bytes;  // behind the copied stream bytes
};

inline void CopyTail(PaddedTail& t, const uint8_t* from, const uint8_t* streamEnd) {
  const size_t rest = static_cast<size_t>(streamEnd - from);  // at most kStreamSlack
  if (rest != 0) std::memcpy(t.bytes, from, rest);  // an empty stream may have no address
  t.end = t.bytes + rest;
}

// A stream's status once its tokens are done: a match before the output
// first, then a stream that ends inside a token, then a decoded size too
// large; `decoded` counts only for a stream with none of these.
inline DecodeResult Verdict(uint64_t decoded, bool reachedBefore, bool cut) {
  if (reachedBefore) return {0, DecodeStatus::kMatchBeforeOutput};
  if (cut) return {0, DecodeStatus::kTruncated};
  if (decoded > kMaxDecodedSize) return {0, DecodeStatus::kOutputTooLarge};
  return {decoded, DecodeStatus::kOk};
}

}  // namespace ostrevane::decoding
