// The compressor: input bytes in, token stream out.
#pragma once

#include <cstdint>
#include <cstdio>

#include "encoder/stats.h"

namespace ostrevane {

// The largest stream an n-byte input can produce: one literal header per
// 15 literal bytes; a match token is always shorter than what it covers.
uint64_t CompressBound(uint32_t inputSize);

// The design's encoder: at every position the fifteen-attempt cascade of
// FindMatch scans. Slow by nature (every search rescans its window) and the
// oracle for the fast encoder. `output` must hold CompressBound(size) bytes.
// Prints the progress lines and the statistics on `console` (none when it
// is null; a callback there hears the progress).
uint32_t CompressBufferReference(const uint8_t* input, uint32_t size, uint8_t* output,
                                 EncoderStats& stats, ProgressSink console);

struct CompressResult {
  uint32_t producedSize;
  bool ok;  // false only when the encoder's index could not be allocated
};

// The program's encoder: the same stream, counters and console lines as
// CompressBufferReference for every input, from dictionaries of the
// input's grams instead of window scans. Before the pass it shows its own
// "Indexing" line, ended by a carriage return, on `console`. `threads` is
// 1 for the design's one thread, N for at most N, 0 for one per online
// core; the stream, counters and console lines are the same for all.
CompressResult CompressBuffer(const uint8_t* input, uint32_t size, uint8_t* output,
                              EncoderStats& stats, ProgressSink console, uint32_t threads = 1);

}  // namespace ostrevane
