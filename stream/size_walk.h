// The decoded-size walk's state, shared by the paths' walks
// (decoder_paths.h).
#pragma once

#include <cstdint>

namespace ostrevane::decoding {

struct SizeWalk {
  const uint8_t* source;    // the next token's first byte
  uint64_t produced;        // bytes the tokens before it decode to
  uint64_t reachedBefore;   // non-zero once a match reached before the output
};

}  // namespace ostrevane::decoding
