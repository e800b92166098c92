// Decodes a token stream that lies whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Bytes the caller must keep readable behind the stream: the 16-byte block
// of a literal run and the 4-byte token word may run past the last token.
constexpr size_t kStreamSlack = 16;
// Bytes each token may write behind its own output.
constexpr size_t kOutputSpill = 16;

// Decodes `streamLength` bytes at `stream` into `output`, which holds
// `outputCapacity` bytes. Never reads before `output` or writes at or past
// `output + outputCapacity`, whatever the stream holds. Well-formed streams
// decode exactly. The decoded bytes of every accepted stream are what a
// decoding into zeroed memory gives, whatever the buffer held before (a
// match whose distance is below its length reads zeros past the bytes
// written so far). For a refused stream the status says why and the output
// buffer's contents are unspecified.
DecodeResult DecompressBuffer(const uint8_t* stream, uint32_t streamLength,
                              uint8_t* output, size_t outputCapacity);

// As DecompressBuffer, for a stream with nothing readable behind it: the
// last tokens are decoded from a padded copy.
DecodeResult DecompressBufferNoSlack(const uint8_t* stream, uint32_t streamLength,
                                     uint8_t* output, size_t outputCapacity);

// The decoder's paths: the same results (bytes and statuses) on each, at
// different speeds. The portable path runs on every x86-64 machine; the
// others are built in unless OSTREVANE_PORTABLE is set and run where the
// CPU has their instructions.
enum class DecoderPath : uint8_t {
  kPortable,
  kVbmi,  // AVX-512 with VBMI's byte permutes
};

const char* DecoderPathName(DecoderPath path);
// Whether this build holds the path and this CPU runs it.
bool DecoderPathAvailable(DecoderPath path);
// What DecompressBuffer and DecompressBufferNoSlack use: the fastest
// available path, chosen once.
DecoderPath FastestDecoderPath();

// As DecompressBuffer and DecompressBufferNoSlack, on a given available
// path (for tests and benchmarks).
DecodeResult DecompressBufferOn(DecoderPath path, const uint8_t* stream, uint32_t streamLength, uint8_t* output,
                                size_t outputCapacity);
DecodeResult DecompressBufferNoSlackOn(DecoderPath path, const uint8_t* stream, uint32_t streamLength,
                                       uint8_t* output, size_t outputCapacity);

// The smallest output capacity with which no stream of this length is
// refused for room: 16 * floor((n - 1) / 2) + 16 bytes for n > 0 (8 per
// stream byte for even n, 8n + 8 for odd n), 0 for an empty stream,
// capped at 2^31 - 1 + 16 (a larger decoded size is refused anyway), and
// at least `minimum`.
size_t DecodeCapacityFor(uint32_t streamLength, size_t minimum);

}  // namespace ostrevane
