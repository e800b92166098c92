/*
 * Compresses a buffer by giving EncodeGreedy a chooser that answers for a position with a plain
 * FindMatch search per cascade attempt.
 */
#include "encoder/cascade.h"
#include "encoder/encoder.h"
#include "encoder/match_finder.h"
#include "encoder/stream_writer.h"

namespace ostrevane {

uint64_t CompressBound(uint32_t inputSize) {
  // One extra byte per started 15 input bytes: 16 gives 16 + 30 / 15 = 18. The 64-bit sum cannot
  // wrap.
  return static_cast<uint64_t>(inputSize) + (static_cast<uint64_t>(inputSize) + 14) / 15;
}

namespace {

// Runs the attempts in order over their windows and takes the first hit.
MatchChoice RunCascade(const uint8_t* input, uint32_t p) {
  for (uint32_t i = 0; i < kCascadeLength; ++i) {
    const Attempt& a = kCascade[i];
    const uint32_t start = WindowStart(p, a.reach);
    if (start >= p) continue;  // empty window
    // The window ends at p, so a hit never overlaps the needle; being leftmost, it has the
    // window's largest distance.
    const uint8_t* hit = FindMatch(input + start, input + p, p - start, a.matchLength);
    if (hit != nullptr) {
      return {true, i, static_cast<uint32_t>((input + p) - hit)};
    }
  }
  return {false, 0, 0};
}

}  // namespace

uint32_t CompressBufferReference(const uint8_t* input, uint32_t size, uint8_t* output,
                                 EncoderStats& stats, ProgressSink console) {
  return EncodeGreedy(input, size, output, stats, console,
                      [input](uint32_t p) { return RunCascade(input, p); });
}

}  // namespace ostrevane
