// Decodes a token stream that lies whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/decoder_paths.h"

namespace ostrevane {

enum class DecodeStatus : uint8_t {
  kOk,
  kMatchBeforeOutput,  // a match reaches before the first decoded byte
  kOutputTooLarge,     // the decoded bytes would not fit the output buffer
  kTruncated,          // the stream ends inside a token
};

struct DecodeResult {
  uint64_t decodedSize;  // meaningful only when status is kOk
  DecodeStatus status;
};

// Bytes a token may read behind its own start: its 4-byte word and a
// literal's 16-byte block. The decoder reads nothing behind the stream;
// its last tokens are read from a padded copy.
constexpr size_t kStreamSlack = 16;
// Bytes each token may write behind its own output.
constexpr size_t kOutputSpill = 16;

// Decodes `streamLength` bytes at `stream` into `output`, which holds
// `outputCapacity` bytes, on the fastest path this machine runs. Reads
// nothing outside the stream and never writes at or past `output +
// outputCapacity`, whatever the stream holds. Well-formed streams decode
// exactly. The decoded bytes of every accepted stream are what a decoding
// into zeroed memory gives, whatever the buffer held before (a match whose
// distance is below its length reads zeros past the bytes written so far).
// Room for the decoded bytes alone suffices: the blocks that would pass
// the capacity go through a bounce block. For a refused stream the status
// says why and the output buffer's contents are unspecified. The one entry
// that the library, the program and the benchmarks decode through. A
// stream of at most 9 KiB is decoded from a copy on the stack, and into a
// destination of at most 8 KiB through a 12 KiB block beside it (see
// decoder.cpp): about 21 KiB, which the stack must hold beside the vector
// decoder's own frame of about 16 KiB.
DecodeResult DecompressBuffer(const uint8_t* stream, uint32_t streamLength,
                              uint8_t* output, size_t outputCapacity);

const char* DecoderPathName(DecoderPath path);
// Whether this build holds the path and this CPU runs it.
bool DecoderPathAvailable(DecoderPath path);
// The paths this machine runs, slowest first (for tests and benchmarks).
std::vector<DecoderPath> AvailableDecoderPaths();
// What DecompressBuffer uses: the fastest available path, chosen once.
DecoderPath FastestDecoderPath();

// As DecompressBuffer, on a given available path (for tests and
// benchmarks).
DecodeResult DecompressBufferOn(DecoderPath path, const uint8_t* stream, uint32_t streamLength, uint8_t* output,
                                size_t outputCapacity);

// An output capacity with which no stream of this length is refused for
// room, the smallest that also leaves a block's spill behind the densest
// stream's bytes: 16 * floor((n - 1) / 2) + 16 bytes for n > 0 (8 per
// stream byte for even n, 8n + 8 for odd n), 0 for an empty stream,
// capped at 2^31 - 1 + 16 (a larger decoded size is refused anyway), and
// at least `minimum`.
size_t DecodeCapacityFor(uint32_t streamLength, size_t minimum);

}  // namespace ostrevane
