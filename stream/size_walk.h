// The decoded-size walk's state and its vector path, shared by
// decoded_size.cpp and the file that holds the vector code.
#pragma once

#include <cstdint>

namespace ostrevane::decoding {

struct SizeWalk {
  const uint8_t* source;    // the next token's first byte
  uint64_t produced;        // bytes the tokens before it decode to
  uint64_t reachedBefore;   // non-zero once a match reached before the output
};

// Walks tokens 64 stream bytes at a time while a whole window and the 64
// bytes after it lie before `end`, and stops at a token start. Runs only
// where VbmiAvailable() (a no-op in builds without the vector path).
void WalkSizesVbmi(SizeWalk& w, const uint8_t* end);

}  // namespace ostrevane::decoding
